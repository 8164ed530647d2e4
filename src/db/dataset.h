#pragma once
// Data sets over a connection: a cursor over rows read on demand into a
// compact cache, fields with their conversions, and editing that posts rows
// back to the database.

#include "common/formats.h"
#include "db/boundtypes.h"
#include "db/charset.h"
#include "db/connection.h"
#include "db/rowcache.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Firebird {
class IStatement;
class IMessageMetadata;
}  // namespace Firebird

namespace quarvo::db {

namespace fb { class Status; }
class RowJournal;
struct RawColumn;
struct RawValue;

enum FieldType {
    ftUnknown,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftString,
    ftMemo,
    ftBlob,
    ftBoolean,
    // Types of Firebird 4 and later, which reach the program as text (see
    // db/boundtypes.h): INT128 and NUMERIC/DECIMAL of more than 18 digits,
    // DECFLOAT(16) and (34), TIME and TIMESTAMP WITH TIME ZONE.
    ftFMTBcd,
    ftDecFloat,
    ftTimeTZ,
    ftDateTimeTZ,
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

class DataSet;

// Where one result column sits in a row's message buffer, and its SQL type.
struct ColumnInfo {
    QString name;      // heading: the alias, else the field name
    QString relation;  // the table it comes from, when it is a plain column
    QString field;     // the column's own name in that table
    unsigned type = 0, subType = 0, length = 0, charSet = 0, offset = 0, nullOffset = 0;
    int scale = 0;
    BoundType bound = BoundType::None;  // what the server sends as text
    int boundScale = 0;  // of a wide NUMERIC/DECIMAL of a table, as declared
};

// One column of a data set. Values are read from the data set's current row
// (or the row being edited) and written into the row being edited.
class Field {
public:
    const QString& fieldName() const { return name_; }
    const QString& displayLabel() const { return name_; }
    FieldType dataType() const { return type_; }
    int index() const { return index_; }
    // Firebird's own description, for writers that need it (the scale of a
    // wide NUMERIC as its table declares it).
    unsigned sqlType() const { return sqlType_; }
    int scale() const { return scale_; }
    unsigned byteLength() const { return length_; }
    // For text columns the declared length in characters, else byteLength().
    unsigned charLength() const;
    unsigned charSet() const { return charSet_; }

    bool isNull() const;
    void clear();  // sets null
    // Whether the value in row `row` of the cache (or the row being edited) is null.
    bool isNullIn(const uint8_t* row) const { return nullIn(row); }
    // The column holds text (CHAR, VARCHAR or a text BLOB), where an empty
    // text is a value of its own rather than null.
    bool holdsText() const { return type_ == ftString || type_ == ftMemo; }

    // Reads: a null reads as 0, 0.0, date 0, empty text or false.
    QString asString() const;
    int32_t asInteger() const;
    int64_t asLargeInt() const;
    int64_t asCurrency() const;  // fixed point, four decimals
    double asFloat() const;
    DateTime asDateTime() const;
    bool asBoolean() const;
    QByteArray asBytes() const;  // raw bytes of text and BLOB values
    // A number as a double when the double holds every digit of it (at most
    // 15 significant digits, within the double's range): what a spreadsheet
    // number shows exactly. Nothing for other values, nulls and other types.
    std::optional<double> exactDouble() const;

    // Writes (the data set must be editing). An empty text writes null to
    // every type but text.
    void setAsString(const QString& value);
    void setAsInteger(int32_t value);
    void setAsLargeInt(int64_t value);
    void setAsCurrency(int64_t value);
    void setAsFloat(double value);
    void setAsDateTime(const DateTime& value);
    void setAsBoolean(bool value);
    void setAsBytes(const QByteArray& value);

    // The value of row `row` of the cache as the grid shows it, without moving
    // the cursor; BLOBs show "(BLOB)"/"(MEMO)" without being read.
    QString displayText(const uint8_t* row) const;

private:
    friend class DataSet;
    Field(DataSet& owner, int index) : ds_(owner), index_(index) {}
    void setup(const ColumnInfo& column);

    const uint8_t* readBuffer() const;  // the row being edited, else the current row, else null
    uint8_t* writeBuffer();             // the row being edited; throws unless editing
    bool nullIn(const uint8_t* row) const;
    QString textIn(const uint8_t* row) const;
    QByteArray bytesIn(const uint8_t* row) const;
    bool isBinaryText() const;  // bytes with no character set of their own
    bool holdsLegacyText() const;  // binary text written in the legacy set
    QString decodeText(const QByteArray& bytes) const;
    QByteArray encodeText(const QString& text, const QByteArray& original) const;
    int64_t exactIn(const uint8_t* row) const;  // integer kinds and BCD: the unscaled value
    double floatIn(const uint8_t* row) const;
    DateTime dateTimeIn(const uint8_t* row) const;
    void writeExact(int64_t unscaled);   // into an integer or BCD column, range-checked
    void writeFloat(double value);
    void writeDateTime(const DateTime& value);
    void writeBool(bool value);
    void writeBytes(const QByteArray& bytes);  // text or BLOB columns
    void setNotNull(uint8_t* buf);
    // The types that arrive as text: the value as shown, the zone of a zoned
    // value, and writing a value given in the program's own formats.
    QString boundShown(const uint8_t* row) const;
    QString zoneIn(const uint8_t* row) const;
    DateTime zonedLocalIn(const uint8_t* row) const;
    void writeBoundNumber(const QString& serverText);
    void writeZoned(const DateTime& local, const QString& zone);
    [[noreturn]] void cannotConvert(const char* kind) const;
    [[noreturn]] void invalidValue(const QString& message) const;

