// Editing the browsed table in the grid: the view's keys and editors, and
// the window's handlers that post, insert, delete and cancel rows through
// the data set. A row is posted when the operator leaves it and before any
// other work (the hook every handler's guard runs); nothing is committed.

#include "main/gridedit.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "app/plaintext.h"
#include "db/error.h"
#include "main/gridmodel.h"
#include "main/uFrmQuarvo.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace quarvo {

namespace {

const QString nullChoice = QStringLiteral("(NULL)");
// Text BLOBs open in a box taller than a cell.
constexpr int memoEditorLines = 8;

db::Field* fieldAt(const QModelIndex& index) {
    auto* model = qobject_cast<const GridModel*>(index.model());
    return model ? model->field(index.column()) : nullptr;
}

}  // namespace

// ---- editors ---------------------------------------------------------------

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    db::Field* f = fieldAt(index);
    if (!f) return QStyledItemDelegate::createEditor(parent, option, index);
    switch (f->dataType()) {
    case db::ftMemo: {
        auto* box = new QPlainTextEdit(parent);
        box->setTabChangesFocus(true);
        return box;
    }
    case db::ftBoolean: {
        auto* list = new QComboBox(parent);
        list->addItems({QStringLiteral("True"), QStringLiteral("False"), nullChoice});
        return list;
    }
    default: {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        if (f->dataType() == db::ftString) line->setMaxLength(int(std::min<unsigned>(f->charLength(), 32767)));
        return line;
    }
    }
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const bool retry = retryIndex_.isValid() && retryIndex_ == index;
    const QString text = retry ? retryText_ : index.data(Qt::EditRole).toString();
    if (retry) retryIndex_ = QPersistentModelIndex();
    editor->setProperty("quarvoLoaded", text);
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        box->setPlainText(text);
        box->selectAll();
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
        auto* model = qobject_cast<const GridModel*>(index.model());
        list->setCurrentIndex(model && model->isNull(index) && !retry ? 2 : std::max(0, list->findText(text)));
        editor->setProperty("quarvoLoaded", list->currentIndex());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(text);
    }
}

// An editor closed without a change writes nothing, so that looking into a
// cell does not start an edit of its row.
void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    QVariant value;
    bool changed = true;
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        const QString loaded = editor->property("quarvoLoaded").toString();
        const QString text = app::editorText(box, loaded);
        changed = text != loaded;
        value = text;
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
        changed = list->currentIndex() != editor->property("quarvoLoaded").toInt();
        if (list->currentIndex() != 2) value = list->currentText();
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        changed = line->text() != editor->property("quarvoLoaded").toString();
        value = line->text();
    }
    if (!changed) return;
    if (!model->setData(index, value.isNull() ? QVariant() : value, Qt::EditRole))
        emit const_cast<GridDelegate*>(this)->refused(index, value.toString());
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        QRect r = option.rect;
        r.setHeight(std::max(r.height(), box->fontMetrics().height() * memoEditorLines));
        r.setWidth(std::max(r.width(), box->fontMetrics().averageCharWidth() * 60));
        box->setGeometry(r);
        return;
    }
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}

// ---- the view --------------------------------------------------------------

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
    delegate_->retryIndex_ = index;
    delegate_->retryText_ = text;
    if (currentIndex() != index) setCurrentIndex(index);
    if (!QTableView::edit(index, AllEditTriggers, nullptr)) delegate_->retryIndex_ = QPersistentModelIndex();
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

// ---- the window's handlers -------------------------------------------------

void TfrmQuarvo::connectGridEditHandlers() {
    dtstable.setEditableTable(&Table);
    auto* view = static_cast<GridView*>(DBDados);
    // The grid's own keys work on the row being edited: they do not post it
    // first as other handlers do.
    auto grid = [this](void (TfrmQuarvo::*handler)()) {
        return [this, handler] { app::runHandler(DBDados, [&] { (this->*handler)(); }, false); };
    };
    connect(view, &GridView::insertRequested, this, grid(&TfrmQuarvo::gridInsert));
    connect(view, &GridView::appendRequested, this, grid(&TfrmQuarvo::gridAppend));
    connect(view, &GridView::deleteRequested, this, grid(&TfrmQuarvo::gridDelete));
    connect(view, &GridView::cancelRowRequested, this, grid(&TfrmQuarvo::gridCancelRow));
    connect(view, &GridView::setNullRequested, this, grid(&TfrmQuarvo::gridSetNull));
    connect(view, &GridView::readOnlyAttempt, this, [this](const QString& reason) {
        lblStatusCelula->setText(reason);
    });

    auto* setNull = new QAction(QStringLiteral("Definir como NULL"), DBDados);
    setNull->setObjectName(QStringLiteral("actDefinirNull"));
    setNull->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    setNull->setShortcutContext(Qt::WidgetShortcut);
    connect(setNull, &QAction::triggered, this, grid(&TfrmQuarvo::gridSetNull));
    DBDados->addAction(setNull);
    DBDados->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Before any other handler runs, the row being edited is posted.
    app::setBeforeHandler([this] { postGridEdit(); });

    for (GridModel* source : {&dtstable, &dtsScript})
        connect(source, &QAbstractItemModel::dataChanged, this, &TfrmQuarvo::updateCellStatus);
}

