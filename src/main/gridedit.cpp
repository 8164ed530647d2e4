// Editing the browsed table in the grid, the window's side: the handlers
// that post, insert, delete and cancel rows through the data set. A row is
// posted when the operator leaves it and before any other work (the hook
// every handler's guard runs); nothing is committed.

#include "app/application.h"
#include "app/dialogs.h"
#include "db/error.h"
#include "main/gridmodel.h"
#include "main/gridview.h"
#include "main/uFrmQuarvo.h"

#include <QAction>
#include <QLabel>

#include <algorithm>

namespace quarvo {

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
