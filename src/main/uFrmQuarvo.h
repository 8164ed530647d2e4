#pragma once
// The main window: five tabs of operator inputs over a grid, and the
// connection with its data sets. Its handlers live in one file per feature
// (connection.cpp, ...); each is connected through the guard, so a failure
// ends the handler and is reported by the utility form.

#include "app/dialogs.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "db/query.h"
#include "db/table.h"
#include "main/gridmodel.h"
#include "main/historyhost.h"
#include "ops/history/keeper.h"
#include "ui_uFrmQuarvo.h"

#include <QWidget>
#include <functional>

class QKeyEvent;
class QLabel;
class QStatusBar;

namespace quarvo {

class TfrmHistorico;

class TfrmQuarvo : public QWidget, public Ui::TfrmQuarvo, public HistoryHost {
    Q_OBJECT
public:
    explicit TfrmQuarvo(QWidget* parent = nullptr);
    ~TfrmQuarvo() override;

    // Start-up and closing.
    void FormActivate();
    void FormClose();

    // Connection and transaction (connection.cpp).
    void SpeedButton6Click();
    void btnconClick();
    void Conect_discont(bool Conectar);
    void btnFecharClick();
    void SpeedButton9Click();
    void SpeedButton10Click();
    void SpeedButton11Click();
    // Commits the whole open transaction; a refused commit is rolled back and
    // reported here, never passed on. The data set is not used. True when the
    // work was committed.
    bool dtmSuporteCommit(db::DataSet* DataSet = nullptr);
    // Once the operator's handler has finished: the data sets that show rows a
    // rollback undid (a refused commit, the rollback button, a ROLLBACK typed
    // on the SQL tab) are read again, or closed, so the grid never shows
    // undone values as stored ones.
    void refreshUndoneRows();

    // Bulk operations (bulk_delete.cpp, bulk_write.cpp, bulk_copy.cpp, bulk_arith.cpp).
    void SpeedButton1Click();  // "Eliminar Registros Filtrados"
    void SpeedButton7Click();  // "Empty na Tabela"
    void SpeedButton8Click();  // "Empty todas tabelas"
    void btnProcessarClick();  // "Grava Campo": set a value, or renumber
    void SpeedButton2Click();  // "Soma Campo"
    void SpeedButton3Click();  // "Conta Registros"
    void Button5Click();       // "Str Zeros"
    void SpeedButton4Click();  // "Cruzar Campo"
    void SpeedButton5Click();  // "+  -  * / "

    // The connection before its data sets: they are released first.
    db::Connection dtbSuporte;
    db::Query sql;
    db::Table Table;
    db::Query qryScript;
    // The history of changes of the connected database.
    ops::HistoryKeeper historyKeeper{dtbSuporte};
    // The field that the text panel writes back.
    QString nomeScript;
    app::FileDialog OpenDialog1;
    app::FileDialog AbrirArq;

    // Table browser (browse.cpp): the grid's two data sources, the browsed
    // table's buttons, the tab-change rule and the text panel. Declared after
    // the data sets they show, so they go first.
    GridModel dtstable{Table};
    GridModel dtsScript{qryScript};
    // The table the table-name box names, as an identifier: a name picked
    // from the box's list means exactly that listed table (quoted when
    // needed); typed text is returned as typed, for the identifier rules.
    QString tableNameInBox() const;
    void btnAbrirClick();
    void btnAtivaClick();
    void btnDesativaClick();
    void OrdemClick();
    // Runs when the operator selects a tab; code that brings a tab to the
    // front does so under a QSignalBlocker on PageControl1, so it does not.
    void PageControl1Change();
    void DBDadosCellClick(int column);
    // A click on a column title of the browsed table: ordered by it, then
    // descending, then in the table's natural order (see browse.cpp).
    void DBDadosTitleClick(int column);
    void btnConfMemoClick();
    void btnCancMemoClick();
    void Button4Click();
    // The data source the grid shows.
    GridModel& gridSource() const;
    // Ctrl+End and the scroll bar pulled to its end: the grid's real last
    // row, every row read first.
    void goToLastRow();

