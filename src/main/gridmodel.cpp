#include "main/gridmodel.h"

#include <QMetaObject>
#include <algorithm>
#include <climits>

namespace quarvo {

namespace {

const QString currentMark = QStringLiteral("\u25B6");

bool isNumeric(db::FieldType type) {
    switch (type) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
    case db::ftFloat:
    case db::ftBCD:
    case db::ftFMTBcd:
    case db::ftDecFloat: return true;
    default: return false;
    }
}

}  // namespace

GridModel::GridModel(db::DataSet& dataSet, QObject* parent) : QAbstractTableModel(parent), ds_(dataSet) {
    ds_.setObserver(this);
    columns_ = ds_.active() ? ds_.fieldCount() : 0;
    exposed_ = availableRows();
}

GridModel::~GridModel() { ds_.setObserver(nullptr); }

int GridModel::availableRows() const {
    return ds_.active() ? int(std::min<int64_t>(ds_.fetchedCount(), INT_MAX)) : 0;
}

db::Field* GridModel::field(int column) const {
    if (held_ || column < 0 || column >= columns_ || !ds_.active()) return nullptr;
    return &ds_.field(column);
}

int GridModel::currentRow() const {
    if (held_) return indicatorRow_;
    const int64_t row = ds_.active() ? ds_.recNo() : -1;
    return row >= 0 && row < exposed_ ? int(row) : -1;
}

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : exposed_; }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (held_) {
        if (!index.isValid() || index.row() < heldFirst_ || index.row() > heldLast_ || index.column() >= columns_)
            return {};
        if (role == Qt::DisplayRole) return heldTexts_[size_t(index.row() - heldFirst_) * columns_ + index.column()];
        if (role == Qt::TextAlignmentRole && heldNumeric_[size_t(index.column())])
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    db::Field* f = index.isValid() && index.row() < exposed_ ? field(index.column()) : nullptr;
    if (!f) return {};
    if (role == Qt::DisplayRole) return f->displayText(ds_.rowData(index.row()));
    if (role == Qt::TextAlignmentRole && isNumeric(f->dataType()))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        if (held_) return section >= 0 && section < heldTitles_.size() ? QVariant(heldTitles_[section]) : QVariant();
        db::Field* f = field(section);
        return f ? QVariant(f->fieldName()) : QVariant();
    }
    return section == indicatorRow_ ? QVariant(currentMark) : QVariant(QString());
}

bool GridModel::canFetchMore(const QModelIndex& parent) const {
    if (held_ || parent.isValid() || inserting_ || !ds_.active() || exposed_ == INT_MAX) return false;
    return exposed_ < availableRows() || !ds_.allFetched();
}

void GridModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    // Rows that a walk already read come first; only then the server.
    if (exposed_ == availableRows()) ds_.fetchMore(fetchBatch);
    exposeFetchedRows();
    emit rowsRead();
}

// Whoever listens to the insertion may ask for more rows meanwhile; they wait
// until this one is complete.
void GridModel::exposeFetchedRows() {
    const int available = availableRows();
    if (inserting_ || available <= exposed_) return;
    inserting_ = true;
    beginInsertRows({}, exposed_, available - 1);
    exposed_ = available;
    endInsertRows();
    inserting_ = false;
}

void GridModel::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &GridModel::applyPendingChanges, Qt::QueuedConnection);
}

void GridModel::applyPendingChanges() {
    scheduled_ = false;
    if (held_) return;  // release() catches up
    exposeFetchedRows();
    if (changedFirst_ >= 0) {
        const int first = int(std::min<int64_t>(changedFirst_, exposed_));
        const int last = int(std::min<int64_t>(changedLast_, exposed_ - 1));
        changedFirst_ = changedLast_ = -1;
        if (first <= last && columns_ > 0) emit dataChanged(index(first, 0), index(last, columns_ - 1));
    }
    if (currentMoved_) {
        currentMoved_ = false;
        const int before = indicatorRow_;
        indicatorRow_ = currentRow();
        if (before >= 0 && before < exposed_) emit headerDataChanged(Qt::Vertical, before, before);
        if (indicatorRow_ >= 0) emit headerDataChanged(Qt::Vertical, indicatorRow_, indicatorRow_);
        emit currentRowMoved(indicatorRow_);
    }
}

// Opening and closing replace everything at once, so the view learns of it
// at once: it must never ask for rows or fields that are gone.
void GridModel::dataSetReset() {
    if (held_) {
        heldReset_ = true;
        return;
    }
    beginResetModel();
    columns_ = ds_.active() ? ds_.fieldCount() : 0;
    exposed_ = availableRows();
    indicatorRow_ = -1;
    changedFirst_ = changedLast_ = -1;
    endResetModel();
    currentMoved_ = true;
    schedule();
}

void GridModel::rowsAppended(int64_t, int64_t) {
    if (held_) {
        heldChanged_ = true;
        return;
    }
    schedule();
}

void GridModel::rowChanged(int64_t row) {
    if (held_) {
        heldChanged_ = true;
        return;
    }
    changedFirst_ = changedFirst_ < 0 ? row : std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
    schedule();
}

void GridModel::currentRowChanged(int64_t) {
    if (held_) {
        heldChanged_ = true;
        return;
    }
    currentMoved_ = true;
    schedule();
}

}  // namespace quarvo

namespace quarvo {

void GridModel::hold(int first, int last) {
    if (held_) return;
    heldTitles_.clear();
    heldNumeric_.assign(size_t(columns_), false);
    for (int c = 0; c < columns_; ++c) {
        db::Field* f = field(c);
        heldTitles_ << (f ? f->fieldName() : QString());
        heldNumeric_[size_t(c)] = f && isNumeric(f->dataType());
    }
    heldFirst_ = qMax(0, first);
    heldLast_ = qMin(last, exposed_ - 1);
    heldTexts_.clear();
    for (int r = heldFirst_; r <= heldLast_; ++r)
        for (int c = 0; c < columns_; ++c) heldTexts_.push_back(field(c)->displayText(ds_.rowData(r)));
    heldReset_ = heldChanged_ = false;
    held_ = true;
}

void GridModel::release() {
    if (!held_) return;
    held_ = false;
    heldTexts_.clear();
    if (heldReset_) {
        dataSetReset();
    } else if (heldChanged_) {
        changedFirst_ = 0;
        changedLast_ = INT64_MAX;
        currentMoved_ = true;
    }
    applyPendingChanges();
}

}  // namespace quarvo