// A row a walk left in edit (refused) is not the grid's: it stays as the walk
// left it, for the next move of the data set to settle.
void TfrmQuarvo::postGridEdit() {
    if (!dtstable.ownsEdit()) return;
    if (!Table.modified()) {
        Table.cancel();  // a new row left untouched goes without a statement
        return;
    }
    try {
        Table.postReadingBack();
    } catch (const db::DbError& e) {
        if (!db::Connection::isConnectionLostError(e)) throw;
        // The row can never be posted through a lost connection: the
        // operator is told what was not written, and the work goes on (so
        // that "Desconectar" still works).
        Table.cancel();
        app::handleException(DBDados, e.message() + QStringLiteral(
            "\n\nA conexão com o banco foi perdida: as alterações do registro em edição não foram gravadas."));
    }
}

// The operator leaves the row being edited for the row at `viewRow`: it is
// posted (or, untouched, dropped). False when the server refused it: it
// stays current and in edit, with the values typed.
bool TfrmQuarvo::leaveGridRow(int viewRow) {
    if (viewRow == dtstable.currentRow()) return true;
    bool left = false;
    app::guarded(DBDados, [&] {
        postGridEdit();
        left = true;
    });
    updateStatus();
    return left;
}

void TfrmQuarvo::focusGridRow(int viewRow) {
    if (viewRow < 0 || DBDados->model() != &dtstable) return;
    const int column = std::max(DBDados->currentIndex().column(), 0);
    const QModelIndex target = dtstable.index(viewRow, std::min(column, dtstable.columnCount() - 1));
    DBDados->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    DBDados->scrollTo(target);
}

void TfrmQuarvo::gridInsert() {
    if (!Table.active()) return;
    const QString reason = Table.readOnlyReason();
    if (!reason.isEmpty()) {
        lblStatusCelula->setText(reason);
        return;
    }
    postGridEdit();
    Table.insert();
    dtstable.takeEdit();
    focusGridRow(dtstable.newRow());
}

void TfrmQuarvo::gridAppend() {
    if (!Table.active()) return;
    if (Table.state() == db::DataSetState::Insert && !Table.modified()) return;
    const QString reason = Table.readOnlyReason();
    if (!reason.isEmpty()) {
        lblStatusCelula->setText(reason);
        return;
    }
    postGridEdit();
    if (!Table.allFetched()) return;  // more rows come first, as the view scrolls
    Table.append();
    dtstable.takeEdit();
    focusGridRow(dtstable.newRow());
}

void TfrmQuarvo::gridCancelRow() {
    if (Table.state() == db::DataSetState::Browse) return;
    Table.cancel();
    focusGridRow(dtstable.currentRow());
    updateCellStatus();
}

void TfrmQuarvo::gridSetNull() {
    if (DBDados->model() != &dtstable) return;
    dtstable.writeCell(DBDados->currentIndex(), QVariant());
    updateCellStatus();
}

void TfrmQuarvo::gridDelete() {
    if (!Table.active() || DBDados->model() != &dtstable) return;
    if (Table.state() == db::DataSetState::Insert) {
        Table.cancel();  // the new row was never stored
        focusGridRow(dtstable.currentRow());
        return;
    }
    const QString reason = Table.readOnlyReason();
    if (!reason.isEmpty()) throw Error(reason);
    QList<int> rows;
    for (const QModelIndex& i : DBDados->selectionModel()->selectedIndexes())
        if (!rows.contains(i.row())) rows << i.row();
    const int current = DBDados->currentIndex().row();
    if (current >= 0 && !rows.contains(current)) rows << current;
    if (rows.isEmpty()) return;
    if (!app::warningOkCancel(rows.size() == 1 ? QStringLiteral("Excluir registro?")
                                               : QStringLiteral("Excluir todos os registros selecionados?")))
        return;
    // The row being edited goes with what was typed into it; another is posted first.
    if (Table.state() == db::DataSetState::Edit) {
        if (rows.contains(dtstable.currentRow()))
            Table.cancel();
        else
            postGridEdit();
    }
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        const int64_t at = dtstable.dataRow(row);
        if (at < 0 || at >= Table.fetchedCount()) continue;
        Table.moveTo(at);
        Table.remove();
    }
    dtstable.applyPendingChanges();
    focusGridRow(dtstable.currentRow());
}

// The current cell's null, or empty text, told in words.
void TfrmQuarvo::updateCellStatus() {
    if (!lblStatusCelula) return;
    auto* source = qobject_cast<GridModel*>(DBDados->model());
    const QModelIndex at = DBDados->currentIndex();
    db::Field* f = source && at.isValid() ? source->field(at.column()) : nullptr;
    if (!f || at.row() >= source->rowCount()) {
        lblStatusCelula->clear();
        return;
    }
    if (source->isNull(at))
        lblStatusCelula->setText(QStringLiteral("%1: NULL").arg(f->fieldName()));
    else if (f->holdsText() && f->dataType() == db::ftString && source->data(at).toString().isEmpty())
        lblStatusCelula->setText(QStringLiteral("%1: texto vazio").arg(f->fieldName()));
    else
        lblStatusCelula->setText(f->fieldName());
}

}  // namespace quarvo
