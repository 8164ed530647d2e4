// The grid's view: the keys that edit, insert, delete and cancel, the
// reason a cell cannot be edited shown when the operator tries, and the
// snapshot shown in the model's place while long work has the data set.

#include "main/gridview.h"

#include "main/griddelegate.h"
#include "main/gridmodel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

namespace quarvo {

namespace {

// Rows past the first one in view when the view cannot tell its last (it
// has not been laid out): more than any screen shows.
constexpr int screenRows = 200;

}  // namespace

GridView::GridView(QWidget* parent) : QTableView(parent), delegate_(new GridDelegate(this)) {
    setItemDelegate(delegate_);
    setEditTriggers(DoubleClicked | SelectedClicked | EditKeyPressed | AnyKeyPressed);
    // After the refusal's box, the editor opens again with what was typed.
    connect(delegate_, &GridDelegate::refused, this, [this](const QModelIndex& index, const QString& typed) {
        const QPersistentModelIndex at(index);
        QMetaObject::invokeMethod(this, [this, at, typed] {
            if (at.isValid()) editWithText(at, typed);
        }, Qt::QueuedConnection);
    });
}

GridModel* GridView::gridModel() const { return qobject_cast<GridModel*>(model()); }

void GridView::editWithText(const QModelIndex& index, const QString& text) {
    delegate_->openWithText(index, text);
    if (currentIndex() != index) setCurrentIndex(index);
    if (!QTableView::edit(index, AllEditTriggers, nullptr)) delegate_->forgetText();
}

bool GridView::onLastRow() const {
    const GridModel* m = gridModel();
    return m && currentIndex().isValid() && currentIndex().row() == m->rowCount() - 1 && !m->canFetchMore({});
}

void GridView::keyPressEvent(QKeyEvent* event) {
    GridModel* m = gridModel();
    const bool editable = m && m->editableTable() && state() != EditingState;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (editable) {
        const int key = event->key();
        if (key == Qt::Key_Insert && mods == Qt::NoModifier) return emit insertRequested();
        if (key == Qt::Key_Delete && mods == Qt::ControlModifier) return emit deleteRequested();
        if (key == Qt::Key_Escape && mods == Qt::NoModifier) return emit cancelRowRequested();
        if (key == Qt::Key_N && mods == (Qt::ControlModifier | Qt::ShiftModifier)) return emit setNullRequested();
        if (key == Qt::Key_Down && mods == Qt::NoModifier && onLastRow()) return emit appendRequested();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier && currentIndex().isValid()) {
            edit(currentIndex(), EditKeyPressed, event);
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

// A cell that cannot be edited says why, when the operator tries to type
// into it; a row other than the one being edited waits until that one is
// posted.
bool GridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    GridModel* m = gridModel();
    const bool asked = trigger == AnyKeyPressed || trigger == EditKeyPressed || trigger == DoubleClicked;
    if (m && index.isValid() && (asked || trigger == SelectedClicked) && state() != EditingState) {
        if (trigger == AnyKeyPressed && event && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->text().trimmed().isEmpty() &&
            static_cast<QKeyEvent*>(event)->text() != QStringLiteral(" "))
            return QTableView::edit(index, trigger, event);
        const QString reason = m->readOnlyReason(index);
        if (!reason.isEmpty()) {
            if (asked) emit readOnlyAttempt(reason);
            return false;
        }
        const int editing = m->currentRow();
        const db::DataSetState state = m->dataSet().state();
        if (state != db::DataSetState::Browse && editing != index.row()) return false;
    }
    return QTableView::edit(index, trigger, event);
}

QModelIndex GridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    GridModel* m = gridModel();
    if (action == MoveNext && m && m->editableTable() && onLastRow() &&
        currentIndex().column() == m->columnCount() - 1) {
        emit appendRequested();
        if (m->newRow() >= 0) return m->index(m->newRow(), 0);
        return currentIndex();
    }
    return QTableView::moveCursor(action, modifiers);
}

int GridView::firstRowInView() const { return std::max(0, rowAt(0)); }

int GridView::lastRowInView() const {
    const int last = rowAt(std::max(0, viewport()->height() - 1));
    return last >= 0 ? last : firstRowInView() + screenRows;
}

// ---- the snapshot in the model's place -------------------------------------

GridView::Kept GridView::keep() const {
    Kept kept;
    const QHeaderView* titles = horizontalHeader();
    for (int c = 0; c < titles->count(); ++c) kept.widths.push_back(titles->sectionSize(c));
    kept.horizontalScroll = horizontalScrollBar()->value();
    kept.verticalScroll = verticalScrollBar()->value();
    kept.sortSection = titles->sortIndicatorSection();
    kept.sortOrder = titles->sortIndicatorOrder();
    return kept;
}

// Setting a model resets the titles' sections and the scroll bars.
void GridView::restore(const Kept& kept) {
    QHeaderView* titles = horizontalHeader();
    for (int c = 0; c < titles->count() && c < int(kept.widths.size()); ++c) titles->resizeSection(c, kept.widths[size_t(c)]);
    titles->setSortIndicator(kept.sortSection, kept.sortOrder);
    executeDelayedItemsLayout();
    updateGeometries();  // the scroll bars' ranges for the rows now shown
    horizontalScrollBar()->setValue(kept.horizontalScroll);
    verticalScrollBar()->setValue(kept.verticalScroll);
}

void GridView::showSnapshot(QAbstractItemModel& snapshot) {
    if (shown_) return;
    kept_ = keep();
    shown_ = model();
    selection_ = selectionModel();
    // The model's selection model stays aside, following the model, to come
    // back as it is; the snapshot gets one of its own, with the same cells.
    QTableView::setModel(&snapshot);
    QItemSelection same;
    for (const QItemSelectionRange& r : selection_->selection())
        same.select(snapshot.index(r.top(), r.left()), snapshot.index(r.bottom(), r.right()));
    selectionModel()->select(same, QItemSelectionModel::Select);
    const QModelIndex current = selection_->currentIndex();
    if (current.isValid())
        selectionModel()->setCurrentIndex(snapshot.index(current.row(), current.column()), QItemSelectionModel::NoUpdate);
    restore(kept_);
}

void GridView::showModel() {
    if (!shown_) return;
    QItemSelectionModel* snapshotSelection = selectionModel();
    QTableView::setModel(std::exchange(shown_, nullptr));
    QItemSelectionModel* made = selectionModel();
    setSelectionModel(std::exchange(selection_, nullptr));
    delete made;
    delete snapshotSelection;
    restore(kept_);
}

}  // namespace quarvo
