#include "db/dataset.h"
#include "db/field.h"

#include "db/rawmessage.h"

#include "db/datasetimpl.h"
#include "db/rowcache.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <QStringList>

#include <algorithm>

#include <cstring>

namespace quarvo::db {

using namespace fb;

// Closes the server cursor. A cursor that fails to close is still released,
// so the handle never outlives the data set's hold on it.
void closeResultSet(Ref<IResultSet>& rs) noexcept {
    Status st;
    try {
        rs->close(&st);
        rs.take();  // close() has released it
    } catch (const DbError&) {
        rs.reset();
    }
}

DataSet::DataSet(Connection& connection) : conn_(connection) { conn_.registerDataSet(this); }

DataSet::~DataSet() {
    closeCursor();
    conn_.unregisterDataSet(this);
}

detail::Session& DataSet::session() {
    // A data set used while the connection is closed opens it with the
    // database string the connection holds.
    if (!conn_.connected()) conn_.open();
    return conn_.session();
}

void DataSet::requireActive() const {
    if (!active()) throw DbError(msg::dataSetClosed);
}

void DataSet::openStatement(IStatement* statement, int hiddenColumns) {
    Ref<IStatement> stmt(statement);
    detail::Session& s = session();
    Status st;
    auto cur = std::make_unique<Cursor>();
    cur->meta.reset(stmt->getOutputMetadata(&st));
    unsigned count = cur->meta->getCount(&st);
    if (count == 0) throw DbError(msg::noResultSet);
    cur->columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        cur->columns.push_back(describeColumn(st, cur->meta.get(), i, s.names));
        ColumnInfo& c = cur->columns.back();
        if (const BoundType b = boundTypeOf(c.type, c.charSet, c.length); s.binds(b)) c.bound = b;
    }
    applyDeclarations(cur->columns);
    cur->messageSize = cur->meta->getMessageLength(&st);
    cur->rs.reset(stmt->openCursor(&st, s.tra(), nullptr, nullptr, cur->meta.get(), 0));
    cur->stmt = std::move(stmt);

    std::vector<std::unique_ptr<Field>> fields;
    for (unsigned i = 0; i + hiddenColumns < count; ++i) {
        std::unique_ptr<Field> f(new Field(*this, int(i)));
        f->setup(cur->columns[i]);
        fields.push_back(std::move(f));
    }

    // The first row is read before the swap: a row the server fails to
    // produce (a filter or computed column that fails) leaves what was shown.
    auto cache = std::make_unique<RowCache>(cur->messageSize);
    bool hasRow = cur->rs->fetchNext(&st, cache->reserve()) == IStatus::RESULT_OK;
    if (hasRow) {
        cache->commit();
    } else {
        closeResultSet(cur->rs);
    }

    // Everything is in place: only now does the data set give up what it showed.
    closeCursor();
    resetRowStates();
    readSerial_ = s.transaction.serial();
    if (s.transaction.changed()) changedFrom_ = 0;
    cache_ = std::move(cache);
    cursor_ = std::move(cur);
    fields_ = std::move(fields);
    text_ = s.text;
    legacy_ = s.legacy;
    legacyDatabase_ = s.legacyDatabase;
    state_ = DataSetState::Browse;
    editBuffer_.clear();
    pendingBlobs_.clear();
    insertPlace_ = -1;
    current_ = hasRow ? 0 : -1;
    eof_ = !hasRow;
    bof_ = true;
    if (observer_) observer_->dataSetReset();
}

// A column of a table declared with the very shape that a bound type takes
// (VARCHAR of that length in OCTETS) is text, not that type; a wide NUMERIC
// gets its scale, which its text alone does not give. The columns of tables
// are checked against their declarations once per attachment. An expression
// has no declaration: its shape is all there is.
void DataSet::applyDeclarations(std::vector<ColumnInfo>& columns) {
    QStringList relations;
    for (const ColumnInfo& c : columns)
        if (c.bound != BoundType::None && !c.relation.isEmpty() && !c.field.isEmpty() && !relations.contains(c.relation))
            relations << c.relation;
    if (relations.isEmpty()) return;
    Catalogue& catalogue = conn_.catalogue();
    catalogue.load(relations);
    for (ColumnInfo& c : columns) {
        if (c.bound == BoundType::None || c.relation.isEmpty() || c.field.isEmpty()) continue;
        const RelationFacts facts = catalogue.relation(c.relation);
        const CatalogueColumn* declared = facts.column(c.field);
        if (!declared) continue;
        if (declared->declaredText()) c.bound = BoundType::None;
        else if (c.bound == BoundType::Int128) c.boundScale = declared->scale;
    }
}

