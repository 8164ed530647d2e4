#include "db/dataset.h"

#include "db/datasetimpl.h"
#include "db/rawmessage.h"
#include "db/rowjournal.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include <QRegularExpression>

namespace quarvo::db {

using namespace fb;

// One EXECUTE BLOCK that runs the UPDATE of up to `width` rows, in order.
struct Table::Block {
    fb::Ref<fb::IStatement> stmt;
    fb::Ref<fb::IMessageMetadata> input;  // the row count, then each row's parameters as updateRow's
    fb::Ref<fb::IMessageMetadata> output;
    unsigned width = 0;
};

// Edited rows waiting for their round trip, all writing the same columns in
// the same transaction.
struct Table::EditQueue {
    struct Row {
        int64_t index;
        std::vector<uint8_t> edited;
    };
    std::vector<int> columns;
    std::vector<bool> written;
    std::vector<Row> rows;
    uint64_t serial = 0;  // the transaction they were queued in
    size_t limit = 0;     // rows per round trip for these columns
    bool replaying = false;  // posting the queued rows one at a time
};

// The statements that post rows, prepared once and reused while the set of
// written columns stays the same.
struct Table::Statements {
    struct Prepared {
        std::vector<int> columns;  // written columns, in parameter order
        Ref<IStatement> stmt;
        Ref<IMessageMetadata> input;
        Ref<IMessageMetadata> output;  // RETURNING of an insert
        // Told to the journal: where its values start in the output, and
        // what they are.
        unsigned journalFirst = 0;
        std::vector<RawColumn> keyColumns, otherColumns;
    };
    Prepared update;
    Prepared updateBack;  // the same, reading the stored row back
    Prepared updateJournaled;  // the two, also returning the old values
    Prepared updateBackJournaled;
    Prepared insert;
    Prepared remove;
    Prepared removeJournaled;  // returning the whole row
    Prepared refresh;  // the BLOB columns of one row, by its key
    std::vector<int> blockColumns;    // the written columns of the blocks
    std::map<unsigned, Block> blocks;  // by width
    bool blocksJournaled = false;      // the blocks check the old values the journal is told
    size_t blockLimit = SIZE_MAX;      // rows to a block the server took, once it refused more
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

// Runs a statement that must meet exactly one row. With RETURNING the server
// itself refuses, and undoes, a statement that meets several.
void executeOneRow(Status& st, IStatement* stmt, ITransaction* tra, IMessageMetadata* in, void* inMsg,
                   IMessageMetadata* out, void* outMsg) {
    try {
        stmt->execute(&st, tra, in, inMsg, out, outMsg);
    } catch (const DbError& e) {
        if (e.gdsCode() == isc_sing_select_err) throw DbError(msg::severalRows, e.sqlState(), e.gdsCode());
        // Firebird 5 runs a statement with RETURNING as a cursor: no row
        // to return is a fetch past the end rather than an empty answer.
        if (e.gdsCode() == isc_stream_eof) throw DbError(msg::rowVanished);
        throw;
    }
    if (stmt->getAffectedRecords(&st) == 0) throw DbError(msg::rowVanished);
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

QString Table::readOnlyReason() const {
    if (!active()) return msg::dataSetClosed;
    if (relation_.system) return QStringLiteral("Tabela do sistema: não pode ser editada na grade");
    if (relation_.view) return QStringLiteral("Visão (VIEW): não pode ser editada na grade");
    if (locatorColumns_.empty()) return QStringLiteral("A tabela não tem chave que localize seus registros: não pode ser editada na grade");
    return {};
}

QString Table::columnReadOnlyReason(int index) const {
    QString table = readOnlyReason();
    if (!table.isEmpty()) return table;
    if (index < 0 || index >= fieldCount()) return msg::fieldNotFound(QString::number(index));
    const ColumnInfo& c = column(unsigned(index));
    if (relation_.computed.contains(c.field))
        return QStringLiteral("Campo '%1' é calculado (COMPUTED BY): não pode ser editado").arg(c.name);
    if (c.type == SQL_ARRAY) return QStringLiteral("Campo '%1' é um ARRAY: não pode ser editado na grade").arg(c.name);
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
    relation_ = std::move(relation);
    openedIdentifier_ = tableName_;
    storedName_ = identifierToName(tableName_);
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

// The parameters of a row's UPDATE: the written columns' new values, then the
// locator's values as the row was read.
std::vector<const ColumnInfo*> Table::updateParameters(const std::vector<int>& columns) const {
    std::vector<const ColumnInfo*> params;
    for (int c : columns) params.push_back(&column(unsigned(c)));
    for (int k : locatorColumns_) params.push_back(&column(unsigned(k)));
    return params;
}

// The UPDATE of one row, with `marks` standing for the parameters in the
// order of updateParameters().
QString Table::updateText(const std::vector<int>& columns, const QStringList& marks) const {
    QStringList sets, where;
    qsizetype m = 0;
    for (int c : columns) sets << quoteIdentifier(column(unsigned(c)).field) + " = " + marks[m++];
    for (int k : locatorColumns_)
        where << (usesDbKey_ ? QStringLiteral("RDB$DB_KEY") : quoteIdentifier(column(unsigned(k)).field)) + " = " +
                     marks[m++];
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(openedName(), sets.join(", "), where.join(" AND "));
}

void Table::fillUpdateParameters(Status& st, IMessageMetadata* meta, unsigned first, uint8_t* msg,
                                 const std::vector<int>& columns, const uint8_t* original,
                                 const uint8_t* edited) const {
    unsigned param = first;
    for (int c : columns) copyValue(st, meta, param++, msg, column(unsigned(c)), edited);
    for (int k : locatorColumns_) copyValue(st, meta, param++, msg, column(unsigned(k)), original);
}

void Table::updateRow(const std::vector<int>& columns, const uint8_t* original, const uint8_t* edited) {
    detail::Session& s = session();
    Status st;
    if (journal_) journal_->beforeWrite(storedName());
    const bool journaled = journalsUpdates();
    // Read back, the row comes with the statement's answer; RETURNING also
    // makes the server refuse, and undo, a statement that meets several rows.
    // Journaled, it also brings what names the row (the key, or every
    // stored column of a table without one) and the written columns' old
    // and new values, as the server had and has them.
    Statements::Prepared& p = journaled ? (readBack_ ? statements_->updateBackJournaled : statements_->updateJournaled)
                                        : (readBack_ ? statements_->updateBack : statements_->update);
    if (!p.stmt || p.columns != columns) {
        const std::vector<const ColumnInfo*> params = updateParameters(columns);
        QString text = updateText(columns, QStringList(qsizetype(params.size()), QStringLiteral("?")));
        QStringList returning;
        if (readBack_) returning << returningList();
        QStringList keyNames, changedNames;
        if (journaled) {
            for (int k : usesDbKey_ ? storedColumns() : locatorColumns_) {
                keyNames << column(unsigned(k)).field;
                returning << "NEW." + quoteIdentifier(column(unsigned(k)).field);
            }
            for (int c : columns) {
                changedNames << column(unsigned(c)).field;
                returning << "OLD." + quoteIdentifier(column(unsigned(c)).field);
            }
            for (int c : columns) returning << "NEW." + quoteIdentifier(column(unsigned(c)).field);
        }
        if (!returning.isEmpty()) text += " RETURNING " + returning.join(", ");
        QByteArray sql = s.sql(text);
        p = {};
        p.input = metadataLike(st, params);
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3,
                                      IStatement::PREPARE_PREFETCH_METADATA));
        if (!returning.isEmpty()) p.output.reset(p.stmt->getOutputMetadata(&st));
        p.columns = columns;
        if (journaled) {
            p.journalFirst = readBack_ ? columnCount() : 0;
            p.keyColumns = detail::rawColumns(st, p.output.get(), p.journalFirst, unsigned(keyNames.size()), keyNames);
            p.otherColumns = detail::rawColumns(st, p.output.get(), p.journalFirst + unsigned(keyNames.size()),
                                                unsigned(changedNames.size()), changedNames);
        }
    }
    std::vector<uint8_t> msg(p.input->getMessageLength(&st));
    fillUpdateParameters(st, p.input.get(), 0, msg.data(), columns, original, edited);
    std::vector<uint8_t> out(p.output ? p.output->getMessageLength(&st) : 0);
    executeOneRow(st, p.stmt.get(), s.tra(), p.input.get(), msg.data(), p.output.get(), p.output ? out.data() : nullptr);
    if (readBack_) readBack(st, p.output.get(), out.data(), const_cast<uint8_t*>(edited));
    if (journaled) {
        RawRow row;
        row.reserve(p.keyColumns.size() + 2 * p.otherColumns.size());
        detail::appendRawValues(st, s, p.output.get(), out.data(), p.journalFirst,
                                unsigned(p.keyColumns.size() + 2 * p.otherColumns.size()), row);
        journal_->updated(storedName(), p.keyColumns, p.otherColumns, row, usesDbKey_);
    }
}

void Table::deleteRow(int64_t row) {
    if (!readOnlyReason().isEmpty()) throw DbError(readOnlyReason());
    detail::Session& s = session();
    Status st;
    if (journal_) journal_->beforeWrite(storedName());
    // Journaled, the row comes back whole (BLOBs too, read in this
    // transaction): the key first, then every other stored column.
    Statements::Prepared& p = journal_ ? statements_->removeJournaled : statements_->remove;
    if (!p.stmt) {
        std::vector<const ColumnInfo*> params;
        QStringList where;
        for (int k : locatorColumns_) {
            where << (usesDbKey_ ? QStringLiteral("RDB$DB_KEY") : quoteIdentifier(column(unsigned(k)).field)) + " = ?";
            params.push_back(&column(unsigned(k)));
        }
        QStringList returning, keyNames, otherNames;
        if (journal_) {
            if (!usesDbKey_)
                for (int k : locatorColumns_) keyNames << column(unsigned(k)).field;
            for (int i : storedColumns()) {
                const QString& f = column(unsigned(i)).field;
                if (!keyNames.contains(f)) otherNames << f;
            }
            for (const QString& n : keyNames + otherNames) returning << quoteIdentifier(n);
        } else {
            returning << where.first().section(' ', 0, 0);
        }
        // RETURNING: a statement that would meet several rows is refused and undone.
        QByteArray sql = s.sql(QStringLiteral("DELETE FROM %1 WHERE %2 RETURNING %3")
                                   .arg(openedName(), where.join(" AND "), returning.join(", ")));
        p.input = metadataLike(st, params);
        p.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3,
                                      IStatement::PREPARE_PREFETCH_METADATA));
        p.output.reset(p.stmt->getOutputMetadata(&st));
        if (journal_) {
            p.keyColumns = detail::rawColumns(st, p.output.get(), 0, unsigned(keyNames.size()), keyNames);
            p.otherColumns = detail::rawColumns(st, p.output.get(), unsigned(keyNames.size()),
                                                unsigned(otherNames.size()), otherNames);
        }
    }
    const uint8_t* cached = cache_->row(row);
    std::vector<uint8_t> in(p.input->getMessageLength(&st));
    unsigned param = 0;
    for (int k : locatorColumns_) copyValue(st, p.input.get(), param++, in.data(), column(unsigned(k)), cached);
    std::vector<uint8_t> out(p.output->getMessageLength(&st));
    executeOneRow(st, p.stmt.get(), s.tra(), p.input.get(), in.data(), p.output.get(), out.data());
    if (journal_) {
        RawRow whole;
        detail::appendRawValues(st, s, p.output.get(), out.data(), 0,
                                unsigned(p.keyColumns.size() + p.otherColumns.size()), whole);
        journal_->deleted(storedName(), p.keyColumns, p.otherColumns, whole);
    }
}

