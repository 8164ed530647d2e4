#pragma once
// Data sets over a connection: a cursor over rows read on demand into a
// compact cache, fields with their conversions, and editing that posts rows
// back to the database. Query (db/query.h) and Table (db/table.h) are the two kinds.

#include "db/charset.h"
#include "db/connection.h"
#include "db/field.h"
#include "db/rowcache.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Firebird {
class IStatement;
class IMessageMetadata;
}  // namespace Firebird

namespace quarvo::db {

namespace fb { class Status; }
namespace detail { struct Session; }

enum class DataSetState { Inactive, Browse, Edit, Insert };

// Notifications for a view of the data set (the grid). All are optional.
struct DataSetObserver {
    virtual ~DataSetObserver() = default;
    virtual void dataSetReset() {}                            // opened, closed, reopened
    virtual void rowsAppended(int64_t /*first*/, int64_t /*last*/) {}
    virtual void rowChanged(int64_t /*row*/) {}
    virtual void currentRowChanged(int64_t /*row*/) {}
    // A row put among the others (the rows from `row` on move down one), or
    // taken out (the rows after it move up one).
    virtual void rowInserted(int64_t /*row*/) {}
    virtual void rowRemoved(int64_t /*row*/) {}
    // The data set began or ended an edit or a new row, or a field of it was written.
    virtual void editStateChanged() {}
};

class DataSet {
public:
    explicit DataSet(Connection& connection);
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    Connection& connection() { return conn_; }
    bool active() const { return state_ != DataSetState::Inactive; }
    DataSetState state() const { return state_; }
    virtual void open() = 0;
    void close();  // a pending edit is cancelled

    int fieldCount() const { return int(fields_.size()); }
    Field& field(int i) { return *fields_.at(size_t(i)); }
    Field& fieldByName(const QString& name);  // case-insensitive; throws when missing
    Field* findField(const QString& name);

    // Cursor. Moving settles a pending edit: posted when a field was written,
    // cancelled otherwise.
    void first();
    void next();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty();
    void moveTo(int64_t row);
    int64_t recNo() const { return current_; }  // 0-based, -1 when there is no row

    // Rows read so far; more are read on demand.
    int64_t fetchedCount() const;
    bool allFetched() const;
    int64_t fetchMore(int64_t count);  // returns how many were read
    const uint8_t* rowData(int64_t row) const;
    size_t rowMessageSize() const;
    size_t cacheBytes() const;      // rows held in memory
    size_t cacheFileBytes() const;  // rows written out to the cache's scratch file

    // Editing (tables only). edit() on a data set without rows starts a new row.
    void edit();
    void append();
    // A new row at the current row's place (the rows from there on move down
    // one once it is posted); at the end when there is no current row.
    void insert();
    void post();
    // The same, and the row then holds what the server stored (defaults,
    // triggers, computed columns), read back by the same statement.
    void postReadingBack();
    void cancel();
    // Deletes the current row from the database (one row, by its locator);
    // the next row becomes current. A new row not yet posted is dropped.
    void remove();
    // The row being edited or inserted, as written so far; null otherwise.
    const uint8_t* editRow() const { return editBuffer_.empty() ? nullptr : editBuffer_.data(); }
    // Where a new row being typed will go; -1 when none is.
    int64_t insertPlace() const;
    bool modified() const;  // a field of the row being edited or inserted was written
    bool fieldWritten(int index) const { return size_t(index) < written_.size() && written_[size_t(index)]; }

    void setObserver(DataSetObserver* observer) { observer_ = observer; }

