#include "db/dataset.h"

#include "db/datasetimpl.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <algorithm>
#include <cstring>

namespace quarvo::db {

using namespace fb;

// The statements that post rows, prepared once and reused while the set of
// written columns stays the same.
struct Table::Statements {
    struct Prepared {
        std::vector<int> columns;  // written columns, in parameter order
        Ref<IStatement> stmt;
        Ref<IMessageMetadata> input;
        Ref<IMessageMetadata> output;  // RETURNING of an insert
    };
    Prepared update;
    Prepared insert;
    Prepared refresh;  // the BLOB columns of one row, by its key
};

namespace {

unsigned valueSize(const ColumnInfo& c) { return c.type == SQL_VARYING ? c.length + 2 : c.length; }

// Input metadata whose parameters have exactly the types of the given result
// columns, so values move from a row into a parameter by plain copying.
Ref<IMessageMetadata> metadataLike(Status& st, const std::vector<const ColumnInfo*>& cols) {
    Ref<IMetadataBuilder> b(master()->getMetadataBuilder(&st, unsigned(cols.size())));
    for (unsigned i = 0; i < cols.size(); ++i) {
        const ColumnInfo& c = *cols[i];
        b->setType(&st, i, c.type | 1);
        b->setSubType(&st, i, int(c.subType));
        b->setLength(&st, i, c.length);
        b->setScale(&st, i, c.scale);
        b->setCharSet(&st, i, c.charSet);
    }
    return Ref<IMessageMetadata>(b->getMetadata(&st));
}

void copyValue(Status& st, IMessageMetadata* meta, unsigned param, uint8_t* msg, const ColumnInfo& c,
               const uint8_t* row) {
    std::memcpy(msg + meta->getOffset(&st, param), row + c.offset, valueSize(c));
    std::memcpy(msg + meta->getNullOffset(&st, param), row + c.nullOffset, sizeof(int16_t));
}

}  // namespace

Table::Table(Connection& connection) : DataSet(connection) {}

Table::~Table() {
    close();
    statements_.reset();
}

void Table::dropStatements() { statements_.reset(); }

QString Table::effectiveFilter() const { return filtered_ ? filter_.trimmed() : QString(); }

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

void Table::setIndexFieldNames(const QString& columns) {
    bool changed = columns != indexFieldNames_;
    indexFieldNames_ = columns;
    if (active() && changed) reopenForSettings();
}

void Table::reopenForSettings() {
    checkBrowseMode();
    openQuery();
}

void Table::open() {
    if (!active()) openQuery();
}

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
            std::memcpy(&used, row + c.offset, sizeof used);
            size = sizeof used + std::min<unsigned>(used, c.length);
        }
        key.append(reinterpret_cast<const char*>(row + c.offset), qsizetype(size));
    }
    return key;
}

void Table::reopen(int64_t keepWithin) {
    const int64_t was = recNo();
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
    for (int64_t row = 0; row < keepWithin && (row < fetchedCount() || fetchOne()); ++row)
        if (keyOf(cache_->row(row)) == key) {
            moveTo(row);
            return;
        }
}

QString Table::selectText(bool withDbKey) const {
    if (tableName_.isEmpty()) throw DbError(msg::emptyQuery);
    const QString& name = checkIdentifier(tableName_);
    auto sort = parseSortList(indexFieldNames_);
    if (!sort) throw DbError(msg::badSortList(indexFieldNames_));
    QString sql = QStringLiteral("SELECT %1.*").arg(name);
    if (withDbKey) sql += QStringLiteral(", %1.RDB$DB_KEY").arg(name);
    sql += QStringLiteral(" FROM %1").arg(name);
    QString where = effectiveFilter();
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE (%1)").arg(where);
    QStringList order;
    for (const SortColumn& c : *sort) order << c.identifier + (c.descending ? " DESC" : "");
    if (!order.isEmpty()) sql += " ORDER BY " + order.join(", ");
    return sql;
}

