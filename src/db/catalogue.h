#pragma once
// What the database's catalogue (the RDB$ tables) says of its tables, read in
// one place. A table is read once per attachment, together with any others
// asked for at the same time, in one round trip; what was read is dropped
// whenever this attachment runs a statement that may change the catalogue,
// and when a transaction that ran one ends.

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quarvo::db {

class Connection;

// What the attached server can do, learned once per attachment (see
// Connection::open): the windows and operations ask these, never a version.
struct ServerCapabilities {
    // BOOLEAN columns and identity columns (Firebird 3 and later).
    bool booleanType = false;
    bool identityColumns = false;
    // INT128, DECFLOAT and NUMERIC/DECIMAL of more than 18 digits reach this
    // client bound as text (Firebird 4 and later).
    bool numbersAsText = false;
    // TIME and TIMESTAMP WITH TIME ZONE likewise (Firebird 4 and later; in a
    // database of SQL dialect 1, which has no TIME type, only TIMESTAMP WITH
    // TIME ZONE, which CURRENT_TIMESTAMP is).
    bool zonedTypesAsText = false;
    // A read-committed statement that waited for a row lock whose holder
    // committed runs again (read consistency, Firebird 4 and later).
    bool readConsistency = false;
};

// A foreign key: the columns of `table` that name a row of `referencedTable`.
struct ForeignKey {
    QString name;  // the constraint
    QString table;
    QStringList columns;
    QString referencedTable;
    QStringList referencedColumns;  // in the order of `columns`
    QString deleteRule, updateRule;  // CASCADE, SET NULL, SET DEFAULT, RESTRICT, NO ACTION
};

// One column of a table as declared.
struct CatalogueColumn {
    QString name;
    int position = 0;
    bool required = false;  // NOT NULL, by itself or by its domain
    bool computed = false;  // COMPUTED BY
    bool identity = false;  // GENERATED ... AS IDENTITY
    bool array = false;
    int fieldType = 0;  // RDB$FIELD_TYPE
    int subType = 0;
    int scale = 0;
    std::optional<unsigned> charSet;  // RDB$CHARACTER_SET_ID, when it has one
    int charLength = 0;  // declared length in characters of a text column
    // CHAR or VARCHAR.
    bool declaredText() const { return fieldType == 14 || fieldType == 37; }
    // CHAR, VARCHAR or a text BLOB.
    bool holdsText() const { return declaredText() || (fieldType == 261 && subType == 1); }
};

struct RelationFacts {
    QString name;  // as stored
    bool exists = false;
    bool view = false;
    bool system = false;
    bool triggers = false;  // active triggers of the user's own
    // The columns that locate a row: the primary key, else a unique key whose
    // columns are all NOT NULL; empty when there is none (RDB$DB_KEY then).
    QStringList key;
    std::vector<CatalogueColumn> columns;  // by position
    QStringList required, computed, identity;  // column names, by position
    std::vector<ForeignKey> foreignKeys;   // the keys this table has
    std::vector<ForeignKey> referencedBy;  // the keys of tables that name its rows

    const CatalogueColumn* column(const QString& name) const;
    // The columns a row is stored with (not computed), by position.
    QStringList storedColumns() const;
};

class Catalogue {
public:
    explicit Catalogue(Connection& connection) : conn_(connection) {}
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // The table (or view) of that stored name; a name the catalogue lacks
    // gives facts with exists false.
    RelationFacts relation(const QString& name);
    // Reads the tables of these names not yet read, in one round trip.
    void load(const QStringList& names);

    // Relation names (tables and views), trimmed at the end, ascending;
    // without the system tables when `userOnly`. Read each time: another
    // attachment may have made one.
    QStringList relationNames(bool userOnly);

    // What was read may no longer hold.
    void invalidate() { relations_.clear(); }

private:
    Connection& conn_;
    QHash<QString, RelationFacts> relations_;
};

// Whether a statement, by its text, may change the catalogue: anything but
// plain DML and transaction control (its leading word after comments). For
// statements run without being prepared, whose type the server does not tell.
bool mayChangeCatalogue(const QString& statement);

}  // namespace quarvo::db
