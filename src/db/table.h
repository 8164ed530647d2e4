#pragma once
// The browsed table, whose rows can be edited and posted back.

#include "db/catalogue.h"
#include "db/dataset.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quarvo::db {

class RowJournal;
struct RawColumn;
struct RawValue;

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

}  // namespace quarvo::db
