/*
 * Copies titles, marks and the texts of a range of rows out of the live model, then becomes the
 * data set's observer in its place. While lent, the observer callbacks only raise two atomic
 * flags, and giveBack() passes these to the live model.
 */
#include "main/gridsnapshotmodel.h"

#include "main/gridmodel.h"

#include <algorithm>

namespace quarvo {

// Everything is read through the model, as the view would read it.
GridSnapshotModel::GridSnapshotModel(GridModel& live, int first, int last) : live_(&live) {
    live.applyPendingChanges();  // the view up to date before the data set goes
    rows_ = live.rowCount();
    columns_ = live.columnCount();
    first_ = std::max(0, first);
    // With 100 rows, a request for 90 to 290 keeps 90 to 99; with no rows, last_ is -1 and the
    // loops copy nothing.
    last_ = std::min(last, rows_ - 1);
    alignments_.resize(size_t(columns_));
    for (int c = 0; c < columns_; ++c) {
        titles_ << live.headerData(c, Qt::Horizontal).toString();
        // Alignment depends only on the column's type, so one row is enough to ask.
        if (first_ <= last_) alignments_[size_t(c)] = live.data(live.index(first_, c), Qt::TextAlignmentRole);
    }
    for (int r = first_; r <= last_; ++r) {
        marks_ << live.headerData(r, Qt::Vertical).toString();
        for (int c = 0; c < columns_; ++c) texts_.push_back(live.data(live.index(r, c)).toString());
    }
    // Comes last: once the data set is lent, the live model can no longer be read.
    live.lend(*this);
}

GridSnapshotModel::~GridSnapshotModel() { giveBack(); }

void GridSnapshotModel::giveBack() {
    if (!live_) return;
    // live_ is emptied first, so the destructor does nothing after an explicit giveBack().
    std::exchange(live_, nullptr)->takeBack(reset_, changed_);
}

int GridSnapshotModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int GridSnapshotModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant GridSnapshotModel::data(const QModelIndex& index, int role) const {
    // rowCount() still reports all the rows, so those outside the copied range exist but are
    // blank.
    if (!index.isValid() || index.row() < first_ || index.row() > last_ || index.column() >= columns_) return {};
    // With first_ at 40 and 5 columns, row 42, column 3 is at 2 * 5 + 3 = 13.
    if (role == Qt::DisplayRole) return texts_[size_t(index.row() - first_) * columns_ + index.column()];
    if (role == Qt::TextAlignmentRole) return alignments_[size_t(index.column())];
    return {};
}

QVariant GridSnapshotModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < titles_.size() ? QVariant(titles_[section]) : QVariant();
    return section >= first_ && section <= last_ ? marks_.value(section - first_) : QString();
}

}  // namespace quarvo
