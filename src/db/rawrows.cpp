/*
 * Moves values between Firebird message buffers and RawRow values, byte for byte, for reading a
 * result and for running a statement with parameters. Column descriptions give each value's type
 * and length, and Slot gives the offsets of its bytes and null flag in the message. On the way out
 * fillRow() builds the parameter message, storing BLOB contents as new BLOBs; on the way in
 * readRow() copies a fetched message and reads the BLOBs behind its ids. Both statement classes
 * keep a raw pointer to the session, which must outlive their use.
 */
#include "db/rawrows.h"

#include "db/fb.h"
#include "db/rawmessage.h"
#include "db/session.h"

#include <cstring>

namespace quarvo::db {

using namespace fb;

namespace detail {

QByteArray readBlobBytes(Status& st, Session& s, const uint8_t* idBytes) {
    ISC_QUAD id;
    std::memcpy(&id, idBytes, sizeof id);
    Ref<IBlob> blob(s.att()->openBlob(&st, s.tra(), &id, 0, nullptr));
    QByteArray out;
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        int r = blob->getSegment(&st, sizeof buf, buf, &got);
        // RESULT_SEGMENT means the segment was longer than the buffer and its rest comes with the
        // next call, so those bytes count too; another result ends the loop.
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
            out.append(buf, qsizetype(got));
        else
            break;
    }
    // A successful close() frees the interface itself, so take() then empties the Ref to avoid a
    // second release. If close() throws, the Ref still owns the blob.
    blob->close(&st);
    blob.take();
    return out;
}

ISC_QUAD writeBlobBytes(Status& st, Session& s, const QByteArray& bytes) {
    ISC_QUAD id{};
    Ref<IBlob> blob(s.att()->createBlob(&st, s.tra(), &id, 0, nullptr));
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A segment's length must fit 16 bits, so longer contents are split: 100000 bytes go as
        // 65535 and 34465. Empty contents write no segment but still yield a valid BLOB id,
        // distinct from null.
        const unsigned chunk = unsigned(std::min<qsizetype>(left, 65535));
        blob->putSegment(&st, chunk, p);
        p += chunk;
        left -= chunk;
    }
    blob->close(&st);
    blob.take();
    return id;
}

}  // namespace detail

namespace {

using detail::readBlobBytes;
using detail::writeBlobBytes;

// Where a column's value and its 16-bit null flag start, in bytes from the beginning of the
// message.
struct Slot {
    unsigned offset = 0, nullOffset = 0;
};

// Fills `places` in step with the returned columns: entry i of both describes column i. The name
// is the alias, or the field name when the alias is empty.
std::vector<RawColumn> describe(Status& st, IMessageMetadata* meta, const TextCodec& names, std::vector<Slot>& places) {
    const unsigned n = meta->getCount(&st);
    std::vector<RawColumn> cols = detail::rawColumns(st, meta, 0, n, {});
    places.assign(n, {});
    for (unsigned i = 0; i < n; ++i) {
        const char* alias = meta->getAlias(&st, i);
        cols[i].name = names.decode(QByteArray(alias && *alias ? alias : meta->getField(&st, i)));
        places[i] = {meta->getOffset(&st, i), meta->getNullOffset(&st, i)};
    }
    return cols;
}

// Builds the layout of a parameter message from column types, so that values are sent with the
// types they came with.
Ref<IMessageMetadata> metadataOf(Status& st, const std::vector<RawColumn>& cols) {
    Ref<IMetadataBuilder> b(master()->getMetadataBuilder(&st, unsigned(cols.size())));
    for (unsigned i = 0; i < cols.size(); ++i) {
        const RawColumn& c = cols[i];
        // The low bit marks the column nullable; without it the null flag that fillRow() writes
        // would not count.
        b->setType(&st, i, c.type | 1);
        b->setSubType(&st, i, int(c.subType));
        // The message holds a BLOB's 8-byte id, whatever length the column carries.
        b->setLength(&st, i, c.type == SQL_BLOB ? 8 : c.length);
        b->setScale(&st, i, c.scale);
        b->setCharSet(&st, i, c.charSet);
    }
    return Ref<IMessageMetadata>(b->getMetadata(&st));
}

// Copies the bytes into the value's own buffer, which keeps its room from
// row to row: no allocation per value once the first rows are read.
void setBytes(RawValue& v, const uint8_t* p, size_t n) {
    v.bytes.resize(qsizetype(n));
    if (n) std::memcpy(v.bytes.data(), p, n);
}

// Columns `first`.. `first + count - 1` of the message into `row`.
void readRow(Status& st, detail::Session& s, const std::vector<RawColumn>& cols, const std::vector<Slot>& places,
             const uint8_t* msg, RawRow& row, size_t first, size_t count) {
    row.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const size_t i = first + k;
        const RawColumn& c = cols[i];
        const uint8_t* p = msg + places[i].offset;
        int16_t flag;
        // Copied out rather than read through a cast pointer, as the buffer is plain bytes; the
        // lengths and ids below are handled the same way.
        std::memcpy(&flag, msg + places[i].nullOffset, sizeof flag);
        RawValue& v = row[k];
        v.null = flag != 0;
        if (v.null) {
            v.bytes.clear();
        } else if (c.type == SQL_BLOB) {
            v.bytes = readBlobBytes(st, s, p);
        } else if (c.type == SQL_VARYING) {
            uint16_t len;
            std::memcpy(&len, p, sizeof len);
            // A VARCHAR is a 2-byte length followed by room for c.length bytes. Only the used part
            // is kept: with length 3 in a VARCHAR(10) of single bytes, `bytes` gets 3 bytes. The
            // bound keeps the copy inside the column.
            setBytes(v, p + 2, std::min<unsigned>(len, c.length));
        } else {
            setBytes(v, p, c.length);
        }
    }
}

