/*
 * Turns a data set into a Qt table model and keeps the view's row count in step with what the data
 * set reports as its observer. Row numbers come in two kinds: data rows, and view rows, where a
 * row being typed takes a place of its own at newRow_ and pushes later ones down by one. Resets,
 * single insertions and removals reach the view at once. Appended rows, repaints and cursor moves
 * are mostly noted in fields, and one queued applyPendingChanges() call delivers them. Cell edits
 * go through writeCell(), which puts the target row in edit first.
 */
#include "main/gridmodel.h"

#include "app/application.h"
#include "common/error.h"
#include "common/formats.h"
#include "ops/cellvalue.h"

#include <QBrush>
#include <QColor>
#include <QMetaObject>
#include <algorithm>
#include <climits>

namespace quarvo {

const QString GridModel::currentMark = QStringLiteral("\u25B6");
const QString GridModel::editMark = QStringLiteral("\u270E");
const QString GridModel::newRowMark = QStringLiteral("*");

namespace {

const QString sqlResultReadOnly = QStringLiteral(
    "O resultado da consulta SQL é somente leitura: abra a tabela em \"Abrir Arquivo\" para editá-la");

// Cells that cannot be edited, null values, and both.
const QColor readOnlyShade(0xE4, 0xE4, 0xE4);
const QColor nullShade(0xFF, 0xF4, 0xD0);
const QColor readOnlyNullShade(0xDC, 0xD4, 0xB8);

// Decides right alignment in data(); types not listed here keep the view's default alignment.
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

// The data set may already be open here, so the counts are taken now; otherwise they stay 0 until
// dataSetReset(). The data set must outlive the model, whose destructor still calls it.
GridModel::GridModel(db::DataSet& dataSet, QObject* parent) : QAbstractTableModel(parent), ds_(dataSet) {
    ds_.setObserver(this);
    columns_ = ds_.active() ? ds_.fieldCount() : 0;
    exposed_ = availableRows();
}

GridModel::~GridModel() { ds_.setObserver(nullptr); }

// Qt numbers rows with int while the data set counts in 64 bits, hence the cap at INT_MAX.
int GridModel::availableRows() const {
    return ds_.active() ? int(std::min<int64_t>(ds_.fetchedCount(), INT_MAX)) : 0;
}

db::Field* GridModel::field(int column) const {
    if (column < 0 || column >= columns_ || !ds_.active()) return nullptr;
    return &ds_.field(column);
}

// A current row that the view has not been given yet counts as none: with 256 rows exposed and the
// cursor on row 300, the result is -1.
int GridModel::currentRow() const {
    if (newRow_ >= 0) return newRow_;
    const int64_t row = ds_.active() ? ds_.recNo() : -1;
    return row >= 0 && row < exposed_ ? viewRow(row) : -1;
}

// With newRow_ at 3, view row 2 is data row 2, view row 3 has no data row (-1), and view row 5 is
// data row 4.
int64_t GridModel::dataRow(int view) const {
    if (newRow_ < 0 || view < newRow_) return view;
    return view == newRow_ ? -1 : view - 1;
}

// The inverse of dataRow(): with newRow_ at 3, data row 2 stays at 2 and data row 3 shows at view
// row 4.
int GridModel::viewRow(int64_t row) const { return int(newRow_ >= 0 && row >= newRow_ ? row + 1 : row); }

// The row being typed or edited is read from the edit buffer, so its values show before they are
// posted; other rows come from the cache.
const uint8_t* GridModel::rowBuffer(int view) const {
    if (view == newRow_) return ds_.editRow();
    const int64_t row = dataRow(view);
    if (ds_.state() == db::DataSetState::Edit && row == ds_.recNo() && ds_.editRow()) return ds_.editRow();
    return ds_.rowData(row);
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : exposed_ + (newRow_ >= 0 ? 1 : 0);
}

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant GridModel::data(const QModelIndex& index, int role) const {
    db::Field* f = index.isValid() && index.row() < rowCount() ? field(index.column()) : nullptr;
    if (!f) return {};
    switch (role) {
    case Qt::DisplayRole: return f->displayText(rowBuffer(index.row()));
    case Qt::EditRole: return editText(index);
    case Qt::TextAlignmentRole:
        if (isNumeric(f->dataType())) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::BackgroundRole: {
        // Must run before readOnly_ is indexed, because it gives the vector its size for the
        // current columns.
        updateEditInfo();
        const bool readOnly = !readOnly_[size_t(index.column())].isEmpty();
        const bool null = f->isNullIn(rowBuffer(index.row()));
        if (readOnly && null) return QBrush(readOnlyNullShade);
        if (readOnly) return QBrush(readOnlyShade);
        if (null) return QBrush(nullShade);
        return {};
    }
    default: return {};
    }
}

bool GridModel::isNull(const QModelIndex& index) const {
    db::Field* f = index.isValid() && index.row() < rowCount() ? field(index.column()) : nullptr;
    return !f || f->isNullIn(rowBuffer(index.row()));
}

// Text BLOBs show a mark in the cell; their editor opens with the text
// itself, which is read only for the current row.
QString GridModel::editText(const QModelIndex& index) const {
    db::Field* f = index.isValid() && index.row() < rowCount() ? field(index.column()) : nullptr;
    if (!f) return {};
    if (f->dataType() == db::ftMemo) {
        const bool current = index.row() == currentRow();
        return current ? f->asString() : QString();
    }
    return f->displayText(rowBuffer(index.row()));
}

// Fills the per-column caches on first need. Whatever changes the table or the columns must clear
// editInfoValid_, as setEditableTable() and dataSetReset() do, or old reasons and an old size
// would be used.
void GridModel::updateEditInfo() const {
    if (editInfoValid_) return;
    readOnly_.assign(size_t(columns_), table_ ? QString() : sqlResultReadOnly);
    textColumn_.assign(size_t(columns_), false);
    for (int c = 0; c < columns_; ++c) {
        db::Field* f = field(c);
        if (!f) continue;
        textColumn_[size_t(c)] = f->holdsText();
        if (table_) readOnly_[size_t(c)] = table_->columnReadOnlyReason(c);
    }
    editInfoValid_ = true;
}

QString GridModel::readOnlyReason(const QModelIndex& index) const {
    if (!index.isValid() || index.column() >= columns_ || !ds_.active()) return sqlResultReadOnly;
    updateEditInfo();
    return readOnly_[size_t(index.column())];
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && readOnlyReason(index).isEmpty()) f |= Qt::ItemIsEditable;
    return f;
}

// Without a table each column has a read-only reason, so table_ is dereferenced below only when it
// is set.
void GridModel::writeCell(const QModelIndex& index, const QVariant& value) {
    const QString reason = readOnlyReason(index);
    if (!reason.isEmpty()) throw Error(reason);
    // Checked before the cursor moves or editing begins, so that a refusal thrown here leaves the
    // data set's position and state alone.
    ops::checkCellText(*table_, index.column(), value.toString(), value.isNull());
    // A new row is already open for typing. Another row is opened from Browse, or accepted if it
    // is the one in edit: with row 4 in edit, writing to row 7 throws.
    if (index.row() != newRow_) {
        const int64_t row = dataRow(index.row());
        if (ds_.state() == db::DataSetState::Browse) {
            if (ds_.recNo() != row) ds_.moveTo(row);
            ds_.edit();
        } else if (ds_.state() != db::DataSetState::Edit || ds_.recNo() != row) {
            throw Error(QStringLiteral("Outro registro está em edição: grave-o ou cancele-o antes"));
        }
    }
    // Set before the write, so the row still counts as the grid's own edit if the write throws.
    ownEdit_ = true;
    ops::writeCellText(*table_, index.column(), value.toString(), value.isNull());
    // The whole row is announced, since rowBuffer() may now serve all its cells from the edit
    // buffer, and the header may change to the edit mark.
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columns_ - 1));
    emit headerDataChanged(Qt::Vertical, index.row(), index.row());
}

