#include "ops/history/internal.h"

#include "common/error.h"
#include "db/charset.h"
#include "db/dataset.h"
#include "db/sqltext.h"

namespace quarvo::ops::historyinternal {

QString q(const QString& name) { return db::listedIdentifier(name); }

TableFacts tableFacts(db::Connection& conn, const QString& name) {
    TableFacts f;
    f.name = name;
    f.ident = q(name);
    const db::Table::Relation r = db::Table::describeRelation(conn, name);
    f.key = r.key;
    const QString lit = db::nameLiteral(name);
    db::Query cat(conn);
    cat.setSql(QStringLiteral("SELECT TRIM(rf.RDB$FIELD_NAME), IIF(f.RDB$DIMENSIONS IS NULL, 0, 1)"
                              " FROM RDB$RELATION_FIELDS rf"
                              " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                              " WHERE rf.RDB$RELATION_NAME = %1 AND f.RDB$COMPUTED_BLR IS NULL"
                              " ORDER BY rf.RDB$FIELD_POSITION")
                   .arg(lit));
    cat.open();
    for (cat.first(); !cat.eof(); cat.next()) {
        f.columns << cat.field(0).asString();
        if (cat.field(1).asInteger() == 0) f.whole << cat.field(0).asString();
    }
    cat.close();
    cat.setSql(QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = %1"
                              " AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0")
                   .arg(lit));
    cat.open();
    f.triggers = cat.field(0).asInteger() > 0;
    cat.close();
    cat.setSql(QStringLiteral(
                   "SELECT TRIM(rc.RDB$RELATION_NAME), TRIM(rf.RDB$DELETE_RULE), TRIM(rc.RDB$CONSTRAINT_NAME),"
                   " TRIM(s.RDB$FIELD_NAME), TRIM(ps.RDB$FIELD_NAME)"
                   " FROM RDB$RELATION_CONSTRAINTS rc"
                   " JOIN RDB$REF_CONSTRAINTS rf ON rf.RDB$CONSTRAINT_NAME = rc.RDB$CONSTRAINT_NAME"
                   " JOIN RDB$RELATION_CONSTRAINTS pc ON pc.RDB$CONSTRAINT_NAME = rf.RDB$CONST_NAME_UQ"
                   " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
                   " JOIN RDB$INDEX_SEGMENTS ps ON ps.RDB$INDEX_NAME = pc.RDB$INDEX_NAME"
                   "  AND ps.RDB$FIELD_POSITION = s.RDB$FIELD_POSITION"
                   " WHERE rc.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' AND pc.RDB$RELATION_NAME = %1"
                   " AND rf.RDB$DELETE_RULE IN ('CASCADE', 'SET NULL', 'SET DEFAULT')"
                   " ORDER BY 3, s.RDB$FIELD_POSITION")
                   .arg(lit));
    cat.open();
    QString constraint;
    for (cat.first(); !cat.eof(); cat.next()) {
        if (cat.field(2).asString() != constraint) {
            constraint = cat.field(2).asString();
            f.children.push_back({cat.field(0).asString(), cat.field(1).asString(), {}, {}});
        }
        f.children.back().columns << cat.field(3).asString();
        f.children.back().parentColumns << cat.field(4).asString();
    }
    cat.close();
    return f;
}

QString var(const char* prefix, size_t i) { return QStringLiteral("QV_%1%2").arg(QLatin1String(prefix)).arg(i); }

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