void readRow(Status& st, detail::Session& s, const std::vector<RawColumn>& cols, const std::vector<Slot>& places,
             const uint8_t* msg, RawRow& row) {
    readRow(st, s, cols, places, msg, row, 0, cols.size());
}

// Writes one row of parameters into `msg`, which must already have the length `meta` asks for.
// Each non-null BLOB value creates a new BLOB in the session's transaction, even if the statement
// fails afterwards.
void fillRow(Status& st, detail::Session& s, IMessageMetadata* meta, const std::vector<RawColumn>& cols,
             const RawRow& row, std::vector<uint8_t>& msg) {
    if (row.size() != cols.size()) throw DbError(QStringLiteral("Número de valores diferente do de parâmetros."));
    // The buffer is reused from run to run: clearing it keeps bytes of the previous row from
    // showing behind a shorter value.
    std::fill(msg.begin(), msg.end(), 0);
    for (unsigned i = 0; i < cols.size(); ++i) {
        const RawColumn& c = cols[i];
        const RawValue& v = row[i];
        uint8_t* p = msg.data() + meta->getOffset(&st, i);
        const int16_t nullFlag = v.null ? -1 : 0;
        std::memcpy(msg.data() + meta->getNullOffset(&st, i), &nullFlag, sizeof nullFlag);
        if (v.null) continue;
        if (c.type == SQL_VARYING) {
            // Contents beyond the column's length are cut: 12 bytes for a length of 10 are sent as
            // 10, and the stored length says 10 too.
            const uint16_t len = uint16_t(std::min<qsizetype>(v.bytes.size(), c.length));
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + 2, v.bytes.constData(), len);
        } else if (c.type == SQL_BLOB) {
            const ISC_QUAD id = writeBlobBytes(st, s, v.bytes);
            std::memcpy(p, &id, sizeof id);
        } else {
            std::memcpy(p, v.bytes.constData(), std::min<size_t>(size_t(v.bytes.size()), c.length));
        }
    }
}

// The statement prepared in the connection's transaction, opening the
// connection first when it is closed.
Ref<IStatement> prepareOn(Connection& connection, const QString& sql) {
    if (!connection.connected()) connection.open();
    detail::Session& s = connection.session();
    Status st;
    // The encoded text stays in a local so that the pointer given to prepare() is valid during the
    // call. The 3 after it is the SQL dialect.
    const QByteArray text = s.sql(sql);
    return Ref<IStatement>(s.att()->prepare(&st, s.tra(), unsigned(text.size()), text.constData(), 3, 0));
}

}  // namespace

// `rs` is declared after `stmt`, so it is destroyed first: the cursor goes before the statement it
// came from.
struct RowStream::Impl {
    detail::Session* s = nullptr;
    Status st;  // one for every fetch: a status costs an allocation
    Ref<IStatement> stmt;
    Ref<IResultSet> rs;
    Ref<IMessageMetadata> out;
    std::vector<Slot> places;
    std::vector<uint8_t> msg;
};

