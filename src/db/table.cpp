// The browsed table: opening under its settings, the locator of its rows, and
// what the catalogue says may be edited.
#include "db/tableimpl.h"

#include "db/rawmessage.h"
#include "db/rowjournal.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <algorithm>
#include <cstring>

namespace quarvo::db {

using namespace fb;
using namespace detail;

Table::Table(Connection& connection) : DataSet(connection) {}

// close() is called while this class's overrides can still be reached; in the base destructor
// virtual calls no longer get to them.
Table::~Table() {
    close();
    statements_.reset();
}

void Table::dropStatements() { statements_.reset(); }

// Empty both when filtering is off and when the condition is blank, so the setters can compare
// what the server would really be asked.
QString Table::effectiveFilter() const { return filtered_ ? filter_.trimmed() : QString(); }

// Turning the filter on over a blank condition changes nothing in the SELECT, so the rows are not
// read again.
void Table::setFiltered(bool on) {
    QString before = effectiveFilter();
    filtered_ = on;
    if (active() && effectiveFilter() != before) reopenForSettings();
}

void Table::setFilter(const QString& condition) {
    QString before = effectiveFilter();
    filter_ = condition;
    if (active() && effectiveFilter() != before) reopenForSettings();
}

// Compared as text, unlike the filter: a change of blanks alone also reopens.
void Table::setIndexFieldNames(const QString& columns) {
    bool changed = columns != indexFieldNames_;
    indexFieldNames_ = columns;
    if (active() && changed) reopenForSettings();
}

// The setters store the new value before calling this, so a throw from here leaves the setting
// changed.
void Table::reopenForSettings() {
    checkBrowseMode();
    openQuery();
}

void Table::open() {
    if (!active()) openQuery();
}

// Builds a byte string that is equal for equal keys. Each column gives a flag byte, 0 for null and
// 1 otherwise, then its value; a VARCHAR 'AB' gives 1 + 2 + 2 = 5 bytes, whatever its declared
// length.
QByteArray Table::keyOf(const uint8_t* row) const {
    QByteArray key;
    for (int k : locatorColumns_) {
        const ColumnInfo& c = column(unsigned(k));
        int16_t null;
        std::memcpy(&null, row + c.nullOffset, sizeof null);
        key.append(null ? '\0' : '\1');
        if (null) continue;
        unsigned size = c.length;
        if (c.type == SQL_VARYING) {
            uint16_t used;
            // Only the used bytes count, since what lies after them in the buffer is not part of
            // the value. Keeping the length prefix tells ('A','BC') from ('AB','C').
            std::memcpy(&used, row + c.offset, sizeof used);
            size = sizeof used + std::min<unsigned>(used, c.length);
        }
        key.append(reinterpret_cast<const char*>(row + c.offset), qsizetype(size));
    }
    return key;
}

void Table::reopen(int64_t keepWithin) {
    const int64_t was = recNo();
    // The key is copied out before close(), while the cached row is still there. It stays empty
    // when there is no row to go back to: table closed, rows located by RDB$DB_KEY, or a position
    // outside 0 to keepWithin - 1.
    const QByteArray key = (active() && !usesDbKey_ && was >= 0 && was < keepWithin) ? keyOf(cache_->row(was)) : QByteArray();
    close();
    openQuery();
    if (key.isEmpty()) return;
    // Rows usually keep their places: the same position is looked at first.
    while (fetchedCount() <= was && fetchOne()) {
    }
    if (was < fetchedCount() && keyOf(cache_->row(was)) == key) {
        moveTo(was);
        return;
    }
    // Searches from the top, fetching only past the rows already held, and stops at keepWithin so
    // that a vanished row does not pull in a whole large table.
    for (int64_t row = 0; row < keepWithin && (row < fetchedCount() || fetchOne()); ++row)
        if (keyOf(cache_->row(row)) == key) {
            moveTo(row);
            return;
        }
}

// For table CUSTOMER, filter ID > 5 and sort "NAME DESC" this gives SELECT CUSTOMER.* FROM
// CUSTOMER WHERE (ID > 5) ORDER BY NAME DESC.
QString Table::selectText(bool withDbKey) const {
    if (tableName_.isEmpty()) throw DbError(msg::emptyQuery);
    const QString& name = checkIdentifier(tableName_);
    auto sort = parseSortList(indexFieldNames_);
    if (!sort) throw DbError(msg::badSortList(indexFieldNames_));
    QString sql = QStringLiteral("SELECT %1.*").arg(name);
    // The key goes last, so the table's own columns keep their positions and openQuery() finds it
    // at columnCount() - 1.
    if (withDbKey) sql += QStringLiteral(", %1.RDB$DB_KEY").arg(name);
    sql += QStringLiteral(" FROM %1").arg(name);
    QString where = effectiveFilter();
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE (%1)").arg(where);
    QStringList order;
    for (const SortColumn& c : *sort) order << c.identifier + (c.descending ? " DESC" : "");
    if (!order.isEmpty()) sql += " ORDER BY " + order.join(", ");
    return sql;
}

QString Table::readOnlyReason() const {
    if (!active()) return msg::dataSetClosed;
    if (relation_.system) return QStringLiteral("Tabela do sistema: não pode ser editada na grade");
    if (relation_.view) return QStringLiteral("Visão (VIEW): não pode ser editada na grade");
    // RDB$DB_KEY always gives one locator column, so this is reached when the catalogue names a
    // key but none of its columns is in the result.
    if (locatorColumns_.empty()) return QStringLiteral("A tabela não tem chave que localize seus registros: não pode ser editada na grade");
    return {};
}

QString Table::columnReadOnlyReason(int index) const {
    QString table = readOnlyReason();
    if (!table.isEmpty()) return table;
    // Has to precede column(), which is given the index as unsigned.
    if (index < 0 || index >= fieldCount()) return msg::fieldNotFound(QString::number(index));
    const ColumnInfo& c = column(unsigned(index));
    if (relation_.computed.contains(c.field))
        return QStringLiteral("Campo '%1' é calculado (COMPUTED BY): não pode ser editado").arg(c.name);
    if (c.type == SQL_ARRAY) return QStringLiteral("Campo '%1' é um ARRAY: não pode ser editado na grade").arg(c.name);
    // Subtype 1 is Firebird's text BLOB, which stays editable.
    if (c.type == SQL_BLOB && c.subType != 1)
        return QStringLiteral("Campo '%1' é BLOB binário: edite-o no painel de texto (clique na célula)").arg(c.name);
    return {};
}

bool Table::columnRequired(int index) const {
    return active() && index >= 0 && index < fieldCount() && relation_.required.contains(column(unsigned(index)).field);
}

void Table::openQuery() {
    QString probe = selectText(false);  // checks the name and the sort before any server work
    Q_UNUSED(probe);
    detail::Session& s = session();
    RelationFacts relation = conn_.catalogue().relation(identifierToName(tableName_));
    const QStringList& keys = relation.key;
    // A table without a usable key is read with RDB$DB_KEY as an extra column.
    bool dbKey = keys.isEmpty();
    QByteArray sql = s.sql(selectText(dbKey));
    Status st;
    // Dialect 3 makes double quotes delimit identifiers, which quoted names rely on.
    IStatement* stmt = s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    openStatement(stmt, dbKey ? 1 : 0);

    // The members describing the open table change only after openStatement() has returned, so a
    // refused name, sort list or statement leaves them matching the rows opened before.
    locatorColumns_.clear();
    if (dbKey) {
        locatorColumns_.push_back(int(columnCount()) - 1);
    } else {
        // Locators follow the order of the key's columns, not that of the result.
        for (const QString& k : keys)
            for (unsigned i = 0; i < columnCount(); ++i)
                if (column(i).field == k) {
                    locatorColumns_.push_back(int(i));
                    break;
                }
    }
    usesDbKey_ = dbKey;
    // Moved only now, because `keys` refers into `relation` and the loop above reads it.
    relation_ = std::move(relation);
    // tableName_ can be set to another table while this one is open; statements about the rows
    // shown use this copy.
    openedIdentifier_ = tableName_;
    storedName_ = identifierToName(tableName_);
    // A new, empty set, since statements prepared for the previous opening may name another table
    // or other columns.
    statements_ = std::make_unique<Statements>();
}

// The row's BLOB ids as the open transaction sees them, by its key. Rows
// located by RDB$DB_KEY cannot be found again: their keys belonged to the
// transaction that read them too.
bool Table::refreshRowIds(int64_t row) {
    if (usesDbKey_ || locatorColumns_.empty()) return false;
    detail::Session& s = session();
    Status st;
    Statements::Prepared& p = statements_->refresh;
    // Prepared for the first row that needs it, then reused for later rows of the same opening.
    if (!p.stmt) {
        QStringList blobs, where;
        std::vector<const ColumnInfo*> keys;
        for (int i = 0; i < fieldCount(); ++i)
            if (column(unsigned(i)).type == SQL_BLOB) {
                blobs << quoteIdentifier(column(unsigned(i)).field);
                // Kept in the order of the SELECT list, so output column j belongs to p.columns[j]
                // when the ids are copied back.
                p.columns.push_back(i);
            }
        if (blobs.isEmpty()) return true;  // nothing in the row belongs to a transaction
        for (int k : locatorColumns_) {
            where << quoteIdentifier(column(unsigned(k)).field) + " = ?";
            keys.push_back(&column(unsigned(k)));
        }
        // The three-argument arg() replaces all markers at once, so a name that itself contains %2
        // is not substituted again.
        QByteArray sql = s.sql(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                   .arg(blobs.join(", "), openedName(), where.join(" AND ")));
        // Parameters take their types from the locator columns, in the same order in which
        // copyValue() fills them below.
        p.input = metadataLike(st, keys);
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3,
                                      IStatement::PREPARE_PREFETCH_METADATA));
        p.output.reset(p.stmt->getOutputMetadata(&st));
    }
    if (p.columns.empty()) return true;
    uint8_t* cached = cache_->writableRow(row);
    std::vector<uint8_t> in(p.input->getMessageLength(&st));
    unsigned param = 0;
    for (int k : locatorColumns_) copyValue(st, p.input.get(), param++, in.data(), column(unsigned(k)), cached);
    std::vector<uint8_t> out(p.output->getMessageLength(&st));
    Ref<IResultSet> rs(p.stmt->openCursor(&st, s.tra(), p.input.get(), in.data(), p.output.get(), 0));
    bool found = false;
    try {
        // One fetch is enough, as the key names at most one row.
        found = rs->fetchNext(&st, out.data()) == IStatus::RESULT_OK;
    } catch (const DbError&) {
        // The cursor is closed on this path too, before the error goes on to the caller.
        closeResultSet(rs);
        throw;
    }
    closeResultSet(rs);
    if (!found) throw DbError(msg::rowGone);
    for (unsigned j = 0; j < p.columns.size(); ++j) {
        const ColumnInfo& c = column(unsigned(p.columns[j]));
        // Only the BLOB ids and their null flags are replaced; the other cached values stay as
        // first read, even if the row has changed since.
        std::memcpy(cached + c.offset, out.data() + p.output->getOffset(&st, j), sizeof(ISC_QUAD));
        std::memcpy(cached + c.nullOffset, out.data() + p.output->getNullOffset(&st, j), sizeof(int16_t));
    }
    return true;
}

// Rows located by a key can be found in any transaction, so only RDB$DB_KEY rows are tested.
void Table::checkLocator(int64_t row) {
    if (usesDbKey_ && !rowIdsCurrent(row)) throw DbError(msg::staleDbKey);
}

// With RDB$DB_KEY the transaction matters even when no cursor is open: once it ends, the locators
// of the rows shown name nothing.
bool Table::needsRetainedTransaction() const { return holdsServerCursor() || (active() && usesDbKey_); }

}  // namespace quarvo::db