// An ARRAY's value is an id of the transaction, nothing to put back or to
// compare.
std::vector<int> Table::storedColumns() const {
    std::vector<int> out;
    for (int i = 0; i < fieldCount(); ++i) {
        const ColumnInfo& c = column(unsigned(i));
        if (!relation_.computed.contains(c.field) && c.type != SQL_ARRAY) out.push_back(i);
    }
    return out;
}

RawColumn Table::rawColumn(int index) const {
    const ColumnInfo& c = column(unsigned(index));
    RawColumn r;
    r.name = c.field;
    r.type = c.type;
    r.subType = c.subType;
    r.length = c.length;
    r.charSet = c.charSet;
    r.scale = c.scale;
    return r;
}

RawValue Table::rawValueOf(int index, const uint8_t* row) const {
    const ColumnInfo& c = column(unsigned(index));
    return detail::rawValue(c.type, c.length, row + c.offset, row + c.nullOffset);
}

QString Table::returningList() const {
    QStringList names;
    for (unsigned i = 0; i < columnCount(); ++i)
        names << (usesDbKey_ && int(i) == locatorColumns_.front() ? QStringLiteral("RDB$DB_KEY")
                                                                  : quoteIdentifier(column(i).field));
    return names.join(", ");
}

// The values a RETURNING of returningList() gave, into the row; a value whose
// type does not match the row's column (none should) is left as it was.
void Table::readBack(Status& st, IMessageMetadata* meta, const uint8_t* out, uint8_t* row) const {
    const unsigned n = std::min(meta->getCount(&st), columnCount());
    for (unsigned j = 0; j < n; ++j) {
        const ColumnInfo& c = column(j);
        if (meta->getLength(&st, j) != c.length || baseType(meta->getType(&st, j)) != c.type ||
            meta->getScale(&st, j) != c.scale)
            continue;
        std::memcpy(row + c.offset, out + meta->getOffset(&st, j), valueSize(c));
        std::memcpy(row + c.nullOffset, out + meta->getNullOffset(&st, j), sizeof(int16_t));
    }
}