// When `paramTypes` is empty, `params` is not looked at and the cursor opens without an input
// message. Otherwise both need the same number of entries, or fillRow() throws.
RowStream::RowStream(Connection& connection, const QString& sql, const std::vector<RawColumn>& paramTypes,
                     const RawRow& params)
    : d_(std::make_unique<Impl>()) {
    d_->stmt = prepareOn(connection, sql);
    detail::Session& s = connection.session();
    d_->s = &s;
    Status st;
    d_->out.reset(d_->stmt->getOutputMetadata(&st));
    columns_ = describe(st, d_->out.get(), s.names, d_->places);
    d_->msg.resize(d_->out->getMessageLength(&st));
    Ref<IMessageMetadata> in;
    std::vector<uint8_t> inMsg;
    if (!paramTypes.empty()) {
        in = metadataOf(st, paramTypes);
        inMsg.resize(in->getMessageLength(&st));
        fillRow(st, s, in.get(), paramTypes, params, inMsg);
    }
    // A selectable block may change data: the transaction holds changes from here.
    s.transaction.markChanged();
    d_->rs.reset(d_->stmt->openCursor(&st, s.tra(), in.get(), inMsg.empty() ? nullptr : inMsg.data(),
                                      d_->out.get(), 0));
}

// A destructor must not throw, so a failure to close is swallowed; the Ref then still holds the
// cursor and lets it go with the Impl.
RowStream::~RowStream() {
    if (d_ && d_->rs) {
        Status st;
        try {
            d_->rs->close(&st);
            d_->rs.take();
        } catch (...) {
        }
    }
}

bool RowStream::next(RawRow& row) {
    if (!fetch()) return false;
    values(0, columns_.size(), row);
    return true;
}

// Overwrites the single message buffer, so values() sees the latest row. At the end the cursor is
// closed and emptied, which makes further calls return false without reaching the server.
bool RowStream::fetch() {
    if (!d_->rs) return false;
    Status& st = d_->st;
    st.init();
    if (d_->rs->fetchNext(&st, d_->msg.data()) != IStatus::RESULT_OK) {
        d_->rs->close(&st);
        d_->rs.take();
        return false;
    }
    return true;
}

// Valid after a fetch() that returned true. BLOBs are read here and not in fetch(), so a caller
// that leaves out a BLOB column saves reading its contents. With `first` 2 and `count` 3, columns
// 2 to 4 land in row[0] to row[2].
void RowStream::values(size_t first, size_t count, RawRow& row) {
    Status& st = d_->st;
    st.init();
    readRow(st, *d_->s, columns_, d_->places, d_->msg.data(), row, first, count);
}

// `in` and `inMsg` stay empty for a statement without parameters, `outCols` and `outMsg` for one
// without a result; run() and runOne() turn these into null pointers for the server.
struct RawStatement::Impl {
    detail::Session* s = nullptr;
    Ref<IStatement> stmt;
    Ref<IMessageMetadata> in, out;
    std::vector<RawColumn> paramTypes, outCols;
    std::vector<Slot> outPlaces;
    std::vector<uint8_t> inMsg, outMsg;
};

RawStatement::RawStatement(Connection& connection, const QString& sql, const std::vector<RawColumn>& paramTypes)
    : d_(std::make_unique<Impl>()) {
    d_->stmt = prepareOn(connection, sql);
    detail::Session& s = connection.session();
    d_->s = &s;
    Status st;
    d_->paramTypes = paramTypes;
    if (!paramTypes.empty()) {
        d_->in = metadataOf(st, paramTypes);
        d_->inMsg.resize(d_->in->getMessageLength(&st));
    }
    d_->out.reset(d_->stmt->getOutputMetadata(&st));
    if (d_->out->getCount(&st) > 0) {
        d_->outCols = describe(st, d_->out.get(), s.names, d_->outPlaces);
        d_->outMsg.resize(d_->out->getMessageLength(&st));
    }
}

RawStatement::~RawStatement() = default;

// Picks the path by the statement's type: a select gets a cursor and its rows are counted, others
// are executed in one call that yields at most one output row, as INSERT ... RETURNING does.
int64_t RawStatement::run(const RawRow& params, const std::function<void(const RawRow&)>& each) {
    detail::Session& s = *d_->s;
    Status st;
    if (d_->in) fillRow(st, s, d_->in.get(), d_->paramTypes, params, d_->inMsg);
    // Marked before running, so the mark is there even if the statement fails or `each` throws
    // halfway.
    s.transaction.markChanged();
    void* in = d_->inMsg.empty() ? nullptr : d_->inMsg.data();
    const unsigned kind = d_->stmt->getType(&st);
    if (kind == isc_info_sql_stmt_select || kind == isc_info_sql_stmt_select_for_upd) {
        Ref<IResultSet> rs(d_->stmt->openCursor(&st, s.tra(), d_->in.get(), in, d_->out.get(), 0));
        int64_t rows = 0;
        // One row serves the whole loop: `each` gets a reference that the next fetch overwrites,
        // so it must copy what it keeps. Without `each`, rows are counted but their values, BLOBs
        // included, are not read.
        RawRow row;
        while (rs->fetchNext(&st, d_->outMsg.data()) == IStatus::RESULT_OK) {
            ++rows;
            if (each) {
                readRow(st, s, d_->outCols, d_->outPlaces, d_->outMsg.data(), row);
                each(row);
            }
        }
        rs->close(&st);
        rs.take();
        return rows;
    }
    d_->stmt->execute(&st, s.tra(), d_->in.get(), in, d_->outCols.empty() ? nullptr : d_->out.get(),
                      d_->outMsg.empty() ? nullptr : d_->outMsg.data());
    if (each && !d_->outCols.empty()) {
        RawRow row;
        readRow(st, s, d_->outCols, d_->outPlaces, d_->outMsg.data(), row);
        each(row);
    }
    return int64_t(d_->stmt->getAffectedRecords(&st));
}

