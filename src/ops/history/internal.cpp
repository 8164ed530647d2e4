/*
 * Reads from the catalogue the facts of a table that recording and undoing its rows depend on, and
 * builds the small pieces of SQL text and the notes that go with them.
 */
#include "ops/history/internal.h"

#include "common/error.h"
#include "db/charset.h"
#include "db/catalogue.h"
#include "db/connection.h"
#include "db/sqltext.h"

namespace quarvo::ops::historyinternal {

QString q(const QString& name) { return db::listedIdentifier(name); }

TableFacts tableFacts(db::Connection& conn, const QString& name) {
    TableFacts f;
    f.name = name;
    f.ident = q(name);
    const db::RelationFacts r = conn.catalogue().relation(name);
    f.key = r.key;
    for (const db::CatalogueColumn& c : r.columns) {
        // A computed column cannot be assigned, so an undo could not put its value back.
        if (c.computed) continue;
        f.columns << c.name;
        if (!c.array) f.whole << c.name;
    }
    f.triggers = r.triggers;
    // The keys whose rows change with this table's by themselves.
    for (const db::ForeignKey& k : r.referencedBy)
        if (k.deleteRule == u"CASCADE" || k.deleteRule == u"SET NULL" || k.deleteRule == u"SET DEFAULT")
            f.children.push_back({k.table, k.deleteRule, k.columns, k.referencedColumns});
    return f;
}

// With prefix "K" and index 0 this gives QV_K0; the prefix keeps a block's groups of variables
// apart.
QString var(const char* prefix, size_t i) { return QStringLiteral("QV_%1%2").arg(QLatin1String(prefix)).arg(i); }

// Borrowing the type from the column itself keeps a block's variables in step with the table, with
// no length or character set to spell out here.
QString typeOf(const QString& tableIdent, const QString& column) {
    return QStringLiteral("TYPE OF COLUMN %1.%2").arg(tableIdent, q(column));
}

QString triggersNote(const QString& table) {
    return QStringLiteral("A tabela %1 tem triggers: o que eles mudaram em outras tabelas não está no histórico; "
                          "desfazer restaura só as linhas que a operação alterou.")
        .arg(table);
}

db::TextCodec legacyText() {
    try {
        return db::legacyCodec();
    } catch (const Error&) {
        return db::TextCodec::windows1252();  // a wrong setting fails every connect with its message
    }
}

}  // namespace quarvo::ops::historyinternal
