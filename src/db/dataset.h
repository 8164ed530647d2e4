#pragma once
// Data sets over a connection: a cursor over rows read on demand into a
// compact cache, fields with their conversions, and editing that posts rows
// back to the database.

#include "common/formats.h"
#include "db/connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quarvo::db {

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
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

class DataSet;
class RowCache;

// One column of a data set. Values are read from the data set's current row
// (or the row being edited) and written into the row being edited.
class Field {
public:
    const QString& fieldName() const { return name_; }
    const QString& displayLabel() const { return name_; }
    FieldType dataType() const { return type_; }
    int index() const { return index_; }
    // Firebird's own description, for writers that need it.
    unsigned sqlType() const { return sqlType_; }
    int scale() const { return scale_; }
    unsigned byteLength() const { return length_; }
    unsigned charSet() const { return charSet_; }

    bool isNull() const;
    void clear();  // sets null

    // Reads: a null reads as 0, 0.0, date 0, empty text or false.
    QString asString() const;
    int32_t asInteger() const;
    int64_t asLargeInt() const;
    int64_t asCurrency() const;  // fixed point, four decimals
    double asFloat() const;
    DateTime asDateTime() const;
    bool asBoolean() const;
    QByteArray asBytes() const;  // raw bytes of text and BLOB values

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

    const uint8_t* readBuffer() const;  // current row or edit buffer; nullptr when none
    uint8_t* writeBuffer();             // edit buffer; throws unless editing
    bool nullIn(const uint8_t* row) const;
    QString textIn(const uint8_t* row) const;
    QByteArray bytesIn(const uint8_t* row) const;
    QString decodeText(const QByteArray& bytes) const;
    QByteArray encodeText(const QString& text, const QByteArray& original) const;
    int64_t scaledIn(const uint8_t* row) const;  // integer kinds and BCD, unscaled value
    double floatIn(const uint8_t* row) const;
    DateTime dateTimeIn(const uint8_t* row) const;
    void writeScaled(int64_t value, int scale);  // value * 10^-scale into an exact column
    void writeText(const QByteArray& bytes);
    void markWritten(uint8_t* buf);
    [[noreturn]] void cannotConvert(const char* kind) const;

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
};

// Notifications for a view of the data set (the grid). All are optional.
struct DataSetObserver {
    virtual ~DataSetObserver() = default;
    virtual void dataSetReset() {}                            // opened, closed, reopened
    virtual void rowsAppended(int64_t /*first*/, int64_t /*last*/) {}
    virtual void rowChanged(int64_t /*row*/) {}
    virtual void currentRowChanged(int64_t /*row*/) {}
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
    size_t cacheBytes() const;

    // Editing (tables only). edit() on a data set without rows starts a new row.
    void edit();
    void append();
    void post();
    void cancel();

    void setObserver(DataSetObserver* observer) { observer_ = observer; }

    // For the connection's transaction policy.
    bool holdsServerCursor() const;
    virtual bool needsRetainedTransaction() const { return holdsServerCursor(); }
    // Called by the connection before it goes away or closes.
    void connectionClosing();

protected:
    friend class Field;
    struct Cursor;
    // Opens a result for `sql` (prepared here), builds the fields from its
    // output (the last `hiddenColumns` columns are kept but not shown) and
    // reads nothing yet. On failure the data set is left as it was.
    void openResult(const QString& sql, int hiddenColumns = 0);
    void resetState();
    void requireActive() const;
    void checkBrowseMode();
    virtual void postRow(bool inserting, const uint8_t* original, uint8_t* edited,
                         const std::vector<bool>& written);
    bool fetchOne();
    void setCurrent(int64_t row);
    void closeCursor() noexcept;

    // Layout of the hidden locator columns, for tables.
    unsigned columnCount() const;
    struct ColumnInfo {
        unsigned type, length, offset, nullOffset, charSet, subType;
        int scale;
    };
    const ColumnInfo& column(unsigned i) const;
    void* outputMetadata() const;  // Firebird::IMessageMetadata*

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
    DataSetObserver* observer_ = nullptr;
};

// A free SQL statement: a query with a result, or a command.
class Query : public DataSet {
public:
    using DataSet::DataSet;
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

private:
    void textChanged();
    QStringList sql_;
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
};

// The browsed table: all columns of one table, filtered and sorted by the
// server. Each row carries a locator (primary key, else a unique key of
// not-null columns, else RDB$DB_KEY) so that edits post exactly that row.
class Table : public DataSet {
public:
    using DataSet::DataSet;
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
    // The SELECT the current settings give (for messages and tests).
    QString selectText() const;
    bool usesDbKey() const { return usesDbKey_; }

protected:
    void postRow(bool inserting, const uint8_t* original, uint8_t* edited,
                 const std::vector<bool>& written) override;

private:
    QString effectiveFilter() const;
    void reopenForSettings();
    void findLocator();
    QString tableName_;
    bool filtered_ = false;
    QString filter_;
    QString indexFieldNames_;

    QString openedIdentifier_;          // the table the rows came from
    std::vector<int> locatorColumns_;   // result columns that locate a row
    bool usesDbKey_ = false;
    struct Statements;
    std::unique_ptr<Statements> statements_;
};

}  // namespace quarvo::db