ColumnInfo DataSet::describeColumn(Status& st, IMessageMetadata* meta, unsigned i, const TextCodec& names) {
    ColumnInfo c;
    c.name = names.decode(meta->getAlias(&st, i));
    if (c.name.isEmpty()) c.name = names.decode(meta->getField(&st, i));
    c.type = baseType(meta->getType(&st, i));
    c.subType = unsigned(meta->getSubType(&st, i));
    c.length = meta->getLength(&st, i);
    c.scale = meta->getScale(&st, i);
    c.charSet = meta->getCharSet(&st, i);
    c.offset = meta->getOffset(&st, i);
    c.nullOffset = meta->getNullOffset(&st, i);
    c.relation = names.decode(meta->getRelation(&st, i));
    c.field = names.decode(meta->getField(&st, i));
    return c;
}

void DataSet::close() {
    if (!active()) return;
    closeCursor();
    resetRowStates();
    fields_.clear();
    cache_.reset();
    editBuffer_.clear();
    pendingBlobs_.clear();
    state_ = DataSetState::Inactive;
    current_ = -1;
    eof_ = bof_ = true;
    if (observer_) observer_->dataSetReset();
}

void DataSet::connectionClosing() {
    close();
    dropStatements();
}

void DataSet::resetRowStates() {
    readSerial_ = refreshedSerial_ = 0;
    refreshed_.clear();
    posted_.clear();
    changedFrom_ = -1;
    undoneFrom_ = INT64_MAX;
    undone_.clear();
    removedRows_ = false;
}

void DataSet::transactionEnded(bool committed) {
    if (!committed) {
        if (changedFrom_ >= 0) undoneFrom_ = std::min(undoneFrom_, changedFrom_);
        if (undone_.size() < posted_.size()) undone_.resize(posted_.size());
        for (size_t row = 0; row < posted_.size(); ++row)
            if (posted_[row]) undone_[row] = true;
        // Rows it deleted are back in the database, somewhere among the others.
        if (removedRows_) undoneFrom_ = 0;
    }
    removedRows_ = false;
    posted_.clear();
    changedFrom_ = -1;
}

bool DataSet::holdsUndoneRows() const {
    if (!active()) return false;
    if (undoneFrom_ == 0) return true;
    if (undoneFrom_ < fetchedCount() || (undoneFrom_ != INT64_MAX && holdsServerCursor())) return true;
    return std::find(undone_.begin(), undone_.end(), true) != undone_.end();
}

bool DataSet::rowUndone(int64_t row) const {
    return row >= undoneFrom_ || (size_t(row) < undone_.size() && undone_[size_t(row)]);
}

bool DataSet::rowIdsCurrent(int64_t row) const {
    const uint64_t now = conn_.transactionSerial();
    if (now == 0) return false;
    if (readSerial_ == now) return true;
    return refreshedSerial_ == now && size_t(row) < refreshed_.size() && refreshed_[size_t(row)];
}

void DataSet::markRowIdsCurrent(int64_t row) {
    const uint64_t now = conn_.transactionSerial();
    if (readSerial_ == now) return;
    if (refreshedSerial_ != now) {
        refreshed_.clear();
        refreshedSerial_ = now;
    }
    if (size_t(row) >= refreshed_.size()) refreshed_.resize(size_t(std::max(fetchedCount(), row + 1)));
    refreshed_[size_t(row)] = true;
}