    // Editing in the grid (gridedit.cpp). The row being edited is posted
    // (into the open transaction, nothing committed) when the operator leaves
    // it and, through postGridEdit, before any other handler runs; a new row
    // left untouched is dropped.
    void postGridEdit();
    bool leaveGridRow(int viewRow);
    void gridInsert();
    void gridAppend();
    void gridDelete();
    void gridCancelRow();
    void gridSetNull();
    void updateCellStatus();

    // Copy and paste in the grid (gridclipboard.cpp): Ctrl+C, Ctrl+Shift+C
    // (with the column titles) and Ctrl+V.
    void DBDadosCopy(bool withTitles);
    void DBDadosPaste();

    // SQL tab (sqlconsole.cpp).
    void Button1Click();
    void Button2Click();
    void btnExecutClick();
    void Button3Click();
    // Whether the text panel's memo holds the script runner's error list
    // rather than a field's text: a script run sets it, loading a field's
    // text into the memo clears it, so "Confirma" can tell the two apart.
    bool memoShowsScriptErrors() const { return memoShowsScriptErrors_; }
    void setMemoShowsScriptErrors(bool on) { memoShowsScriptErrors_ = on; }

    // Spreadsheet export (export.cpp): the browsed table or the SQL tab's
    // query into an .xlsx file.
    void SpeedButton12Click();
    void btnExcelClick();
    void ExportaPlanilha(db::DataSet& DataSet);
    // Asks for the .xlsx file through the save dialog (a name that is
    // missing or not an .xlsx is refused, an existing file replaced only when
    // the operator agrees), then runs `write` as long work titled `title` and
    // says that the file was written.
    void exportToSpreadsheet(const QString& title,
                             const std::function<void(const QString& path, ops::Progress&)>& write) override;

    // The history of changes (historyhost.cpp): "Histórico" opens its
    // window, which asks the rest of HistoryHost.
    void btnHistoricoClick();
    TfrmHistorico* frmHistorico = nullptr;  // made when first opened
    history::Store* openedHistoryStore() override;
    db::Connection& historyConnection() override;
    bool runHistoryWork(const QString& title, const std::function<void(ops::Progress&)>& work) override;
    void showRestoredRows() override;
    void commitAsButton() override;

    // The status line at the foot of the window (status.cpp).
    QStatusBar* sbStatus = nullptr;
    QLabel* lblStatusConexao = nullptr;
    QLabel* lblStatusTabela = nullptr;
    QLabel* lblStatusFiltro = nullptr;
    QLabel* lblStatusPendente = nullptr;
    // The current cell: null or empty text, or why it cannot be edited.
    QLabel* lblStatusCelula = nullptr;
    // Brings it up to date; runs by itself after every handler and whenever
    // the grid reads rows or reopens.
    void updateStatus();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectConnectionHandlers();
    void connectBulkHandlers();  // bulk.cpp
    // Table browser (browse.cpp).
    void connectBrowseHandlers();
    void connectGridEditHandlers();
    void focusGridRow(int viewRow);
    void bindGrid(GridModel& source);
    void followCurrentRow(GridModel& source, int row);
    // The titles' arrow: the browsed table's order in force, none for the SQL tab's result.
    void showOrderInForce();
    void loadMemo(const QString& text);
    QString memoText() const;
    // The field's text as loaded into the memo: what an unchanged memo
    // writes back, and the line ends an edited one keeps.
    QString memoLoaded_;
    // Spreadsheet export (export.cpp).
    void connectExportHandlers();
    void connectHistoryHandlers();  // historyhost.cpp
    // SQL tab (sqlconsole.cpp).
    void connectSqlConsoleHandlers();
    bool memoShowsScriptErrors_ = false;
    void openAskingPassword();
    void alignControls();
    // The grid's copy and paste keys, run as handlers; false for other keys.
    bool gridClipboardKey(const QKeyEvent& key);
    // The grid's rows and column widths (gridcolumns.cpp).
    void setupGrid();
    void setupStatus();
public:
    // Column widths from the bound data set's declared sizes and titles.
    void fitGridColumns();
private:
    QString settingsPath() const;

    bool activated_ = false;
    int shownTab_ = 0;  // the tab whose change was last carried out
};

extern TfrmQuarvo* frmQuarvo;

}  // namespace quarvo
