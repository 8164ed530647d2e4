#pragma once
// What the files of the history share and nobody else needs: the facts of a
// table read from the catalogue, the pieces of the blocks the history runs,
// and the names of its savepoints.

#include "db/connection.h"
#include "db/charset.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <vector>

namespace quarvo::ops::historyinternal {

// Under a recorded statement, under rows written one by one, under an undo.
inline const QString statementSavepoint = QStringLiteral("QUARVO_HISTORICO");
inline const QString rowsSavepoint = QStringLiteral("QUARVO_HISTORICO_LINHAS");
inline const QString undoSavepoint = QStringLiteral("QUARVO_DESFAZER");

// What the catalogue says of a table, for recording and undoing its rows.
struct TableFacts {
    QString name;   // as stored
    QString ident;  // as an identifier that always works
    QStringList key;
    QStringList columns;  // stored columns (not computed), by position
    QStringList whole;    // of those, the ones that name a row of a table without a key: not ARRAYs
    bool triggers = false;
    struct Child {
        QString table;
        QString rule;  // CASCADE, SET NULL, SET DEFAULT
        QStringList columns, parentColumns;
    };
    std::vector<Child> children;
};

TableFacts tableFacts(db::Connection& conn, const QString& name);

QString q(const QString& name);

// Names for a block's variables that cannot meet a column's name.
QString var(const char* prefix, size_t i);
QString typeOf(const QString& tableIdent, const QString& column);

QString triggersNote(const QString& table);

// Values show as the grid shows them, under the connections' legacy setting.
db::TextCodec legacyText();

}  // namespace quarvo::ops::historyinternal