// The columns of the primary key, else of a unique key whose columns are all
// NOT NULL; empty when the table has neither (rows are then located by
// RDB$DB_KEY).
QStringList Table::keyColumns(const QString& relation) {
    Query q(conn_);
    q.setSql(QStringLiteral(
                 "SELECT TRIM(rc.RDB$CONSTRAINT_NAME), TRIM(s.RDB$FIELD_NAME),"
                 " COALESCE(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0)"
                 " FROM RDB$RELATION_CONSTRAINTS rc"
                 " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
                 " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = rc.RDB$RELATION_NAME"
                 "  AND rf.RDB$FIELD_NAME = s.RDB$FIELD_NAME"
                 " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                 " WHERE rc.RDB$RELATION_NAME = %1 AND rc.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE')"
                 " ORDER BY IIF(rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY', 0, 1), rc.RDB$CONSTRAINT_NAME,"
                 " s.RDB$FIELD_POSITION")
                 .arg(stringLiteral(relation)));
    q.open();
    QString constraint;
    QStringList columns;
    bool usable = true;
    for (q.first(); !q.eof(); q.next()) {
        QString name = q.field(0).asString();
        if (name != constraint) {
            if (!constraint.isEmpty() && usable && !columns.isEmpty()) break;
            constraint = name;
            columns.clear();
            usable = true;
        }
        columns << q.field(1).asString();
        if (q.field(2).asInteger() == 0) usable = false;
    }
    q.close();
    return usable ? columns : QStringList();
}

void Table::openQuery() {
    QString probe = selectText(false);  // checks the name and the sort before any server work
    Q_UNUSED(probe);
    detail::Session& s = session();
    QStringList keys = keyColumns(identifierToName(tableName_));
    bool dbKey = keys.isEmpty();
    QByteArray sql = s.sql(selectText(dbKey));
    Status st;
    IStatement* stmt = s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    openStatement(stmt, dbKey ? 1 : 0);

    locatorColumns_.clear();
    if (dbKey) {
        locatorColumns_.push_back(int(columnCount()) - 1);
    } else {
        for (const QString& k : keys)
            for (unsigned i = 0; i < columnCount(); ++i)
                if (column(i).field == k) {
                    locatorColumns_.push_back(int(i));
                    break;
                }
    }
    usesDbKey_ = dbKey;
    openedIdentifier_ = tableName_;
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
    if (!p.stmt) {
        QStringList blobs, where;
        std::vector<const ColumnInfo*> keys;
        for (int i = 0; i < fieldCount(); ++i)
            if (column(unsigned(i)).type == SQL_BLOB) {
                blobs << quoteIdentifier(column(unsigned(i)).field);
                p.columns.push_back(i);
            }
        if (blobs.isEmpty()) return true;  // nothing in the row belongs to a transaction
        for (int k : locatorColumns_) {
            where << quoteIdentifier(column(unsigned(k)).field) + " = ?";
            keys.push_back(&column(unsigned(k)));
        }
        QByteArray sql = s.sql(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                   .arg(blobs.join(", "), openedName(), where.join(" AND ")));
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
        found = rs->fetchNext(&st, out.data()) == IStatus::RESULT_OK;
    } catch (const DbError&) {
        closeResultSet(rs);
        throw;
    }
    closeResultSet(rs);
    if (!found) throw DbError(msg::rowGone);
    for (unsigned j = 0; j < p.columns.size(); ++j) {
        const ColumnInfo& c = column(unsigned(p.columns[j]));
        std::memcpy(cached + c.offset, out.data() + p.output->getOffset(&st, j), sizeof(ISC_QUAD));
        std::memcpy(cached + c.nullOffset, out.data() + p.output->getNullOffset(&st, j), sizeof(int16_t));
    }
    return true;
}

void Table::checkLocator(int64_t row) {
    if (usesDbKey_ && !rowIdsCurrent(row)) throw DbError(msg::staleDbKey);
}

bool Table::needsRetainedTransaction() const { return holdsServerCursor() || (active() && usesDbKey_); }