// ---- edited rows several to a round trip -------------------------------------
//
// A block declares each parameter with its column's own type (TYPE OF COLUMN),
// and gets the values in the row's own types, exactly as the one-row UPDATE
// does: what is stored is the same. It runs the rows' UPDATEs in order and
// returns how many it ran; it ends early at a row the UPDATE did not find,
// with the rows before it done. A row the server refuses fails the block
// whole, which then changes nothing. The block names each row in a context
// variable of the transaction before its UPDATE (such variables outlive the
// statement's undo), so the refused row is known: the rows before it are
// posted again one at a time, and the refused row is tried alone too, so that
// it meets its refusal with its own message; except a row that met another
// transaction's lock. That row has waited once already, and alone it could
// wait again, or write over what the other transaction committed meanwhile
// (its value was worked out from the row as read before), so its fate stays
// the block's: it is left in edit, refused with the block's error.

namespace {

std::atomic<Batching> batchingMode{Batching::Auto};
std::atomic<int> rowsPerTripSetting{0};
std::atomic<int64_t> rowsSentTogether{0};

const QString blockRowVariable = QStringLiteral("QUARVO_BLOCK_ROW");

// A block holds two contexts a row, and a statement at most 256, so 128 rows
// is the most a block over a table takes. On loopback the time per row
// stops falling at about 32 rows a round trip; over a network, where a round
// trip costs far more, the most pays.
constexpr size_t kRowsPerTrip = 128;
// The input message of one round trip, and its parameters.
constexpr size_t kMaxMessageBytes = 60 * 1024;
constexpr size_t kMaxParameters = 4096;

ColumnInfo countParameter() {
    ColumnInfo c;
    c.type = SQL_LONG;
    c.length = sizeof(int32_t);
    return c;
}

ColumnInfo serialParameter() {
    ColumnInfo c;
    c.type = SQL_INT64;
    c.length = sizeof(int64_t);
    return c;
}

// Lock conflicts, update conflicts met after a wait, lock time-outs.
bool metAnotherTransaction(const DbError& e) {
    const long code = e.gdsCode();
    return code == isc_deadlock || code == isc_lock_conflict || code == isc_update_conflict || code == isc_lock_timeout;
}

// The row's own message: the block adds where in it the failure happened.
QString withoutBlockPlace(const QString& message) {
    static const QRegularExpression place(QStringLiteral("\\n-?At block line: \\d+, col: \\d+(?=\\n|$)"));
    return QString(message).remove(place);
}

}  // namespace