void DataSet::ensureRowIdsCurrent(int64_t row) {
    if (rowUndone(row)) throw DbError(msg::rowUndone);
    session().tra();  // the transaction the values must belong to
    if (rowIdsCurrent(row)) return;
    if (!refreshRowIds(row)) throw DbError(msg::staleRow);
    markRowIdsCurrent(row);
}

// BLOB ids are valid only in the transaction that read them: after a commit
// or rollback that really ended it, the same id names nothing ("invalid BLOB
// ID") or another row's new BLOB. So the row's ids are read again first.
QByteArray DataSet::blobValue(int index, const uint8_t* row) {
    const ColumnInfo& c = column(unsigned(index));
    const bool editing = !editBuffer_.empty() && row == editBuffer_.data();
    const bool newRow = editing && state_ == DataSetState::Insert;  // its ids are all of this transaction
    if (!newRow && current_ >= 0 && (editing || row == cache_->row(current_))) {
        ensureRowIdsCurrent(current_);
        if (!editing) row = cache_->row(current_);  // as read again
        if (editing && !written_[size_t(index)]) {
            const uint8_t* cached = cache_->row(current_);
            std::memcpy(editBuffer_.data() + c.offset, cached + c.offset, sizeof(ISC_QUAD));
            std::memcpy(editBuffer_.data() + c.nullOffset, cached + c.nullOffset, sizeof(int16_t));
        }
    }
    int16_t null;
    std::memcpy(&null, row + c.nullOffset, sizeof null);
    if (null) return {};
    return readBlob(row + c.offset);
}

void DataSet::closeCursor() noexcept {
    if (!cursor_) return;
    if (cursor_->rs) closeResultSet(cursor_->rs);
    cursor_.reset();
}

bool DataSet::holdsServerCursor() const { return cursor_ && cursor_->rs; }