// writeCell() reports refusals by throwing; they are caught here because exceptions must not
// travel through Qt's event handling.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole) return false;
    try {
        writeCell(index, value);
        return true;
    } catch (...) {
        app::handleException(this, app::exceptionMessage(std::current_exception()));
        return false;
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        db::Field* f = field(section);
        return f ? QVariant(f->fieldName()) : QVariant();
    }
    // Tested first because currentRow() returns newRow_ while a row is being typed, so both marks
    // can fall on the same section.
    if (section == newRow_) return newRowMark;
    if (section == indicatorRow_)
        return ds_.state() == db::DataSetState::Edit ? editMark : currentMark;
    return QString();
}

// No more rows are offered during an insertion or while a new row is being typed;
// exposeFetchedRows() would refuse them then.
bool GridModel::canFetchMore(const QModelIndex& parent) const {
    if (parent.isValid() || inserting_ || newRow_ >= 0 || !ds_.active() || exposed_ == INT_MAX) return false;
    return exposed_ < availableRows() || !ds_.allFetched();
}

void GridModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    // Rows that a walk already read come first; only then the server.
    if (exposed_ == availableRows()) ds_.fetchMore(fetchBatch);
    // Called directly, since rowsAppended() only schedules. If a walk has read 1000 rows and 256
    // are exposed, the other 744 appear here without a server read.
    exposeFetchedRows();
    emit rowsRead();
}