PostBatch::PostBatch(Table& table) : table_(table) {
    if (table.active() && !table.queue_ && table.connection().batches(batchingMode))
        table.queue_ = std::make_unique<Table::EditQueue>();
}

PostBatch::~PostBatch() { table_.queue_.reset(); }

void PostBatch::flush() {
    if (table_.queue_) table_.flushEdits();
}

void PostBatch::setBatching(Batching mode) { batchingMode = mode; }

void PostBatch::setRowsPerTrip(int rows) { rowsPerTripSetting = std::max(rows, 0); }

int64_t PostBatch::rowsSentSeveralToATrip() { return rowsSentTogether; }

size_t Table::rowsPerTrip(const std::vector<int>& columns) const {
    const int setting = rowsPerTripSetting;
    size_t rows = setting > 0 ? size_t(setting) : kRowsPerTrip;
    size_t bytes = 0;
    const std::vector<const ColumnInfo*> params = updateParameters(columns);
    size_t count = params.size();
    for (const ColumnInfo* c : params) {
        if (c->type == SQL_BLOB || c->type == SQL_ARRAY) return 0;  // ids of the transaction: posted alone
        bytes += valueSize(*c) + sizeof(int16_t) + 8;               // and alignment
    }
    if (journalsUpdates()) {  // the old values go too, to be checked
        for (int c : columns) {
            bytes += valueSize(column(unsigned(c))) + sizeof(int16_t) + 8;
            ++count;
        }
        // and, without a key, the whole row as it will be, which names it
        if (usesDbKey_)
            for (int c : storedColumns()) {
                if (column(unsigned(c)).type == SQL_BLOB) return 0;  // its contents are not in the row
                bytes += valueSize(column(unsigned(c))) + sizeof(int16_t) + 8;
                ++count;
            }
    }
    while (rows > 1 && (rows * bytes + 8 > kMaxMessageBytes || rows * count + 1 > kMaxParameters)) rows /= 2;
    if (statements_->blockColumns == columns) rows = std::min(rows, statements_->blockLimit);
    return rows;
}