void Table::postRow(bool inserting, const uint8_t* original, uint8_t* edited, const std::vector<bool>& written) {
    if (locatorColumns_.empty()) throw DbError(msg::readOnly);
    std::vector<int> columns;
    for (int i = 0; i < fieldCount(); ++i)
        if (written[size_t(i)]) columns.push_back(i);
    if (inserting)
        insertRow(columns, edited);
    else if (!columns.empty())
        updateRow(columns, original, edited);
}

void Table::updateRow(const std::vector<int>& columns, const uint8_t* original, const uint8_t* edited) {
    detail::Session& s = session();
    Status st;
    Statements::Prepared& p = statements_->update;
    if (!p.stmt || p.columns != columns) {
        QStringList sets, where;
        std::vector<const ColumnInfo*> params;
        for (int c : columns) {
            sets << quoteIdentifier(column(unsigned(c)).field) + " = ?";
            params.push_back(&column(unsigned(c)));
        }
        for (int k : locatorColumns_) {
            where << (usesDbKey_ ? QStringLiteral("RDB$DB_KEY") : quoteIdentifier(column(unsigned(k)).field)) + " = ?";
            params.push_back(&column(unsigned(k)));
        }
        QByteArray sql = s.sql(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                   .arg(openedName(), sets.join(", "), where.join(" AND ")));
        p = {};
        p.input = metadataLike(st, params);
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, 0));
        p.columns = columns;
    }
    std::vector<uint8_t> msg(p.input->getMessageLength(&st));
    unsigned param = 0;
    for (int c : columns) copyValue(st, p.input.get(), param++, msg.data(), column(unsigned(c)), edited);
    for (int k : locatorColumns_) copyValue(st, p.input.get(), param++, msg.data(), column(unsigned(k)), original);
    p.stmt->execute(&st, s.tra(), p.input.get(), msg.data(), nullptr, nullptr);
    if (p.stmt->getAffectedRecords(&st) == 0) throw DbError(msg::rowVanished);
}

void Table::insertRow(const std::vector<int>& columns, uint8_t* edited) {
    detail::Session& s = session();
    Status st;
    Statements::Prepared& p = statements_->insert;
    if (!p.stmt || p.columns != columns) {
        QStringList names, marks, returning;
        std::vector<const ColumnInfo*> params;
        for (int c : columns) {
            names << quoteIdentifier(column(unsigned(c)).field);
            marks << "?";
            params.push_back(&column(unsigned(c)));
        }
        for (int k : locatorColumns_)
            returning << (usesDbKey_ ? QStringLiteral("RDB$DB_KEY") : quoteIdentifier(column(unsigned(k)).field));
        QString values = columns.empty() ? QStringLiteral("DEFAULT VALUES")
                                         : QStringLiteral("(%1) VALUES (%2)").arg(names.join(", "), marks.join(", "));
        QByteArray sql = s.sql(QStringLiteral("INSERT INTO %1 %2 RETURNING %3")
                                   .arg(openedName(), values, returning.join(", ")));
        p = {};
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
        if (!params.empty()) p.input = metadataLike(st, params);
        p.output.reset(p.stmt->getOutputMetadata(&st));
        p.columns = columns;
    }
    std::vector<uint8_t> in(p.input ? p.input->getMessageLength(&st) : 0);
    unsigned param = 0;
    for (int c : columns) copyValue(st, p.input.get(), param++, in.data(), column(unsigned(c)), edited);
    std::vector<uint8_t> out(p.output->getMessageLength(&st));
    p.stmt->execute(&st, s.tra(), p.input.get(), p.input ? in.data() : nullptr, p.output.get(), out.data());
    // The new row's locator comes back from the server.
    for (unsigned j = 0; j < locatorColumns_.size(); ++j) {
        const ColumnInfo& c = column(unsigned(locatorColumns_[j]));
        if (p.output->getLength(&st, j) != c.length || baseType(p.output->getType(&st, j)) != c.type) continue;
        std::memcpy(edited + c.offset, out.data() + p.output->getOffset(&st, j), valueSize(c));
        std::memcpy(edited + c.nullOffset, out.data() + p.output->getNullOffset(&st, j), sizeof(int16_t));
    }
}

}  // namespace quarvo::db
