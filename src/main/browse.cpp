// The table browser: opening the named table in the grid, its filter and
// sort order, the grid's data source per tab, and the text panel that edits
// binary fields as text and lists the script runner's errors.

#include "main/uFrmQuarvo.h"
#include "ops/history/grid.h"

#include "app/application.h"
#include "app/plaintext.h"
#include "db/sqltext.h"
#include "main/longwork.h"
#include "ops/walks.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QScrollBar>

namespace quarvo {

namespace {

constexpr int sqlTabHeight = 250;
constexpr int otherTabsHeight = 160;

// The order a sort text sets when it is one column, by the column's name.
struct SingleOrder {
    QString name;
    bool descending = false;
};
std::optional<SingleOrder> singleOrder(const QString& sortText) {
    const auto columns = db::parseSortList(sortText);
    if (!columns || columns->size() != 1) return std::nullopt;
    return SingleOrder{db::identifierToName(columns->first().identifier), columns->first().descending};
}

// What a click on the title of column `name` orders by, from the order in
// force: that column, then the same descending, then the natural order.
QString orderAfterTitleClick(const QString& inForce, const QString& name) {
    const QString column = db::listedIdentifier(name);
    const auto current = singleOrder(inForce);
    if (!current || current->name != name) return column;
    return current->descending ? QString() : column + QStringLiteral(" DESC");
}

}  // namespace

void TfrmQuarvo::connectBrowseHandlers() {
    using app::connectGuarded;
    connectGuarded(btnAbrir, &QToolButton::clicked, this, &TfrmQuarvo::btnAbrirClick);
    connectGuarded(btnAtiva, &QToolButton::clicked, this, &TfrmQuarvo::btnAtivaClick);
    connectGuarded(btnDesativa, &QToolButton::clicked, this, &TfrmQuarvo::btnDesativaClick);
    connectGuarded(Ordem, &QPushButton::clicked, this, &TfrmQuarvo::OrdemClick);
    // The row being edited is posted before the tab changes; when the server
    // refuses it, the tab the operator left comes back, so the grid and the
    // tab never disagree.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int tab) {
        {
            const bool outermost = app::handlerEvents().running() == 0;
            const app::HandlerEvents::Running running;
            app::guarded(PageControl1, [&] {
                if (outermost) {
                    try {
                        app::runBeforeHandler();
                    } catch (...) {
                        const QSignalBlocker quiet(PageControl1);
                        PageControl1->setCurrentIndex(shownTab_);
                        throw;
                    }
                }
                shownTab_ = tab;
                PageControl1Change();
            });
        }
        emit app::handlerEvents().handlerFinished();
    });
    connectGuarded(btnConfMemo, &QToolButton::clicked, this, &TfrmQuarvo::btnConfMemoClick);
    connectGuarded(btnCancMemo, &QToolButton::clicked, this, &TfrmQuarvo::btnCancMemoClick);
    connectGuarded(Button4, &QPushButton::clicked, this, &TfrmQuarvo::Button4Click);
    // The view never sorts by itself: a title click asks the server.
    connect(DBDados->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        app::runHandler(DBDados->horizontalHeader(), [&] { DBDadosTitleClick(column); });
    });
    connect(&app::handlerEvents(), &app::HandlerEvents::handlerFinished, this, &TfrmQuarvo::showOrderInForce);
    connect(DBDados, &QTableView::clicked, this, [this](const QModelIndex& index) {
        app::guarded(DBDados, [&] { DBDadosCellClick(index.column()); });
    });
    for (GridModel* source : {&dtstable, &dtsScript})
        connect(source, &GridModel::currentRowMoved, this, [this, source](int row) {
            app::guarded(DBDados, [&] { followCurrentRow(*source, row); });
        });
    bindGrid(dtstable);
    DBDados->installEventFilter(this);
    // Queued: the scroll bar acts before its value changes.
    connect(DBDados->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderToMaximum) return;
        QMetaObject::invokeMethod(this, [this] { app::guarded(DBDados, [this] { goToLastRow(); }); },
                                  Qt::QueuedConnection);
    });
    connect(DBDados->verticalScrollBar(), &QAbstractSlider::sliderReleased, this, [this] {
        const QScrollBar* bar = DBDados->verticalScrollBar();
        if (bar->value() == bar->maximum()) app::guarded(DBDados, [this] { goToLastRow(); });
    });
}