// Executes directly whatever the statement's type, where run() would open a cursor for a select.
// `result` is resized to the number of output columns, and its buffers are reused across calls.
void RawStatement::runOne(const RawRow& params, RawRow& result) {
    detail::Session& s = *d_->s;
    Status st;
    if (d_->in) fillRow(st, s, d_->in.get(), d_->paramTypes, params, d_->inMsg);
    s.transaction.markChanged();
    d_->stmt->execute(&st, s.tra(), d_->in.get(), d_->inMsg.empty() ? nullptr : d_->inMsg.data(),
                      d_->outCols.empty() ? nullptr : d_->out.get(), d_->outMsg.empty() ? nullptr : d_->outMsg.data());
    readRow(st, s, d_->outCols, d_->outPlaces, d_->outMsg.data(), result);
}

// Prepares afresh at each call; for a statement repeated many times a RawStatement kept by the
// caller saves that.
int64_t executeCounting(Connection& connection, const QString& sql) {
    RawStatement stmt(connection, sql, {});
    return stmt.run({});
}

}  // namespace quarvo::db

namespace quarvo::db::detail {

// `names` counts from the first column taken, not from the message's start: with `first` 3 and
// `count` 2, columns 3 and 4 get names[0] and names[1]. A missing name is left empty, which
// describe() relies on when it passes none.
std::vector<RawColumn> rawColumns(fb::Status& st, Firebird::IMessageMetadata* meta, unsigned first, unsigned count,
                                  const QStringList& names) {
    std::vector<RawColumn> cols(count);
    for (unsigned i = 0; i < count; ++i) {
        RawColumn& c = cols[i];
        c.name = names.value(qsizetype(i));
        c.type = fb::baseType(meta->getType(&st, first + i));
        c.subType = unsigned(meta->getSubType(&st, first + i));
        c.length = meta->getLength(&st, first + i);
        c.charSet = meta->getCharSet(&st, first + i);
        c.scale = meta->getScale(&st, first + i);
    }
    return cols;
}

// Copies the bytes, so the value stays good after the message buffer is reused. A null value
// returns with empty bytes, whatever the message holds in its place.
RawValue rawValue(unsigned type, unsigned length, const uint8_t* p, const uint8_t* nullFlag) {
    RawValue v;
    int16_t flag;
    std::memcpy(&flag, nullFlag, sizeof flag);
    v.null = flag != 0;
    if (v.null) return v;
    if (type == SQL_VARYING) {
        uint16_t len;
        std::memcpy(&len, p, sizeof len);
        v.bytes = QByteArray(reinterpret_cast<const char*>(p + 2), std::min<unsigned>(len, length));
    } else {
        v.bytes = QByteArray(reinterpret_cast<const char*>(p), qsizetype(length));
    }
    return v;
}

void appendRawValues(fb::Status& st, Session& s, Firebird::IMessageMetadata* meta, const uint8_t* msg,
                     unsigned first, unsigned count, RawRow& row) {
    for (unsigned i = first; i < first + count; ++i) {
        const unsigned type = fb::baseType(meta->getType(&st, i));
        const uint8_t* p = msg + meta->getOffset(&st, i);
        const uint8_t* n = msg + meta->getNullOffset(&st, i);
        if (type == SQL_BLOB) {
            // The type and zero length here copy no bytes: the call serves to read the null flag.
            // The contents then replace the empty bytes, and a null BLOB is not opened.
            RawValue v = rawValue(SQL_LONG, 0, p, n);
            if (!v.null) v.bytes = readBlobBytes(st, s, p);
            row.push_back(std::move(v));
        } else {
            // Rows already in `row` stay, so several column ranges can be gathered into one row by
            // successive calls.
            row.push_back(rawValue(type, meta->getLength(&st, i), p, n));
        }
    }
}

}  // namespace quarvo::db::detail