// Whoever listens to the insertion may ask for more rows meanwhile; they wait
// until this one is complete.
void GridModel::exposeFetchedRows() {
    const int available = availableRows();
    if (inserting_ || newRow_ >= 0 || available <= exposed_) return;
    inserting_ = true;
    // The range is inclusive: going from 256 to 512 rows announces 256 to 511. Qt needs exposed_
    // to change between the begin and end calls.
    beginInsertRows({}, exposed_, available - 1);
    exposed_ = available;
    endInsertRows();
    inserting_ = false;
}

// However many changes a loop causes, one call is queued until it runs. Passing this as context
// makes Qt drop the call if the model is destroyed first.
void GridModel::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // A call that something else ran first has nothing left to do.
    QMetaObject::invokeMethod(this, [this] {
        if (scheduled_) applyPendingChanges();
    }, Qt::QueuedConnection);
}

void GridModel::applyPendingChanges() {
    scheduled_ = false;
    // Comes first because the changed range and the current row are both limited by exposed_.
    exposeFetchedRows();
    if (changedFirst_ >= 0) {
        // A range of 0 to INT64_MAX with 100 rows exposed becomes 0 to 99; with none exposed, last
        // is -1 and nothing is emitted.
        const int first = int(std::min<int64_t>(changedFirst_, exposed_));
        const int last = int(std::min<int64_t>(changedLast_, exposed_ - 1));
        // Cleared before the signal, so that changes noted by its listeners are kept for the next
        // round.
        changedFirst_ = changedLast_ = -1;
        if (first <= last && columns_ > 0) emit dataChanged(index(first, 0), index(last, columns_ - 1));
    }
    if (currentMoved_) {
        currentMoved_ = false;
        const int before = indicatorRow_;
        indicatorRow_ = currentRow();
        // The old mark's row may have gone since, hence the range check. The signal below is sent
        // even if the row number is the same, as after a change of edit state.
        if (before >= 0 && before < rowCount()) emit headerDataChanged(Qt::Vertical, before, before);
        if (indicatorRow_ >= 0) emit headerDataChanged(Qt::Vertical, indicatorRow_, indicatorRow_);
        emit currentRowMoved(indicatorRow_);
    }
}

// Opening and closing replace everything at once, so the view learns of it
// at once: it must never ask for rows or fields that are gone.
void GridModel::dataSetReset() {
    beginResetModel();
    columns_ = ds_.active() ? ds_.fieldCount() : 0;
    exposed_ = availableRows();
    newRow_ = -1;
    ownEdit_ = false;
    editInfoValid_ = false;
    indicatorRow_ = -1;
    changedFirst_ = changedLast_ = -1;
    endResetModel();
    // The new current row is announced from the event loop, after the view has finished its reset.
    currentMoved_ = true;
    schedule();
}