    // For the connection's transaction policy.
    bool holdsServerCursor() const;
    virtual bool needsRetainedTransaction() const { return holdsServerCursor(); }
    // Called by the connection before it goes away or closes.
    void connectionClosing();
    // Called by the connection when the transaction ended: rows this data set
    // posted in it, and rows it read after the transaction changed data, hold
    // values that a rollback undid.
    void transactionEnded(bool committed);
    // True when rows it holds (or would still read from its open cursor) may
    // show values that a rollback undid: it must be read again, or closed,
    // before those rows are shown as stored.
    bool holdsUndoneRows() const;

protected:
    friend class Field;
    struct Cursor;
    // The session, opening the connection first when it is closed.
    detail::Session& session();
    // Opens a result on a prepared statement (ownership passes here), builds
    // the fields from its output (the last `hiddenColumns` columns are kept in
    // the rows but not shown) and reads the first row. On failure the data set
    // is left as it was.
    void openStatement(Firebird::IStatement* statement, int hiddenColumns = 0);
    static ColumnInfo describeColumn(fb::Status& st, Firebird::IMessageMetadata* meta, unsigned i,
                                     const TextCodec& names);
    void applyDeclarations(std::vector<ColumnInfo>& columns);
    void requireActive() const;
    void checkBrowseMode();
    void storePendingBlobs();
    virtual void postRow(bool inserting, const uint8_t* original, uint8_t* edited,
                         const std::vector<bool>& written);
    // Deletes the row from the database; the default refuses.
    virtual void deleteRow(int64_t row);
    void startNewRow(int64_t place);
    // Row bookkeeping when a row goes in at `row` (+1) or goes (-1).
    void shiftRows(int64_t row, int delta);
    // Called by post() once the row passed its checks: true when the row was
    // taken to be sent later (the data set is then browsing), false when it
    // is to be posted now.
    virtual bool queueEdit(bool inserting) { (void)inserting; return false; }
    // The server has the edited row: the cache (at `target`, the row's place)
    // holds it from now on, and it counts as posted in the transaction.
    void keepPostedEdit(int64_t row, uint8_t* target, const uint8_t* edited);
    void markPosted(int64_t row);
    // Prepared statements go before the attachment does.
    virtual void dropStatements() {}
    bool fetchOne();
    void setCurrent(int64_t row);
    void closeCursor() noexcept;
    QByteArray readBlob(const void* blobId);  // an 8-byte ISC_QUAD

    // What a row keeps that belongs to a transaction (BLOB ids, RDB$DB_KEY) is
    // used only in the transaction that produced it, or after it was read
    // again in the open one.
    QByteArray blobValue(int index, const uint8_t* row);  // the current row or the row being edited
    bool rowIdsCurrent(int64_t row) const;
    void markRowIdsCurrent(int64_t row);
    void ensureRowIdsCurrent(int64_t row);
    bool rowUndone(int64_t row) const;
    // Reads the row's transaction-bound values again in the open transaction,
    // by its locator; false when the data set cannot locate its rows.
    virtual bool refreshRowIds(int64_t /*row*/) { return false; }
    // Throws when the row's locator cannot be used to post it now.
    virtual void checkLocator(int64_t /*row*/) {}
    void resetRowStates();

    unsigned columnCount() const;
    const ColumnInfo& column(unsigned i) const;

    Connection& conn_;
    DataSetState state_ = DataSetState::Inactive;
    std::vector<std::unique_ptr<Field>> fields_;
    std::unique_ptr<Cursor> cursor_;
    std::unique_ptr<RowCache> cache_;
    int64_t current_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    std::vector<uint8_t> editBuffer_;
    std::vector<bool> written_;
    std::map<int, QByteArray> pendingBlobs_;  // field index -> bytes to store at post
    int64_t insertPlace_ = -1;   // a new row's place; -1: after the rows read
    bool readBack_ = false;      // the post under way reads the stored row back
    bool removedRows_ = false;   // rows deleted in the open transaction
    DataSetObserver* observer_ = nullptr;

    uint64_t readSerial_ = 0;         // the transaction the cached rows were read in
    uint64_t refreshedSerial_ = 0;    // the transaction that refreshed_ is about
    std::vector<bool> refreshed_;     // rows read again in that transaction
    // Rows posted in the open transaction, a bit a row: a walk over millions
    // of rows posts each of them.
    std::vector<bool> posted_;
    int64_t changedFrom_ = -1;        // first row read after the open transaction changed data
    int64_t undoneFrom_ = INT64_MAX;  // rows from here on were read in a transaction undone since
    std::vector<bool> undone_;        // rows posted in a transaction undone since
    // The connection's character sets while open (see detail::Session).
    TextCodec text_ = TextCodec::utf8();
    TextCodec legacy_ = TextCodec::windows1252();
    bool legacyDatabase_ = false;
};

}  // namespace quarvo::db