Field* DataSet::findField(const QString& name) {
    for (auto& f : fields_)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

Field& DataSet::fieldByName(const QString& name) {
    if (Field* f = findField(name)) return *f;
    throw DbError(msg::fieldNotFound(name));
}

int64_t DataSet::fetchedCount() const { return cache_ ? cache_->count() : 0; }

bool DataSet::allFetched() const { return !holdsServerCursor(); }

const uint8_t* DataSet::rowData(int64_t row) const { return cache_->row(row); }

size_t DataSet::rowMessageSize() const { return cache_ ? cache_->rowSize() : 0; }

size_t DataSet::cacheBytes() const { return cache_ ? cache_->bytes() : 0; }

size_t DataSet::cacheFileBytes() const { return cache_ ? cache_->spilledBytes() : 0; }

const ColumnInfo& DataSet::column(unsigned i) const { return cursor_->columns.at(i); }

unsigned DataSet::columnCount() const { return cursor_ ? unsigned(cursor_->columns.size()) : 0; }

bool DataSet::fetchOne() {
    if (!holdsServerCursor()) return false;
    if (conn_.transactionSerial() != readSerial_) {
        // A statement (COMMIT, ROLLBACK) ended the transaction the cursor read in.
        closeResultSet(cursor_->rs);
        throw DbError(msg::readInterrupted);
    }
    if (changedFrom_ < 0 && session().transaction.changed()) changedFrom_ = cache_->count();
    Status st;
    uint8_t* buf = cache_->reserve();
    int result;
    try {
        result = cursor_->rs->fetchNext(&st, buf);
    } catch (const DbError&) {
        // Only the server cursor goes: the rows read so far and the columns
        // that describe them stay, so the data set remains usable.
        closeResultSet(cursor_->rs);
        throw;
    }
    if (result != IStatus::RESULT_OK) {
        // All rows are read: the server cursor goes, the rows stay.
        closeResultSet(cursor_->rs);
        return false;
    }
    cache_->commit();
    if (observer_) observer_->rowsAppended(cache_->count() - 1, cache_->count() - 1);
    return true;
}

int64_t DataSet::fetchMore(int64_t count) {
    int64_t n = 0;
    while (n < count && fetchOne()) ++n;
    return n;
}

void DataSet::setCurrent(int64_t row) {
    current_ = row;
    if (observer_) observer_->currentRowChanged(row);
}

void DataSet::first() {
    requireActive();
    checkBrowseMode();
    if (fetchedCount() == 0) fetchOne();
    bof_ = true;
    if (fetchedCount() == 0) {
        eof_ = true;
        setCurrent(-1);
        return;
    }
    eof_ = false;
    setCurrent(0);
}

void DataSet::next() {
    requireActive();
    checkBrowseMode();
    if (eof_) return;
    if (current_ + 1 < fetchedCount() || fetchOne()) {
        bof_ = false;
        setCurrent(current_ + 1);
    } else {
        eof_ = true;
    }
}

void DataSet::moveTo(int64_t row) {
    requireActive();
    checkBrowseMode();
    while (row >= fetchedCount() && fetchOne()) {
    }
    if (row < 0 || row >= fetchedCount()) throw DbError(msg::noCurrentRow);
    eof_ = false;
    bof_ = row == 0;
    setCurrent(row);
}

bool DataSet::isEmpty() {
    requireActive();
    if (fetchedCount() == 0) fetchOne();
    return fetchedCount() == 0 && state_ != DataSetState::Insert;
}

// A pending edit is settled before the cursor moves: posted when a field was
// written, dropped otherwise.
void DataSet::checkBrowseMode() {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    bool anyWritten = std::find(written_.begin(), written_.end(), true) != written_.end();
    if (anyWritten)
        post();
    else
        cancel();
}

void DataSet::edit() {
    requireActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
    if (current_ < 0 && isEmpty()) {
        append();
        return;
    }
    if (current_ < 0) throw DbError(msg::noCurrentRow);
    if (rowUndone(current_)) throw DbError(msg::rowUndone);
    const uint8_t* row = cache_->row(current_);
    editBuffer_.assign(row, row + cache_->rowSize());
    written_.assign(columnCount(), false);
    pendingBlobs_.clear();
    state_ = DataSetState::Edit;
    if (observer_) observer_->editStateChanged();
}

void DataSet::append() {
    requireActive();
    checkBrowseMode();
    startNewRow(-1);
}

void DataSet::insert() {
    requireActive();
    checkBrowseMode();
    startNewRow(current_);
}

void DataSet::startNewRow(int64_t place) {
    editBuffer_.assign(cache_->rowSize(), 0);
    for (unsigned i = 0; i < columnCount(); ++i) {
        int16_t null = -1;
        std::memcpy(editBuffer_.data() + column(i).nullOffset, &null, sizeof null);
    }
    written_.assign(columnCount(), false);
    pendingBlobs_.clear();
    insertPlace_ = place;
    state_ = DataSetState::Insert;
    if (observer_) observer_->editStateChanged();
}

int64_t DataSet::insertPlace() const {
    if (state_ != DataSetState::Insert) return -1;
    return insertPlace_ >= 0 && insertPlace_ < fetchedCount() ? insertPlace_ : fetchedCount();
}

bool DataSet::modified() const {
    return (state_ == DataSetState::Edit || state_ == DataSetState::Insert) &&
           std::find(written_.begin(), written_.end(), true) != written_.end();
}

void DataSet::cancel() {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    state_ = DataSetState::Browse;
    editBuffer_.clear();
    pendingBlobs_.clear();
    insertPlace_ = -1;
    if (observer_) observer_->editStateChanged();
}

void DataSet::shiftRows(int64_t row, int delta) {
    for (std::vector<bool>* bits : {&posted_, &refreshed_, &undone_}) {
        if (size_t(row) >= bits->size()) continue;
        if (delta > 0)
            bits->insert(bits->begin() + row, false);
        else
            bits->erase(bits->begin() + row);
    }
    if (changedFrom_ > row) changedFrom_ += delta;
    if (undoneFrom_ != INT64_MAX && undoneFrom_ > row) undoneFrom_ += delta;
}

void DataSet::remove() {
    requireActive();
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (current_ < 0) throw DbError(msg::noCurrentRow);
    if (rowUndone(current_)) throw DbError(msg::rowUndone);
    checkLocator(current_);
    detail::Session& s = session();
    s.tra();
    s.transaction.markChanged();
    deleteRow(current_);
    // The database no longer has the row: whatever was typed into it goes too.
    state_ = DataSetState::Browse;
    editBuffer_.clear();
    pendingBlobs_.clear();
    removedRows_ = true;
    const int64_t row = current_;
    cache_->erase(row);
    shiftRows(row, -1);
    if (observer_) {
        observer_->rowRemoved(row);
        observer_->editStateChanged();
    }
    if (row >= fetchedCount()) fetchOne();
    if (fetchedCount() == 0) {
        eof_ = bof_ = true;
        setCurrent(-1);
        return;
    }
    eof_ = false;
    const int64_t next = std::min(row, fetchedCount() - 1);
    bof_ = next == 0;
    setCurrent(next);
}

void DataSet::deleteRow(int64_t) { throw DbError(msg::readOnly); }

void DataSet::postReadingBack() {
    readBack_ = true;
    try {
        post();
    } catch (...) {
        readBack_ = false;
        throw;
    }
    readBack_ = false;
}

void DataSet::post() {
    requireActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) throw DbError(msg::notEditing);
    bool inserting = state_ == DataSetState::Insert;
    detail::Session& s = session();
    s.tra();
    if (!inserting) {
        if (rowUndone(current_)) throw DbError(msg::rowUndone);
        checkLocator(current_);
    }
    if (queueEdit(inserting)) return;
    storePendingBlobs();
    // The row's place in the cache is taken before the post, so that once the
    // database has the row nothing can fail to keep it here.
    uint8_t* target = inserting ? cache_->reserve() : cache_->writableRow(current_);
    s.transaction.markChanged();
    postRow(inserting, inserting ? nullptr : target, editBuffer_.data(), written_);
    if (inserting) {
        std::memcpy(target, editBuffer_.data(), editBuffer_.size());
        const int64_t row = insertPlace();
        const bool last = row == fetchedCount();
        cache_->insertReserved(row);
        if (!last) shiftRows(row, 1);
        markRowIdsCurrent(row);  // its BLOB ids and locator come from this transaction
        markPosted(row);
        state_ = DataSetState::Browse;
        insertPlace_ = -1;
        if (observer_) {
            if (last)
                observer_->rowsAppended(row, row);
            else
                observer_->rowInserted(row);
        }
        eof_ = false;
        bof_ = row == 0;
        setCurrent(row);
    } else {
        state_ = DataSetState::Browse;
        keepPostedEdit(current_, target, editBuffer_.data());
        // Read back, every value of the row comes from the open transaction.
        if (readBack_) markRowIdsCurrent(current_);
    }
    editBuffer_.clear();
    pendingBlobs_.clear();
    if (observer_) observer_->editStateChanged();
}

