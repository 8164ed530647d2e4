#pragma once
// The grid's view of a data set: field names as column titles, rows read on
// demand from the data set's cache as the view scrolls, and the data set's
// current row.
//
// Loops over the data set (the bulk walks) move its cursor and read rows
// while the window does not react; telling the view about each row would
// cost more than the loop itself. So the model only notes what happened and
// catches up once, when control returns to the event loop. Until then it
// keeps answering for the rows it has already exposed, which the data set
// still holds.

#include "db/dataset.h"
#include "db/field.h"
#include "db/table.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace quarvo {

class GridModel final : public QAbstractTableModel, private db::DataSetObserver {
    Q_OBJECT
public:
    // Rows read from the server each time the view scrolls past the last one.
    static constexpr int fetchBatch = 256;

    explicit GridModel(db::DataSet& dataSet, QObject* parent = nullptr);
    ~GridModel() override;

    db::DataSet& dataSet() const { return ds_; }
    // The browsed table's model edits its rows in place; a model over any
    // other data set only shows them.
    void setEditableTable(db::Table* table) { table_ = table; editInfoValid_ = false; }
    db::Table* editableTable() const { return table_; }
    // Why the cell cannot be edited; empty when it can.
    QString readOnlyReason(const QModelIndex& index) const;
    // The data set's row shown at a view row, and back: a new row being
    // typed takes a view row of its own.
    int64_t dataRow(int viewRow) const;
    int viewRow(int64_t dataRow) const;
    // The view row of the new row being typed; -1 when there is none.
    int newRow() const { return newRow_; }
    // Whether the value at the index is null (or the cell shows none).
    bool isNull(const QModelIndex& index) const;
    // Writes a typed text (an empty one stores null, except in text
    // columns) or, for a null QVariant, null, into the cell's row, which
    // begins to be edited. Throws with the reason when the cell cannot take it.
    void writeCell(const QModelIndex& index, const QVariant& value);
    // The text an editor opens with.
    QString editText(const QModelIndex& index) const;
    // Whether the row being edited or inserted is the grid's own (typed into
    // it, or a new row it opened), rather than a row a walk left in edit.
    bool ownsEdit() const { return ownEdit_ && ds_.state() != db::DataSetState::Browse; }
    void takeEdit() { ownEdit_ = true; }
    // Marks for the vertical header.
    static const QString currentMark;
    static const QString editMark;
    static const QString newRowMark;
    // The field a column shows; null when the column shows none.
    db::Field* field(int column) const;
    // The data set's current row as the model exposes it; -1 for none.
    int currentRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Called by the view's editors. A value the cell cannot take is reported
    // through the application's error report and false is returned.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Brings the view up to date with what the data set did since the last
    // call: rows read, rows posted, the current row moved. Runs by itself
    // from the event loop after any of these.
    void applyPendingChanges();

    // Long work lends the data set to a worker thread: until takeBack(),
    // `meanwhile` is told what the data set does and the model reads nothing
    // of it (the view is given a snapshot of it, GridSnapshotModel).
    // takeBack() is told whether the work reopened the data set or changed
    // its rows; the view catches up once, at applyPendingChanges().
    void lend(db::DataSetObserver& meanwhile);
    void takeBack(bool reset, bool changed);

signals:
    // The data set's current row moved (or it was opened); -1 for none.
    void currentRowMoved(int row);
    // The view asked for more rows and the data set read what it had (maybe
    // none, having reached the end).
    void rowsRead();

private:
    void dataSetReset() override;
    void rowsAppended(int64_t first, int64_t last) override;
    void rowChanged(int64_t row) override;
    void currentRowChanged(int64_t row) override;
    void rowInserted(int64_t row) override;
    void rowRemoved(int64_t row) override;
    void editStateChanged() override;
    // The new row being typed, as a view row of its own, follows the data set.
    void syncNewRow();
    // Row `row` is to be repainted when the model catches up.
    void noteChanged(int64_t row);
    void updateEditInfo() const;
    const uint8_t* rowBuffer(int viewRow) const;

    void schedule();
    void exposeFetchedRows();
    int availableRows() const;

    db::DataSet& ds_;
    db::Table* table_ = nullptr;
    int newRow_ = -1;  // view row of the new row being typed
    bool ownEdit_ = false;
    // Per column, why it cannot be edited (empty: it can), worked out once
    // per opening, when first needed.
    mutable bool editInfoValid_ = false;
    mutable std::vector<QString> readOnly_;
    mutable std::vector<bool> textColumn_;
    int exposed_ = 0;   // rows the view knows of; never more than the cache holds
    int columns_ = 0;
    bool scheduled_ = false;
    bool inserting_ = false;
    bool currentMoved_ = false;
    int64_t changedFirst_ = -1;
    int64_t changedLast_ = -1;
    int indicatorRow_ = -1;  // the row whose header shows the current-row mark

};

}  // namespace quarvo