bool Table::queueEdit(bool inserting) {
    if (!queue_ || queue_->replaying) return false;
    EditQueue& q = *queue_;
    std::vector<int> columns;
    for (int i = 0; i < fieldCount(); ++i)
        if (written_[size_t(i)]) columns.push_back(i);
    const uint64_t serial = conn_.transactionSerial();
    const bool fits = !inserting && pendingBlobs_.empty() && !columns.empty() && !locatorColumns_.empty() &&
                      rowsPerTrip(columns) >= 2;
    if (!q.rows.empty() && (!fits || columns != q.columns || serial != q.serial))
        flushEdits();  // the rows queued go first
    if (!fits) return false;
    if (q.rows.empty()) {
        q.columns = columns;
        q.written = written_;
        q.serial = serial;
        q.limit = rowsPerTrip(columns);
    }
    q.rows.push_back({current_, std::move(editBuffer_)});
    editBuffer_.clear();
    pendingBlobs_.clear();
    state_ = DataSetState::Browse;
    if (q.rows.size() >= q.limit) flushEdits();
    return true;
}

// Sends the queued rows. The row being edited meanwhile (the one whose post
// sends them, or the one a walk was refused at) waits aside, and is current
// and in edit again once they are posted; a refused queued row takes its
// place instead.
void Table::flushEdits() {
    EditQueue& q = *queue_;
    if (q.rows.empty()) return;
    const int64_t was = current_;
    const bool wasEof = eof_, wasBof = bof_;
    const DataSetState state = state_;
    std::vector<uint8_t> edited = std::move(editBuffer_);
    std::vector<bool> written = written_;
    std::map<int, QByteArray> blobs = std::move(pendingBlobs_);
    try {
        size_t next = 0;
        while (next < q.rows.size()) {
            const size_t rows = std::min(q.limit, q.rows.size() - next);
            size_t sent = 0;
            if (rows >= 2 && q.serial == conn_.transactionSerial()) {
                bool refused = false;
                int64_t serial = 0;
                try {
                    Block* b = block(q, rows);
                    refused = !b;
                    serial = int64_t(++blockSerial_) << 16;  // room for the most rows a block may take
                    if (b) sent = sendBlock(q, *b, serial, next, rows);
                } catch (const DbError& e) {
                    // The block changed nothing.
                    const std::optional<size_t> at = blockRowFailed(serial, rows);
                    if (at && metAnotherTransaction(e)) {
                        for (size_t i = next; i < next + *at; ++i) postAlone(q, i);
                        editQueued(q, next + *at);
                        throw DbError(withoutBlockPlace(e.message()), e.sqlState(), e.gdsCode());
                    }
                }
                if (refused) continue;  // fewer rows to a round trip now, or one
            }
            if (sent > 0 && journalsUpdates()) tellBatchRows(q, next, sent);
            for (size_t i = next; i < next + sent; ++i)
                keepPostedEdit(q.rows[i].index, cache_->writableRow(q.rows[i].index), q.rows[i].edited.data());
            for (size_t i = next + sent; i < next + rows; ++i) postAlone(q, i);
            next += rows;
        }
    } catch (...) {
        q.rows.clear();
        throw;
    }
    q.rows.clear();
    if (current_ != was) setCurrent(was);
    eof_ = wasEof;
    bof_ = wasBof;
    editBuffer_ = std::move(edited);
    written_ = std::move(written);
    pendingBlobs_ = std::move(blobs);
    state_ = state;
}