void DataSet::markPosted(int64_t row) {
    if (size_t(row) >= posted_.size()) posted_.resize(std::max(size_t(row) + 1, size_t(fetchedCount())));
    posted_[size_t(row)] = true;
}

void DataSet::keepPostedEdit(int64_t row, uint8_t* target, const uint8_t* edited) {
    std::memcpy(target, edited, cache_->rowSize());
    markPosted(row);
    if (observer_) observer_->rowChanged(row);
}

// BLOB contents written to fields become BLOBs of the transaction now, and
// their ids go into the row that is posted. The contents stay pending until the
// post succeeds: a statement the server refuses consumes the BLOBs it was given,
// so a retry stores them again.
void DataSet::storePendingBlobs() {
    if (pendingBlobs_.empty()) return;
    detail::Session& s = session();
    Status st;
    for (auto& [index, bytes] : pendingBlobs_) {
        const ColumnInfo& c = column(unsigned(index));
        const ISC_QUAD id = detail::writeBlobBytes(st, s, bytes);
        std::memcpy(editBuffer_.data() + c.offset, &id, sizeof id);
    }
}

void DataSet::postRow(bool, const uint8_t*, uint8_t*, const std::vector<bool>&) {
    throw DbError(msg::readOnly);
}

QByteArray DataSet::readBlob(const void* blobId) {
    Status st;
    return detail::readBlobBytes(st, session(), static_cast<const uint8_t*>(blobId));
}

}  // namespace quarvo::db
