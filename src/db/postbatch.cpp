#include "db/postbatch.h"
#include "db/query.h"

#include "db/tableimpl.h"

#include "db/rawmessage.h"
#include "db/rowjournal.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <QRegularExpression>

namespace quarvo::db {

using namespace fb;
using namespace detail;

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

}  // namespace quarvo::db