// The queued row current and in edit, as before its post().
void Table::editQueued(EditQueue& q, size_t index) {
    EditQueue::Row& r = q.rows[index];
    editBuffer_ = std::move(r.edited);
    written_ = q.written;
    pendingBlobs_.clear();
    state_ = DataSetState::Edit;
    eof_ = false;
    bof_ = r.index == 0;
    setCurrent(r.index);
}

// Which of the `rows` rows of the block numbered `serial` the server refused,
// read from the variable the block sets before each row; none when the block
// failed before its first row or the variable cannot be read.
std::optional<size_t> Table::blockRowFailed(int64_t serial, size_t rows) {
    if (serial == 0) return std::nullopt;
    try {
        Query q(conn_);
        q.setSql(QStringLiteral("SELECT CAST(RDB$GET_CONTEXT('USER_TRANSACTION', %1) AS BIGINT) FROM RDB$DATABASE")
                     .arg(stringLiteral(blockRowVariable)));
        q.open();
        const int64_t named = q.field(0).isNull() ? -1 : q.field(0).asLargeInt();
        q.close();
        if (named >= serial && named < serial + int64_t(rows)) return size_t(named - serial);
    } catch (const DbError&) {
        // The rows go alone, which finds the refused one too.
    }
    return std::nullopt;
}

// The queued row posted as post() posts a row alone: current and in edit, so
// that a refusal leaves it so.
void Table::postAlone(EditQueue& q, size_t index) {
    editQueued(q, index);
    q.replaying = true;
    try {
        post();
    } catch (...) {
        q.replaying = false;
        throw;
    }
    q.replaying = false;
}