void TfrmQuarvo::goToLastRow() {
    GridModel& source = gridSource();
    db::DataSet& ds = source.dataSet();
    if (!ds.active()) return;
    if (!ds.allFetched())
        runLongWork(*this, QStringLiteral("Último registro"), [&ds](ops::Progress& p) { ops::readAllRows(ds, p); });
    if (ds.fetchedCount() == 0) return;
    ds.moveTo(ds.fetchedCount() - 1);
    source.applyPendingChanges();
}

// Always one of the two: the grid is bound from construction on.
GridModel& TfrmQuarvo::gridSource() const { return *static_cast<GridModel*>(DBDados->model()); }

// The grid shows one data source and keeps it on the row the operator picks;
// the data set's own moves come back through followCurrentRow.
void TfrmQuarvo::bindGrid(GridModel& source) {
    if (DBDados->model() == &source) return;
    QItemSelectionModel* previous = DBDados->selectionModel();
    DBDados->setModel(&source);
    delete previous;  // the view makes a new one for every model
    fitGridColumns();
    connect(DBDados->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, &source](const QModelIndex& current) {
                updateCellStatus();
                db::DataSet& ds = source.dataSet();
                if (!current.isValid() || !ds.active()) return;
                // Leaving the row being edited posts it; refused, the grid goes
                // back to it, still in edit with what was typed.
                if (&source == &dtstable && !leaveGridRow(current.row())) {
                    const int editing = source.currentRow();
                    QMetaObject::invokeMethod(this, [this, editing] { focusGridRow(editing); }, Qt::QueuedConnection);
                    return;
                }
                app::guarded(DBDados, [&] {
                    // A new row dropped on the way may have moved the rows below it up.
                    const int64_t row = source.dataRow(DBDados->currentIndex().row());
                    if (row >= 0 && row != ds.recNo()) ds.moveTo(row);
                });
            });
    followCurrentRow(source, source.currentRow());
}

void TfrmQuarvo::followCurrentRow(GridModel& source, int row) {
    if (DBDados->model() != &source) return;
    QItemSelectionModel* selection = DBDados->selectionModel();
    if (row < 0) {
        selection->clearCurrentIndex();
        return;
    }
    const int column = qMax(DBDados->currentIndex().column(), 0);
    if (column >= source.columnCount()) return;
    const QModelIndex target = source.index(row, column);
    if (target == DBDados->currentIndex()) return;
    selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    DBDados->scrollTo(target);
}

// The box's current item counts only while the box shows its text: once the
// operator edits the text, what is typed is what counts.
QString TfrmQuarvo::tableNameInBox() const {
    const QString text = edtArquivo->currentText();
    const int picked = edtArquivo->currentIndex();
    if (picked >= 0 && edtArquivo->itemText(picked) == text) return db::listedIdentifier(text);
    return text;
}

void TfrmQuarvo::btnAbrirClick() {
    Table.close();
    Table.setTableName(tableNameInBox());
    runLongWork(*this, btnAbrir->text(), [this](ops::Progress& p) { ops::openDataSet(Table, p); });
    bindGrid(dtstable);
}

// Marked as filtered first, then given the expression; an expression the
// server refuses stays set, with the rows shown before.
// Reading the table again may take long (a filter or an order over many
// rows): it runs as long work that the operator can stop in the server.
void TfrmQuarvo::btnAtivaClick() {
    const QString filter = edtFiltro->text();
    runLongWork(*this, btnAtiva->text(), [&](ops::Progress& p) {
        ops::rereadDataSet(Table, p, [&] {
            Table.setFiltered(true);
            Table.setFilter(filter);
        });
    });
}

void TfrmQuarvo::btnDesativaClick() {
    runLongWork(*this, btnDesativa->text(), [&](ops::Progress& p) {
        ops::rereadDataSet(Table, p, [&] {
            Table.setFiltered(false);
            Table.setFilter(QString());
        });
    });
}

void TfrmQuarvo::OrdemClick() {
    const QString order = EDToRDEM->text();
    runLongWork(*this, Ordem->text(), [&](ops::Progress& p) {
        ops::rereadDataSet(Table, p, [&] { Table.setIndexFieldNames(order); });
    });
}