void GridModel::rowsAppended(int64_t first, int64_t) {
    // A new row typed after the last one, now posted, takes its own place.
    if (newRow_ >= 0 && ds_.state() != db::DataSetState::Insert && first == newRow_ && first == exposed_) {
        // The view already counts this row, so no insertion is announced: with newRow_ and
        // exposed_ both 10, rowCount() is 11 before, and still 11 once 11 rows are available.
        newRow_ = -1;
        exposed_ = availableRows();
        emit dataChanged(index(int(first), 0), index(int(first), columns_ - 1));
    }
    schedule();
}

void GridModel::rowInserted(int64_t row) {
    if (newRow_ >= 0 && row == newRow_) {
        // As in rowsAppended(), the typed row turns into a data row in place and rowCount() does
        // not change.
        newRow_ = -1;
        ++exposed_;
        emit dataChanged(index(int(row), 0), index(int(row), columns_ - 1));
    } else if (row <= exposed_) {
        beginInsertRows({}, viewRow(row), viewRow(row));
        ++exposed_;
        endInsertRows();
    }
    currentMoved_ = true;
    schedule();
}

void GridModel::rowRemoved(int64_t row) {
    if (row < exposed_) {
        const int view = viewRow(row);
        beginRemoveRows({}, view, view);
        --exposed_;
        endRemoveRows();
        // Keeps the index on the header that shows the mark: if it was 8 and view row 5 goes, it
        // is now 7.
        if (indicatorRow_ > view) --indicatorRow_;
    }
    currentMoved_ = true;
    schedule();
}

void GridModel::editStateChanged() {
    if (ds_.state() == db::DataSetState::Browse) ownEdit_ = false;
    // A new row changes the rows the view has at once; the rest (the row's
    // cells and its mark) waits for the event loop, like a walk's posts.
    syncNewRow();
    // The row's cells may switch between edit buffer and cache, so they need repainting.
    if (ds_.recNo() >= 0) noteChanged(ds_.recNo());
    currentMoved_ = true;
    schedule();
}

// A new row being typed is a view row of its own at its place; it goes when
// the data set drops it, and becomes the data set's row when posted.
void GridModel::syncNewRow() {
    int want = -1;
    if (table_ && ds_.state() == db::DataSetState::Insert) {
        // Must precede setting newRow_, which blocks further exposure. A place beyond the exposed
        // rows is then cut back to just after the last one.
        exposeFetchedRows();
        want = int(std::min<int64_t>(ds_.insertPlace(), exposed_));
    }
    if (want == newRow_) return;
    // A change of place is told as a removal followed by an insertion, with newRow_ updated inside
    // each pair so that rowCount() agrees with what was announced.
    if (newRow_ >= 0) {
        beginRemoveRows({}, newRow_, newRow_);
        newRow_ = -1;
        endRemoveRows();
    }
    if (want >= 0) {
        beginInsertRows({}, want, want);
        newRow_ = want;
        endInsertRows();
    }
}

void GridModel::rowChanged(int64_t row) {
    noteChanged(row);
    schedule();
}

// Keeps a single span rather than a list: rows 3 and 90 give 3 to 90, repainting those between
// too. A first row of -1 means nothing is noted.
void GridModel::noteChanged(int64_t row) {
    changedFirst_ = changedFirst_ < 0 ? row : std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
}

// The row passed in is not kept; applyPendingChanges() asks for the position again, so only the
// last of many moves matters.
void GridModel::currentRowChanged(int64_t) {
    currentMoved_ = true;
    schedule();
}

// Nothing may be left for the event loop to apply while the data set is
// lent: it would read the data set from this thread.
void GridModel::lend(db::DataSetObserver& meanwhile) {
    // Also clears scheduled_, so a call still in the queue does nothing when it runs.
    applyPendingChanges();
    ds_.setObserver(&meanwhile);
}

// A reset takes precedence, as it rereads all counts. For mere changes the rows are unknown, so
// the widest span is noted and cut to the exposed rows later.
void GridModel::takeBack(bool reset, bool changed) {
    ds_.setObserver(this);
    if (reset) {
        dataSetReset();
    } else if (changed) {
        changedFirst_ = 0;
        changedLast_ = INT64_MAX;
        currentMoved_ = true;
        schedule();
    }
}

}  // namespace quarvo