// The block for `rows` rows (it takes up to the next power of two, so that a
// walk prepares few). Null when the server would not prepare it: from then
// on, the rows to a round trip are halved, or, at two, every row goes alone. A block holds
// two contexts a row, of at most 256, so a view over several tables, say,
// may need fewer rows than a table.
Table::Block* Table::block(EditQueue& q, size_t rows) {
    unsigned width = 2;
    while (width < rows) width *= 2;
    width = unsigned(std::min<size_t>(width, q.limit));
    Statements& ss = *statements_;
    const bool journaled = journalsUpdates();
    if (ss.blockColumns != q.columns || ss.blocksJournaled != journaled) {
        ss.blocks.clear();
        ss.blockColumns = q.columns;
        ss.blocksJournaled = journaled;
        ss.blockLimit = SIZE_MAX;
    }
    auto found = ss.blocks.find(width);
    if (found != ss.blocks.end()) return &found->second;

    static const ColumnInfo count = countParameter();
    static const ColumnInfo serial = serialParameter();
    const std::vector<const ColumnInfo*> row = updateParameters(q.columns);
    std::vector<const ColumnInfo*> params{&count, &serial};
    QStringList declared{QStringLiteral("N INTEGER = ?"), QStringLiteral("S BIGINT = ?")};
    // Journaled, each row's UPDATE returns the values the row had and has,
    // and the block fails whole when they are not those the journal will be
    // told (the row as cached, and the values sent): another attachment
    // changed the row since it was read, or a trigger changed what was
    // stored. The rows then go alone, each telling its own. A table without
    // a key also checks the whole row it leaves, which names the row in the
    // journal.
    const std::vector<int> whole = journaled && usesDbKey_ ? storedColumns() : std::vector<int>();
    QString locals;
    QStringList olds, news, intos;
    if (journaled)
        for (size_t j = 0; j < q.columns.size(); ++j) {
            const QString type = QStringLiteral("TYPE OF COLUMN %1.%2").arg(openedName(), quoteIdentifier(row[j]->field));
            locals += QStringLiteral("DECLARE QO%1 %2;\nDECLARE QN%1 %2;\n").arg(j).arg(type);
            olds << "OLD." + quoteIdentifier(row[j]->field);
            news << "NEW." + quoteIdentifier(row[j]->field);
            intos << QStringLiteral(":QO%1").arg(j);
        }
    for (qsizetype j = 0; j < news.size(); ++j) intos << QStringLiteral(":QN%1").arg(j);
    for (size_t k = 0; k < whole.size(); ++k) {
        const QString& field = column(unsigned(whole[k])).field;
        locals += QStringLiteral("DECLARE QW%1 TYPE OF COLUMN %2.%3;\n").arg(k).arg(openedName(), quoteIdentifier(field));
        news << "NEW." + quoteIdentifier(field);
        intos << QStringLiteral(":QW%1").arg(k);
    }
    QString body;
    for (unsigned i = 0; i < width; ++i) {
        QStringList marks;
        for (size_t j = 0; j < row.size(); ++j) {
            const QString name = QStringLiteral("P%1_%2").arg(i).arg(j);
            const QString type = usesDbKey_ && j >= q.columns.size()
                                     ? QStringLiteral("CHAR(%1) CHARACTER SET OCTETS").arg(row[j]->length)
                                     : QStringLiteral("TYPE OF COLUMN %1.%2").arg(openedName(), quoteIdentifier(row[j]->field));
            declared << name + " " + type + " = ?";
            marks << ":" + name;
            params.push_back(row[j]);
        }
        QString update = updateText(q.columns, marks);
        QString check;
        if (journaled) {
            update += QStringLiteral(" RETURNING %1 INTO %2").arg((olds + news).join(", "), intos.join(", "));
            QStringList differ;
            for (size_t j = 0; j < q.columns.size(); ++j) {
                const QString name = QStringLiteral("O%1_%2").arg(i).arg(j);
                declared << name + " TYPE OF COLUMN " + openedName() + "." + quoteIdentifier(row[j]->field) + " = ?";
                params.push_back(row[j]);
                differ << QStringLiteral("QO%1 IS DISTINCT FROM :%2 OR QN%1 IS DISTINCT FROM :P%3_%1").arg(j).arg(name).arg(i);
            }
            for (size_t k = 0; k < whole.size(); ++k) {
                const ColumnInfo& c = column(unsigned(whole[k]));
                const QString name = QStringLiteral("W%1_%2").arg(i).arg(k);
                declared << name + " TYPE OF COLUMN " + openedName() + "." + quoteIdentifier(c.field) + " = ?";
                params.push_back(&c);
                differ << QStringLiteral("QW%1 IS DISTINCT FROM :%2").arg(k).arg(name);
            }
            check = QStringLiteral("    IF (%1) THEN X = CAST('QUARVO_STALE_ROW' AS INTEGER);\n").arg(differ.join(" OR "));
        }
        body += QStringLiteral("  IF (R < N) THEN BEGIN\n    X = RDB$SET_CONTEXT('USER_TRANSACTION', %2, S + R);\n    %1;\n    IF (ROW_COUNT = 0) THEN BEGIN SUSPEND; EXIT; END\n%3    R = R + 1;\n  END\n")
                    .arg(update, stringLiteral(blockRowVariable), check);
    }
    detail::Session& s = session();
    const QByteArray sql = s.sql(QStringLiteral("EXECUTE BLOCK (%1)\nRETURNS (R INTEGER)\nAS\nDECLARE X INTEGER;\n%3BEGIN\n  R = 0;\n%2  SUSPEND;\nEND")
                                     .arg(declared.join(", "), body, locals));
    Status st;
    Block b;
    b.width = width;
    b.input = metadataLike(st, params);
    try {
        b.stmt.reset(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, 0));
    } catch (const DbError&) {
        ss.blockLimit = q.limit = width / 2;
        return nullptr;
    }
    b.output.reset(b.stmt->getOutputMetadata(&st));
    return &(ss.blocks[width] = std::move(b));
}