    DataSet& ds_;
    int index_;
    QString name_;
    FieldType type_ = ftUnknown;
    unsigned sqlType_ = 0;
    int scale_ = 0;
    unsigned subType_ = 0;
    unsigned length_ = 0;
    unsigned charSet_ = 0;
    unsigned offset_ = 0;
    unsigned nullOffset_ = 0;
    BoundType bound_ = BoundType::None;
};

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

// A free SQL statement: a query with a result, or a command.
class Query : public DataSet {
public:
    explicit Query(Connection& connection);
    ~Query() override;

    // The statement as lines, joined by line breaks when run. Changing the
    // text closes an open result and drops the prepared statement.
    const QStringList& sql() const { return sql_; }
    void setSql(const QString& text);
    void clearSql();
    void addLine(const QString& line);
    QString sqlText() const { return sql_.join('\n'); }

    void prepare();
    void execSql();    // a statement that returns no rows
    void open() override;

    // A line that failed in executeLines(): where, and Firebird's code and
    // SQLSTATE of its failure.
    struct LineFailure {
        qsizetype line = -1;  // index in the lines given
        int gdsCode = 0;
        QString sqlState;
    };
    struct LinesRun {
        // Lines from the first whose fate is settled: done, or failed.
        qsizetype settled = 0;
        // The failed ones among them, in order: each changed nothing.
        QList<LineFailure> failed;
        // When set, lines[settled] met a failure that says the round trip could
        // not run it as written (parameters, transaction control...), before
        // it ran: it has not taken effect and its fate is what it meets alone.
        std::optional<LineFailure> notRun;
    };
    // Runs each line as a statement of its own, in order, several to a round
    // trip. A line that fails changes nothing and the lines after it still
    // run: its failure is its fate, met once, in order, as it would alone
    // (a lock met while waiting for another transaction included). The run
    // stops before the first line the round trip could not run as written.
    // Throws only when the first round trip fails as a whole (a lost
    // connection, say); then none of the lines has taken effect. A later
    // round trip that fails so ends the call with the earlier ones settled.
    // The statement text and any open result are left as they are. Only lines
    // that fitsLineBatch() accepts may be given.
    LinesRun executeLines(const QStringList& lines);
    static bool fitsLineBatch(const QString& line);

protected:
    void dropStatements() override;

private:
    void textChanged();
    bool mayChangeData(fb::Status& st) const;
    QStringList sql_;
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
    struct LineBatches;
    std::unique_ptr<LineBatches> lineBatches_;
    void executeLineTrip(detail::Session& s, const QStringList& lines, qsizetype from, qsizetype n, unsigned width,
                         unsigned length, LinesRun& run);
};

// The browsed table: all columns of one table, filtered and sorted by the
// server. Each row carries a locator (primary key, else a unique key of
// not-null columns, else RDB$DB_KEY) so that edits post exactly that row.
class Table : public DataSet {
public:
    explicit Table(Connection& connection);
    ~Table() override;

    void setTableName(const QString& name) { tableName_ = name; }
    const QString& tableName() const { return tableName_; }
    // While open, a change of the effective condition reopens at once; when the
    // server refuses it, the rows shown stay and the setting is kept.
    void setFiltered(bool on);
    bool filtered() const { return filtered_; }
    void setFilter(const QString& condition);
    const QString& filter() const { return filter_; }
    // Columns separated by ',' or ';', each optionally followed by ASC or DESC.
    // While open, the rows are sorted again at once; the setting is kept even
    // when it fails, so later openings fail the same way.
    void setIndexFieldNames(const QString& columns);
    const QString& indexFieldNames() const { return indexFieldNames_; }

    void open() override;
    bool needsRetainedTransaction() const override;
    // The SELECT the current settings give; throws for an empty or invalid
    // name or sort list.
    QString selectText(bool withDbKey = false) const;
    bool usesDbKey() const { return usesDbKey_; }
    // Why rows of the open table cannot be edited in place (a view, a system
    // table); empty when they can.
    QString readOnlyReason() const;
    // Why the column cannot be written (computed, an array, a binary BLOB, or
    // the whole table); empty when it can.
    QString columnReadOnlyReason(int column) const;
    // The column is declared NOT NULL (by itself or by its domain).
    bool columnRequired(int column) const;
    // Closes and opens again under the same settings, then goes back to the
    // row that was current, found by its key among the first `keepWithin`
    // rows (the first row otherwise, and always for rows located by
    // RDB$DB_KEY, which names a row only in the transaction that read it).
    // A failure leaves the table closed.
    void reopen(int64_t keepWithin);