// The setting goes back when the server refuses the order (or the operator
// stops the reading): the rows shown are still in the order before, and later
// readings must not fail on an order the operator never typed.
void TfrmQuarvo::DBDadosTitleClick(int column) {
    if (&gridSource() != &dtstable || !Table.active()) return;
    const db::Field* field = dtstable.field(column);
    if (!field) return;
    const QString before = Table.indexFieldNames();
    const QString order = orderAfterTitleClick(before, field->fieldName());
    // Whatever the outcome, the box shows the order in force, and the column
    // stays selected as the press on its title selected it (reading the rows
    // again drops the selection), so a copy takes it whole.
    const auto afterwards = qScopeGuard([this, column] {
        EDToRDEM->setText(Table.indexFieldNames());
        if (column < dtstable.columnCount()) DBDados->selectColumn(column);
    });
    runLongWork(*this, Ordem->text(), [&](ops::Progress& p) {
        ops::rereadDataSet(Table, p, [&] {
            try {
                Table.setIndexFieldNames(order);
            } catch (...) {
                try {
                    Table.setIndexFieldNames(before);
                } catch (...) {
                    // The first failure is the one reported; the setting is back either way.
                }
                throw;
            }
        });
    });
}

// Runs after every handler, so the arrow follows every way the order or the
// grid's data source changes. Titles only: the rows being read by long work
// are not touched.
void TfrmQuarvo::showOrderInForce() {
    // A nested handler (in a dialog an operation opened) ends while the outer
    // one may still be changing the order; the outer one's end comes later.
    if (app::handlerEvents().running() > 0) return;
    QHeaderView* titles = DBDados->horizontalHeader();
    int section = -1;
    Qt::SortOrder direction = Qt::AscendingOrder;
    if (&gridSource() == &dtstable && Table.active()) {
        if (const auto order = singleOrder(Table.indexFieldNames())) {
            for (int c = 0; c < dtstable.columnCount() && section < 0; ++c)
                if (dtstable.headerData(c, Qt::Horizontal).toString() == order->name) section = c;
            if (order->descending) direction = Qt::DescendingOrder;
        }
    }
    titles->setSortIndicator(section, direction);
}

void TfrmQuarvo::PageControl1Change() {
    if (PageControl1->currentWidget() == TabSheet4) {
        PageControl1->resize(PageControl1->width(), sqlTabHeight);
        bindGrid(dtsScript);
    } else {
        PageControl1->resize(PageControl1->width(), otherTabsHeight);
        bindGrid(dtstable);
    }
}

// Only binary BLOB columns open the panel. The type is the clicked column's
// own; the value always comes from the browsed table's current row.
void TfrmQuarvo::DBDadosCellClick(int column) {
    GridModel& source = gridSource();
    db::Field* field = source.field(column);
    if (!field || field->dataType() != db::ftBlob) return;
    pnlMemo->show();
    pnlMemo->raise();
    nomeScript = source.headerData(column, Qt::Horizontal).toString();
    loadMemo(Table.fieldByName(nomeScript).asString());
}

void TfrmQuarvo::loadMemo(const QString& text) {
    memo->setPlainText(text);
    memoLoaded_ = text;
    setMemoShowsScriptErrors(false);
}

// Characters and line ends come back as they were read, except where the
// operator changed them.
QString TfrmQuarvo::memoText() const { return app::editorText(memo, memoLoaded_); }

void TfrmQuarvo::btnConfMemoClick() {
    pnlMemo->hide();
    // The error list is never written over stored data.
    if (memoShowsScriptErrors()) return;
    Table.edit();
    Table.fieldByName(nomeScript).setAsString(memoText());
    ops::GridHistory::Caption caption(historyKeeper.grid(), QStringLiteral("Confirma"));
    Table.post();
}

void TfrmQuarvo::btnCancMemoClick() { pnlMemo->hide(); }

// A panel opened here is the error list's, whatever the memo holds, so
// "Confirma" will not write it into a field.
void TfrmQuarvo::Button4Click() {
    if (!pnlMemo->isHidden()) {
        pnlMemo->hide();
        return;
    }
    setMemoShowsScriptErrors(true);
    pnlMemo->show();
    pnlMemo->raise();
}

}  // namespace quarvo