// Returns how many of the `rows` queued rows from `first` on the server has updated.
size_t Table::sendBlock(EditQueue& q, Block& b, int64_t serial, size_t first, size_t rows) {
    if (journal_) journal_->beforeWrite(storedName());
    const unsigned width = b.width;
    detail::Session& s = session();
    Status st;
    IMessageMetadata* in = b.input.get();
    std::vector<uint8_t> msg(in->getMessageLength(&st), 0);
    const int32_t count = int32_t(rows);
    std::memcpy(msg.data() + in->getOffset(&st, 0), &count, sizeof count);
    std::memcpy(msg.data() + in->getOffset(&st, 1), &serial, sizeof serial);
    const bool journaled = statements_->blocksJournaled;
    const std::vector<int> whole = journaled && usesDbKey_ ? storedColumns() : std::vector<int>();
    const unsigned perRow = unsigned(q.columns.size() * (journaled ? 2 : 1) + locatorColumns_.size() + whole.size());
    const int16_t null = -1;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned param = 2 + i * perRow;
        if (i < rows) {
            const EditQueue::Row& r = q.rows[first + i];
            fillUpdateParameters(st, in, param, msg.data(), q.columns, cache_->row(r.index), r.edited.data());
            if (journaled) {
                unsigned old = param + unsigned(q.columns.size() + locatorColumns_.size());
                for (int c : q.columns) copyValue(st, in, old++, msg.data(), column(unsigned(c)), cache_->row(r.index));
                for (int c : whole) copyValue(st, in, old++, msg.data(), column(unsigned(c)), r.edited.data());
            }
        } else {
            for (unsigned j = 0; j < perRow; ++j) std::memcpy(msg.data() + in->getNullOffset(&st, param + j), &null, sizeof null);
        }
    }
    std::vector<uint8_t> out(b.output->getMessageLength(&st));
    ITransaction* tra = s.tra();
    s.transaction.markChanged();
    b.stmt->execute(&st, tra, in, msg.data(), b.output.get(), out.data());
    int32_t done = 0;
    std::memcpy(&done, out.data() + b.output->getOffset(&st, 0), sizeof done);
    done = std::clamp<int32_t>(done, 0, count);
    rowsSentTogether += done;
    return size_t(done);
}

// Rows a block updated: the block checked that the row held the cached
// values and now holds those sent (without a key, the whole edited row), so
// those are what changed.
void Table::tellBatchRows(const EditQueue& q, size_t first, size_t rows) {
    const std::vector<int> names = usesDbKey_ ? storedColumns() : locatorColumns_;
    std::vector<RawColumn> key, changed;
    for (int k : names) key.push_back(rawColumn(k));
    for (int c : q.columns) changed.push_back(rawColumn(c));
    const QString table = storedName();
    RawRow row;
    for (size_t i = first; i < first + rows; ++i) {
        const EditQueue::Row& r = q.rows[i];
        const uint8_t* was = cache_->row(r.index);
        row.clear();
        for (int k : names) row.push_back(rawValueOf(k, r.edited.data()));
        for (int c : q.columns) row.push_back(rawValueOf(c, was));
        for (int c : q.columns) row.push_back(rawValueOf(c, r.edited.data()));
        journal_->updated(table, key, changed, row, usesDbKey_);
    }
}

void Table::insertRow(const std::vector<int>& columns, uint8_t* edited) {
    detail::Session& s = session();
    Status st;
    Statements::Prepared& p = statements_->insert;
    if (!p.stmt || p.columns != columns) {
        QStringList names, marks;
        std::vector<const ColumnInfo*> params;
        for (int c : columns) {
            names << quoteIdentifier(column(unsigned(c)).field);
            marks << "?";
            params.push_back(&column(unsigned(c)));
        }
        QString values = columns.empty() ? QStringLiteral("DEFAULT VALUES")
                                         : QStringLiteral("(%1) VALUES (%2)").arg(names.join(", "), marks.join(", "));
        // The whole row comes back: what the server stored (generators,
        // triggers, defaults) and its locator.
        QByteArray sql = s.sql(QStringLiteral("INSERT INTO %1 %2 RETURNING %3")
                                   .arg(openedName(), values, returningList()));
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
    if (journal_) journal_->beforeWrite(storedName());
    p.stmt->execute(&st, s.tra(), p.input.get(), p.input ? in.data() : nullptr, p.output.get(), out.data());
    readBack(st, p.output.get(), out.data(), edited);
    if (journal_) {
        std::vector<RawColumn> key;
        RawRow values;
        if (!usesDbKey_)
            for (int k : locatorColumns_) {
                key.push_back(rawColumn(k));
                values.push_back(rawValueOf(k, edited));
            }
        journal_->inserted(storedName(), key, values);
    }
}

}  // namespace quarvo::db