    // Told of every row this table writes from now on (null: none).
    void setRowJournal(RowJournal* journal) { journal_ = journal; }
    RowJournal* rowJournal() const { return journal_; }
    // The opened table's name as stored.
    const QString& storedName() const { return storedName_; }

protected:
    void postRow(bool inserting, const uint8_t* original, uint8_t* edited,
                 const std::vector<bool>& written) override;
    void deleteRow(int64_t row) override;
    bool queueEdit(bool inserting) override;
    void dropStatements() override;
    bool refreshRowIds(int64_t row) override;
    void checkLocator(int64_t row) override;

private:
    friend class PostBatch;
    struct EditQueue;
    struct Block;
    void flushEdits();
    Block* block(EditQueue& queue, size_t rows);
    size_t sendBlock(EditQueue& queue, Block& block, int64_t serial, size_t first, size_t rows);
    std::optional<size_t> blockRowFailed(int64_t serial, size_t rows);
    void editQueued(EditQueue& queue, size_t index);
    void postAlone(EditQueue& queue, size_t index);
    size_t rowsPerTrip(const std::vector<int>& columns) const;
    std::vector<const ColumnInfo*> updateParameters(const std::vector<int>& columns) const;
    QString updateText(const std::vector<int>& columns, const QStringList& marks) const;
    void fillUpdateParameters(fb::Status& st, Firebird::IMessageMetadata* meta, unsigned first, uint8_t* msg,
                              const std::vector<int>& columns, const uint8_t* original, const uint8_t* edited) const;
    QString effectiveFilter() const;
    void reopenForSettings();
    void openQuery();
    // The columns of the result, for RETURNING: the stored row as read.
    QString returningList() const;
    void readBack(fb::Status& st, Firebird::IMessageMetadata* meta, const uint8_t* out, uint8_t* row) const;
    void updateRow(const std::vector<int>& columns, const uint8_t* original, const uint8_t* edited);
    void insertRow(const std::vector<int>& columns, uint8_t* edited);
    const QString& openedName() const { return openedIdentifier_; }
    QByteArray keyOf(const uint8_t* row) const;  // the locator's values and null flags
    bool journalsUpdates() const { return journal_ != nullptr; }
    // The columns a row is stored with: not computed, not ARRAYs.
    std::vector<int> storedColumns() const;
    RawColumn rawColumn(int index) const;
    RawValue rawValueOf(int index, const uint8_t* row) const;  // never a BLOB
    void tellBatchRows(const EditQueue& queue, size_t first, size_t rows);

    QString tableName_;
    bool filtered_ = false;
    QString filter_;
    QString indexFieldNames_;

    QString openedIdentifier_;          // the table the rows came from
    QString storedName_;                // its name as stored
    std::vector<int> locatorColumns_;   // result columns that locate a row
    bool usesDbKey_ = false;
    RelationFacts relation_;  // as the catalogue describes the table
    struct Statements;
    std::unique_ptr<Statements> statements_;
    std::unique_ptr<EditQueue> queue_;  // while a PostBatch sends rows several to a round trip
    RowJournal* journal_ = nullptr;
    uint64_t blockSerial_ = 0;          // numbers the blocks sent, for the row a refused one names
};

// While it lives, the edited rows posted on the table go to the server several
// to a round trip where Connection::batches() says so (one UPDATE for each
// row, in order, in one EXECUTE BLOCK): post() queues the row, and the queue
// is sent when full and by flush(). A row reaches the row cache and counts as
// posted only once the server has it. A row the server refuses (or does not
// find) stops the posts there, as post() alone would: the rows before it are
// posted, the refused row is current and still being edited with its values,
// and the rows after it are not posted. The refusal is the row's own, met
// alone (a row that met another transaction's lock keeps the refusal it met
// in the round trip, after waiting once). Rows a batch cannot
// take (a BLOB written, a new row) are posted alone, after the queue.
class PostBatch {
public:
    explicit PostBatch(Table& table);
    ~PostBatch();  // rows still queued are dropped
    PostBatch(const PostBatch&) = delete;
    PostBatch& operator=(const PostBatch&) = delete;

    void flush();

    static void setBatching(Batching mode);
    // At most this many rows to a round trip (0: the built-in number); fewer
    // when their values would not fit in one.
    static void setRowsPerTrip(int rows);
    // Rows the server has taken several to a round trip since the program
    // started, in every table.
    static int64_t rowsSentSeveralToATrip();

private:
    Table& table_;
};

}  // namespace quarvo::db
