/*
 * Reads the facts about tables from Firebird's system tables and keeps them in relations_, so that
 * each table is asked for once. Catalogue::load collects the names not yet held, fetches all their
 * facts with one UNION ALL query, and sorts the rows by their kind number into one RelationFacts
 * per table. The query and the loop depend on each other: field numbers and row order in the one
 * must match what the other expects. relationNames goes to the database at each call, while
 * mayChangeCatalogue only looks at a statement's first word to tell whether facts already read
 * might become outdated.
 */
#include "db/catalogue.h"

#include "db/connection.h"
#include "db/query.h"
#include "db/sqltext.h"

#include <QSet>

namespace quarvo::db {

// The pointer leads into this object's own columns and dies with it, so keep the RelationFacts
// that Catalogue::relation returns in a variable before calling this. Names are compared exactly,
// case included.
const CatalogueColumn* RelationFacts::column(const QString& name) const {
    for (const CatalogueColumn& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

QStringList RelationFacts::storedColumns() const {
    QStringList names;
    for (const CatalogueColumn& c : columns)
        if (!c.computed) names << c.name;
    return names;
}

namespace {

// Every fact of the tables named by `names` (a list of literals), one row
// each, in one query. The columns: kind, relation, then an order, a constraint
// name, a position, names (field, other table, other field, rules) and numbers.
// The foreign keys come first so that every text column's type is set by a
// branch that has one.
QString catalogueQuery(const QString& names, bool identityColumns) {
    // Both foreign key branches share these joins and add their own condition with AND. Matching
    // RDB$FIELD_POSITION pairs each column of the key with the column it refers to; without it, a
    // key of two columns would give four rows instead of two.
    const QString fk =
        " FROM RDB$RELATION_CONSTRAINTS rc"
        " JOIN RDB$REF_CONSTRAINTS rf ON rf.RDB$CONSTRAINT_NAME = rc.RDB$CONSTRAINT_NAME"
        " JOIN RDB$RELATION_CONSTRAINTS pc ON pc.RDB$CONSTRAINT_NAME = rf.RDB$CONST_NAME_UQ"
        " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
        " JOIN RDB$INDEX_SEGMENTS ps ON ps.RDB$INDEX_NAME = pc.RDB$INDEX_NAME"
        "  AND ps.RDB$FIELD_POSITION = s.RDB$FIELD_POSITION"
        " WHERE rc.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'";
    // Ten zeros fill the number columns 10 to 19. Every branch of the union must yield 20 columns
    // in the same order, so a new fact has to be added to all of them.
    const QString zeros = QStringLiteral(", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0");
    // The final ORDER BY is part of the contract with load: rows come by table, then kind, then
    // primary before unique keys, then constraint name, then column position. Passing all the
    // arguments to a single arg() call replaces the markers in one pass, so a table name that
    // contains "%2" is not taken for a marker.
    return QStringLiteral(
               // 4: the keys the table has
               "SELECT 4, TRIM(TRAILING FROM rc.RDB$RELATION_NAME), 0, TRIM(TRAILING FROM rc.RDB$CONSTRAINT_NAME),"
               " s.RDB$FIELD_POSITION, TRIM(TRAILING FROM s.RDB$FIELD_NAME), TRIM(TRAILING FROM pc.RDB$RELATION_NAME), TRIM(TRAILING FROM ps.RDB$FIELD_NAME),"
               " TRIM(rf.RDB$DELETE_RULE), TRIM(rf.RDB$UPDATE_RULE)%2"
               "%3 AND rc.RDB$RELATION_NAME IN (%1)"
               // 5: the keys that name its rows
               " UNION ALL SELECT 5, TRIM(TRAILING FROM pc.RDB$RELATION_NAME), 0, TRIM(TRAILING FROM rc.RDB$CONSTRAINT_NAME),"
               " s.RDB$FIELD_POSITION, TRIM(TRAILING FROM s.RDB$FIELD_NAME), TRIM(TRAILING FROM rc.RDB$RELATION_NAME), TRIM(TRAILING FROM ps.RDB$FIELD_NAME),"
               " TRIM(rf.RDB$DELETE_RULE), TRIM(rf.RDB$UPDATE_RULE)%2"
               "%3 AND pc.RDB$RELATION_NAME IN (%1)"
               // 0: the primary and unique keys, the primary first
               " UNION ALL SELECT 0, TRIM(TRAILING FROM rc.RDB$RELATION_NAME),"
               " IIF(rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY', 0, 1), TRIM(TRAILING FROM rc.RDB$CONSTRAINT_NAME),"
               " s.RDB$FIELD_POSITION, TRIM(TRAILING FROM s.RDB$FIELD_NAME), NULL, NULL, NULL, NULL,"
               " COALESCE(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0"
               " FROM RDB$RELATION_CONSTRAINTS rc"
               " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
               " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = rc.RDB$RELATION_NAME"
               "  AND rf.RDB$FIELD_NAME = s.RDB$FIELD_NAME"
               " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
               " WHERE rc.RDB$RELATION_NAME IN (%1) AND rc.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE')"
               // 1: the columns
               " UNION ALL SELECT 1, TRIM(TRAILING FROM rf.RDB$RELATION_NAME), 0, NULL, rf.RDB$FIELD_POSITION,"
               " TRIM(TRAILING FROM rf.RDB$FIELD_NAME), NULL, NULL, NULL, NULL,"
               " COALESCE(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0), IIF(f.RDB$COMPUTED_BLR IS NULL, 0, 1),"
               " IIF(f.RDB$DIMENSIONS IS NULL, 0, 1), COALESCE(f.RDB$CHARACTER_SET_ID, -1),"
               " COALESCE(f.RDB$CHARACTER_LENGTH, 0), f.RDB$FIELD_TYPE, COALESCE(f.RDB$FIELD_SUB_TYPE, 0),"
               " COALESCE(f.RDB$FIELD_SCALE, 0), %4, 0"
               " FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
               " WHERE rf.RDB$RELATION_NAME IN (%1)"
               // 2: the relation itself
               " UNION ALL SELECT 2, TRIM(TRAILING FROM r.RDB$RELATION_NAME), 0, NULL, 0, NULL, NULL, NULL, NULL, NULL,"
               " COALESCE(r.RDB$SYSTEM_FLAG, 0), IIF(r.RDB$VIEW_BLR IS NULL, 0, 1), 0, 0, 0, 0, 0, 0, 0, 0"
               " FROM RDB$RELATIONS r WHERE r.RDB$RELATION_NAME IN (%1)"
               // 3: its active triggers of the user's own
               " UNION ALL SELECT 3, TRIM(TRAILING FROM t.RDB$RELATION_NAME), 0, NULL, 0, NULL, NULL, NULL, NULL, NULL,"
               " COUNT(*), 0, 0, 0, 0, 0, 0, 0, 0, 0"
               " FROM RDB$TRIGGERS t WHERE t.RDB$RELATION_NAME IN (%1)"
               " AND COALESCE(t.RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(t.RDB$TRIGGER_INACTIVE, 0) = 0"
               " GROUP BY t.RDB$RELATION_NAME"
               " ORDER BY 2, 1, 3, 4, 5")
        .arg(names, zeros, fk,
             // Identity columns came with Firebird 3: 2.5's catalogue has no such column.
             identityColumns ? QStringLiteral("IIF(rf.RDB$IDENTITY_TYPE IS NULL, 0, 1)") : QStringLiteral("0"));
}

// Looks only at the last key, which is enough because the query delivers the rows of one
// constraint together. The caller must set the name of a new key at once, or the constraint's next
// row would start another. The pointer holds until the vector grows.
ForeignKey* keyFor(std::vector<ForeignKey>& keys, const QString& constraint) {
    if (keys.empty() || keys.back().name != constraint) keys.push_back({});
    return &keys.back();
}

}  // namespace

// Returns a copy. A name that the database does not know also gets an entry, one for which load
// never set exists, so it is not queried again.
RelationFacts Catalogue::relation(const QString& name) {
    load({name});
    return relations_.value(name);
}

void Catalogue::load(const QStringList& names) {
    QStringList missing;
    for (const QString& n : names)
        if (!relations_.contains(n) && !missing.contains(n)) missing << n;
    // Besides saving a query, this avoids an empty IN () list, which is not valid SQL.
    if (missing.isEmpty()) return;
    QStringList literals;
    for (const QString& n : missing) literals << nameLiteral(n);
    Query q(conn_);
    q.setSql(catalogueQuery(literals.join(QStringLiteral(", ")), conn_.capabilities().identityColumns));
    q.open();
    // Results gather here first and reach relations_ only after the whole query was read, so an
    // exception on the way leaves no half-filled table in the cache.
    QHash<QString, RelationFacts> read;
    for (const QString& n : missing) read[n].name = n;
    // Per table: the key being gathered, and whether one was settled.
    QString keyConstraint, keyTable;
    QStringList keyColumns;
    bool usable = true, keyFound = false;
    // A key is normally judged when the next constraint's first row arrives. A table's last key
    // has no such row, so this judges it when the table changes and once more after the loop.
    auto settleKey = [&]() {
        if (!keyTable.isEmpty() && !keyFound && usable && read.contains(keyTable)) read[keyTable].key = keyColumns;
    };
    for (q.first(); !q.eof(); q.next()) {
        const int kind = q.field(0).asInteger();
        const QString table = q.field(1).asString();
        // The check keeps read[table] from adding an entry. With no insertions during the loop,
        // the reference r stays valid too.
        if (!read.contains(table)) continue;
        RelationFacts& r = read[table];
        if (kind == 0) {
            if (table != keyTable) {
                // Must run before the resets below, since it still needs the previous table's name
                // and columns.
                settleKey();
                keyTable = table;
                keyConstraint.clear();
                keyColumns.clear();
                usable = true;
                keyFound = false;
            }
            if (keyFound) continue;
            const QString c = q.field(3).asString();
            if (c != keyConstraint) {
                // The first key whose columns are all NOT NULL is the one.
                if (!keyConstraint.isEmpty() && usable && !keyColumns.isEmpty()) {
                    // With a primary key on A and B and a unique key on C, the rows for A and B
                    // fill keyColumns; the row for C then stores [A, B] as the key, and any
                    // further key rows of this table are skipped.
                    r.key = keyColumns;
                    keyFound = true;
                    continue;
                }
                keyConstraint = c;
                keyColumns.clear();
                usable = true;
            }
            keyColumns << q.field(5).asString();
            // One nullable column rules out the whole key, because a unique key does not tell rows
            // apart when they hold NULL there.
            if (q.field(10).asInteger() == 0) usable = false;
        } else if (kind == 1) {
            CatalogueColumn c;
            c.name = q.field(5).asString();
            c.position = q.field(4).asInteger();
            c.required = q.field(10).asInteger() != 0;
            c.computed = q.field(11).asInteger() != 0;
            c.array = q.field(12).asInteger() != 0;
            const int set = q.field(13).asInteger();
            // The query turns a missing character set into -1, which leaves the field at its
            // default.
            if (set >= 0) c.charSet = unsigned(set);
            c.charLength = q.field(14).asInteger();
            c.fieldType = q.field(15).asInteger();
            c.subType = q.field(16).asInteger();
            c.scale = q.field(17).asInteger();
            c.identity = q.field(18).asInteger() != 0;
            if (c.required) r.required << c.name;
            if (c.computed) r.computed << c.name;
            if (c.identity) r.identity << c.name;
            // The move comes last because the lists above still copy the name from c.
            r.columns.push_back(std::move(c));
        } else if (kind == 2) {
            r.exists = true;
            r.system = q.field(10).asInteger() != 0;
            r.view = q.field(11).asInteger() != 0;
        } else if (kind == 3) {
            // The grouped count gives no row at all for a table without such triggers, which then
            // keeps the default.
            r.triggers = q.field(10).asInteger() > 0;
        } else if (kind == 4 || kind == 5) {
            // A key from ORDERS to CUSTOMERS comes as kind 4 for ORDERS and as kind 5 for
            // CUSTOMERS. In both cases table ends up as ORDERS, the owner of the key, and
            // referencedTable as CUSTOMERS. A table that refers to itself gets the key in both
            // lists.
            ForeignKey* k = keyFor(kind == 4 ? r.foreignKeys : r.referencedBy, q.field(3).asString());
            k->name = q.field(3).asString();
            k->table = kind == 4 ? table : q.field(6).asString();
            k->referencedTable = kind == 4 ? q.field(6).asString() : table;
            // Each row carries one column pair, so columns and referencedColumns stay parallel, in
            // key order.
            k->columns << q.field(5).asString();
            k->referencedColumns << q.field(7).asString();
            k->deleteRule = q.field(8).asString();
            k->updateRule = q.field(9).asString();
        }
    }
    settleKey();
    q.close();
    for (auto it = read.begin(); it != read.end(); ++it) relations_.insert(it.key(), std::move(it.value()));
}

// Views are listed along with tables. A NULL system flag counts as the user's own.
QStringList Catalogue::relationNames(bool userOnly) {
    Query q(conn_);
    // Stored names are padded at the end only; a leading blank is part of the name.
    q.setSql(QStringLiteral("SELECT TRIM(TRAILING FROM RDB$RELATION_NAME) FROM RDB$RELATIONS%1"
                            " ORDER BY RDB$RELATION_NAME")
                 .arg(userOnly ? QStringLiteral(" WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0") : QString()));
    q.open();
    QStringList names;
    for (q.first(); !q.eof(); q.next()) names << q.field(0).asString();
    q.close();
    return names;
}

// Leans towards true: any first word outside the list counts as a possible change, and so does an
// empty statement or one with an unclosed comment. "-- note" followed by a line "select 1" gives
// SELECT, hence false.
bool mayChangeCatalogue(const QString& statement) {
    qsizetype i = 0;
    const qsizetype n = statement.size();
    for (;;) {
        while (i < n && statement[i].isSpace()) ++i;
        if (statement.mid(i, 2) == QLatin1StringView("--")) {
            while (i < n && statement[i] != u'\n') ++i;
        } else if (statement.mid(i, 2) == QLatin1StringView("/*")) {
            const qsizetype end = statement.indexOf(QLatin1StringView("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            break;
        }
    }
    // The word stops at the first other character, so "SELECT*" still reads as SELECT, while the
    // underscore keeps "SELECT_X" a different word.
    qsizetype j = i;
    while (j < n && (statement[j].isLetter() || statement[j] == u'_')) ++j;
    static const QSet<QString> plain = {QStringLiteral("SELECT"),   QStringLiteral("INSERT"),
                                        QStringLiteral("UPDATE"),   QStringLiteral("DELETE"),
                                        QStringLiteral("MERGE"),    QStringLiteral("WITH"),
                                        QStringLiteral("COMMIT"),   QStringLiteral("ROLLBACK"),
                                        QStringLiteral("SAVEPOINT"), QStringLiteral("RELEASE")};
    return !plain.contains(statement.mid(i, j - i).toUpper());
}

}  // namespace quarvo::db
