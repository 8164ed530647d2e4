#pragma once
// What the grid shows while long work has its data set: the worker thread
// uses the data set, so nothing on the GUI thread may read it. The snapshot
// keeps the titles and the texts of the rows in view, which the view paints
// meanwhile, and notes what the data set did, for the grid model to catch
// up once when it takes the data set back.

#include "db/dataset.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <atomic>
#include <vector>

namespace quarvo {

class GridModel;

class GridSnapshotModel final : public QAbstractTableModel, private db::DataSetObserver {
    Q_OBJECT
public:
    // Keeps the rows first..last of `live` (the ones in view; none when last <
    // first) and lends its data set to the work: from here on the data set
    // tells this snapshot, not `live`, what it does.
    GridSnapshotModel(GridModel& live, int first, int last);
    // Gives the data set back to the model (if giveBack() has not).
    ~GridSnapshotModel() override;
    // Once the work has ended: the model takes its data set back, told
    // whether the work reopened it or changed its rows.
    void giveBack();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Called on the worker thread.
    void dataSetReset() override { reset_ = true; }
    void rowsAppended(int64_t, int64_t) override { changed_ = true; }
    void rowChanged(int64_t) override { changed_ = true; }
    void currentRowChanged(int64_t) override { changed_ = true; }
    void rowInserted(int64_t) override { changed_ = true; }
    void rowRemoved(int64_t) override { changed_ = true; }
    void editStateChanged() override { changed_ = true; }

    GridModel* live_;  // null once given back
    int rows_ = 0;
    int columns_ = 0;
    int first_ = 0;
    int last_ = -1;
    QStringList titles_;
    std::vector<QVariant> alignments_;  // a column each
    std::vector<QString> texts_;        // row by row, columns_ per row
    QStringList marks_;                 // the vertical header's, a row each
    std::atomic<bool> reset_ = false;
    std::atomic<bool> changed_ = false;
};

}  // namespace quarvo
