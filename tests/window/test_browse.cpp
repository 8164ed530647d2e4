// The table browser through the real window: opening tables, filter and sort
// evaluated by the server, the grid's data source per tab, the grid model,
// and the text panel that edits binary fields.

#include "db/error.h"
#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextCursor>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::AppWindows;
using quarvo::test::ConfigFileGuard;
using quarvo::test::DialogRecord;
using quarvo::test::scriptedDialogs;
using quarvo::test::TestDatabase;

namespace {

// Natural order 3, 1, 4, 5, 2 so that it differs from any sort. FOTO of ID 4
// is not UTF-8 and holds the characters a text box likes to change.
const char* const schema = R"(
CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20), FOTO BLOB SUB_TYPE 0,
  OBS BLOB SUB_TYPE 1, NASC DATE, PRECO NUMERIC(15,2));
INSERT INTO CLIENTES VALUES (3, 'tres', 'foto tres', 'obs', '2020-01-03', 3.5);
INSERT INTO CLIENTES VALUES (1, 'um', 'foto um', 'obs', '2020-01-01', 1.5);
INSERT INTO CLIENTES VALUES (4, 'quatro', x'E9A00D0A0D41C30009', 'obs', '2020-01-04', 4.5);
INSERT INTO CLIENTES VALUES (5, 'cinco', 'foto cinco', 'obs', '2020-01-05', 5.5);
INSERT INTO CLIENTES VALUES (2, 'dois', 'foto dois', 'obs', '2020-01-02', 2.5);
CREATE TABLE PEDIDOS (ID INTEGER NOT NULL, TOTAL INTEGER);
INSERT INTO PEDIDOS VALUES (3, 30);
INSERT INTO PEDIDOS VALUES (1, 10);
INSERT INTO PEDIDOS VALUES (4, 40);
INSERT INTO PEDIDOS VALUES (5, 50);
INSERT INTO PEDIDOS VALUES (2, 20);
CREATE TABLE VAZIA (ID INTEGER, FOTO BLOB SUB_TYPE 0);
)";

enum Col { cId, cNome, cFoto, cObs, cNasc, cPreco };

// Lets the view fetch what it shows and the grid model catch up.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class Browse : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec(QString::fromLatin1(schema));
        w.show();
    }

    TfrmQuarvo& m() const { return w.main(); }

    void connect() {
        m().edtAlias->setText(db.path());
        w.click("btncon");
        ASSERT_TRUE(m().dtbSuporte.connected());
    }

    void open(const QString& table) {
        m().edtArquivo->setEditText(table);
        w.click("btnAbrir");
        settle();
    }

    // The operator picks a tab on the tab bar.
    void selectTab(QWidget* page) {
        QTabBar* bar = m().PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(m().PageControl1->indexOf(page)).center());
        settle();
    }

    QStringList titles() const {
        QStringList out;
        QAbstractItemModel* model = m().DBDados->model();
        for (int c = 0; c < model->columnCount(); ++c) out << model->headerData(c, Qt::Horizontal).toString();
        return out;
    }

    QStringList column(int c) const {
        settle();
        QStringList out;
        QAbstractItemModel* model = m().DBDados->model();
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, c).data().toString();
        return out;
    }

    void clickCell(int row, int col) {
        settle();
        QModelIndex index = m().DBDados->model()->index(row, col);
        ASSERT_TRUE(index.isValid()) << row << "," << col;
        m().DBDados->scrollTo(index);
        QTest::mouseClick(m().DBDados->viewport(), Qt::LeftButton, {}, m().DBDados->visualRect(index).center());
        settle();
    }

    // Clicks the button expecting the failure report; returns its text.
    QString clickFailing(const char* button) {
        scriptedDialogs().press(MsgButton::Ok);
        w.click(button);
        settle();
        QList<DialogRecord> shown = scriptedDialogs().take();
        if (shown.size() != 1) {
            ADD_FAILURE() << button << ": expected one report, got " << shown.size();
            return {};
        }
        EXPECT_EQ(shown[0].caption, "Erro de sistema");
        return shown[0].text;
    }

    // FOTO of one row as the window's own transaction sees it.
    QByteArray fotoInTransaction(int id) {
        m().sql.setSql(QStringLiteral("SELECT FOTO FROM CLIENTES WHERE ID = %1").arg(id));
        m().sql.open();
        QByteArray bytes = m().sql.fieldByName("FOTO").asBytes();
        m().sql.close();
        return bytes;
    }

    TestDatabase db;
    ConfigFileGuard config;
    AppWindows w;
};

// ---- opening ---------------------------------------------------------------

TEST_F(Browse, OpensTheNamedTableWithFieldNamesAsTitles) {
    connect();
    open("CLIENTES");
    EXPECT_EQ(m().DBDados->model(), &m().dtstable);
    EXPECT_EQ(titles(), (QStringList{"ID", "NOME", "FOTO", "OBS", "NASC", "PRECO"}));
    EXPECT_EQ(column(cId), (QStringList{"3", "1", "4", "5", "2"}));
    EXPECT_EQ(column(cFoto), QStringList(5, "(BLOB)"));
    EXPECT_EQ(column(cObs), QStringList(5, "(MEMO)"));
    EXPECT_EQ(m().DBDados->currentIndex().row(), 0);
}

TEST_F(Browse, AFailedOpeningClosesTheTableKeepingTheNewName) {
    connect();
    struct Case {
        QString name;
        QStringList inMessage;
    };
    for (const Case& c : {Case{"", {db::msg::emptyQuery}}, Case{"NAOEXISTE", {"Table unknown", "NAOEXISTE"}}}) {
        SCOPED_TRACE(c.name.toStdString());
        open("CLIENTES");
        ASSERT_EQ(column(cId).size(), 5);
        m().edtArquivo->setEditText(c.name);
        const QString message = clickFailing("btnAbrir");
        for (const QString& part : c.inMessage) EXPECT_TRUE(message.contains(part)) << message.toStdString();
        EXPECT_FALSE(m().Table.active());
        EXPECT_EQ(m().Table.tableName(), c.name);
        EXPECT_EQ(m().dtstable.rowCount(), 0);
        EXPECT_EQ(m().dtstable.columnCount(), 0);
    }
}

TEST_F(Browse, OpeningWithoutConnectingOpensTheConnectionWithItsSettings) {
    // Never connected: the built-in setting, which fails with the server's word.
    m().edtArquivo->setEditText("CLIENTES");
    EXPECT_FALSE(clickFailing("btnAbrir").isEmpty());
    EXPECT_FALSE(m().dtbSuporte.connected());

    // Connected once and disconnected: the database chosen then.
    connect();
    w.click("btncon");
    ASSERT_FALSE(m().dtbSuporte.connected());
    ASSERT_EQ(m().btncon->text(), "Conectar");
    open("CLIENTES");
    EXPECT_TRUE(m().dtbSuporte.connected());
    EXPECT_EQ(column(cId).size(), 5);
}

// ---- filter and sort ---------------------------------------------------------

TEST_F(Browse, FilterAndSortCarryOverToAnotherTable) {
    connect();
    open("CLIENTES");
    m().edtFiltro->setText("ID > 2");
    w.click("btnAtiva");
    EXPECT_EQ(column(cId), (QStringList{"3", "4", "5"}));
    m().EDToRDEM->setText("ID DESC");
    w.click("Ordem");
    EXPECT_EQ(column(cId), (QStringList{"5", "4", "3"}));

    open("PEDIDOS");
    EXPECT_EQ(column(0), (QStringList{"5", "4", "3"}));
    EXPECT_EQ(column(1), (QStringList{"50", "40", "30"}));

    w.click("btnDesativa");
    EXPECT_EQ(column(0), (QStringList{"5", "4", "3", "2", "1"}));
    EXPECT_FALSE(m().Table.filtered());
    EXPECT_EQ(m().Table.filter(), "");
    EXPECT_EQ(m().edtFiltro->text(), "ID > 2");

    w.click("btnAtiva");
    EXPECT_EQ(column(0), (QStringList{"5", "4", "3"}));

    m().EDToRDEM->setText("");
    w.click("Ordem");
    EXPECT_EQ(column(0), (QStringList{"3", "4", "5"}));
    EXPECT_TRUE(m().Table.filtered());
    EXPECT_EQ(m().Table.filter(), "ID > 2");
}

TEST_F(Browse, ARefusedFilterKeepsTheRowsShownAndTheNewSetting) {
    connect();
    open("CLIENTES");
    for (const QString& bad : {QStringLiteral("ID >> 2"), QStringLiteral("NAOEXISTE = 1")}) {
        SCOPED_TRACE(bad.toStdString());
        m().edtFiltro->setText(bad);
        EXPECT_FALSE(clickFailing("btnAtiva").isEmpty());
        EXPECT_EQ(column(cId), (QStringList{"3", "1", "4", "5", "2"}));
        EXPECT_TRUE(m().Table.filtered());
        EXPECT_EQ(m().Table.filter(), bad);
    }
    w.click("btnDesativa");
    m().edtFiltro->setText("ID < 3");
    w.click("btnAtiva");
    EXPECT_EQ(column(cId), (QStringList{"1", "2"}));
}

TEST_F(Browse, ABadSortFailsEveryLaterOpeningUntilMended) {
    connect();
    open("CLIENTES");
    m().EDToRDEM->setText("NAOEXISTE");
    QString message = clickFailing("Ordem");
    EXPECT_TRUE(message.contains("NAOEXISTE")) << message.toStdString();
    EXPECT_EQ(column(cId), (QStringList{"3", "1", "4", "5", "2"}));  // the rows shown stay

    for (const char* table : {"CLIENTES", "PEDIDOS"}) {
        m().edtArquivo->setEditText(table);
        message = clickFailing("btnAbrir");
        EXPECT_TRUE(message.contains("NAOEXISTE")) << message.toStdString();
        EXPECT_FALSE(m().Table.active());
        EXPECT_EQ(m().dtstable.rowCount(), 0);
    }

    // Text that is not a list of columns is refused as well.
    m().EDToRDEM->setText("ID DESC NOME");
    w.click("Ordem");  // closed: nothing to sort yet
    m().edtArquivo->setEditText("PEDIDOS");
    EXPECT_FALSE(clickFailing("btnAbrir").isEmpty());

    m().EDToRDEM->setText("ID");
    w.click("Ordem");
    open("PEDIDOS");
    EXPECT_EQ(column(0), (QStringList{"1", "2", "3", "4", "5"}));
}

// ---- tabs --------------------------------------------------------------------

TEST_F(Browse, TabChangesSetTheHeightAndTheGridsSourceOnlyWhenTheOperatorChanges) {
    // Start: the designed height, the grid on the table, nothing open.
    EXPECT_EQ(m().PageControl1->currentWidget(), m().TabArquivo);
    EXPECT_EQ(m().PageControl1->height(), 250);
    EXPECT_EQ(m().DBDados->model(), &m().dtstable);
    EXPECT_FALSE(m().Table.active());
    EXPECT_EQ(m().Table.tableName(), "");
    EXPECT_FALSE(m().Table.filtered());
    EXPECT_EQ(m().Table.filter(), "");
    EXPECT_EQ(m().Table.indexFieldNames(), "");
    EXPECT_TRUE(m().pnlMemo->isHidden());
    EXPECT_EQ(m().nomeScript, "");

    connect();
    open("CLIENTES");
    selectTab(m().TabSheet2);
    EXPECT_EQ(m().PageControl1->height(), 160);
    EXPECT_EQ(m().DBDados->y(), 160);  // the grid takes the space
    EXPECT_EQ(m().DBDados->model(), &m().dtstable);
    selectTab(m().TabArquivo);
    EXPECT_EQ(m().PageControl1->height(), 160);

    selectTab(m().TabSheet4);
    EXPECT_EQ(m().PageControl1->height(), 250);
    EXPECT_EQ(m().DBDados->model(), &m().dtsScript);
    EXPECT_EQ(m().dtsScript.columnCount(), 0);  // no query run yet
    m().qryScript.setSql("SELECT NOME FROM CLIENTES WHERE ID < 3");
    m().qryScript.open();
    EXPECT_EQ(column(0), (QStringList{"um", "dois"}));

    // The activation brings "Arquivo" to the front from code: nothing else changes.
    m().FormActivate();
    settle();
    EXPECT_EQ(m().PageControl1->currentWidget(), m().TabArquivo);
    EXPECT_EQ(m().PageControl1->height(), 250);
    EXPECT_EQ(m().DBDados->model(), &m().dtsScript);

    // "Abrir Arquivo" puts the grid back on the table on its own.
    open("PEDIDOS");
    EXPECT_EQ(m().DBDados->model(), &m().dtstable);
    EXPECT_EQ(m().PageControl1->height(), 250);

    selectTab(m().TabSheet3);
    EXPECT_EQ(m().PageControl1->height(), 160);
    EXPECT_EQ(m().DBDados->model(), &m().dtstable);
}

// ---- the grid model ------------------------------------------------------------

TEST_F(Browse, GridReadsOnDemandAndCatchesUpWithAWalkOnce) {
    db.exec(QStringList{
        "CREATE TABLE MUITOS (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN"
        " INSERT INTO MUITOS VALUES (:I, 0); I = I + 1; END END"});
    connect();
    open("MUITOS");
    // Attached after the opening: its own checks fetch more rows right inside
    // the reset signal, which it then takes for a nested change.
    QAbstractItemModelTester tester(&m().dtstable, QAbstractItemModelTester::FailureReportingMode::Fatal);
    settle();
    const int shown = m().dtstable.rowCount();
    EXPECT_GT(shown, 0);
    EXPECT_LT(m().Table.fetchedCount(), 3000);  // only what the view needs
    EXPECT_EQ(shown, m().Table.fetchedCount());

    // A walk that edits every row, as the bulk tabs do: the view hears nothing
    // until control returns to the event loop, then everything at once.
    QSignalSpy inserted(&m().dtstable, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&m().dtstable, &QAbstractItemModel::dataChanged);
    QSignalSpy moved(&m().dtstable, &GridModel::currentRowMoved);
    for (m().Table.first(); !m().Table.eof(); m().Table.next()) {
        m().Table.edit();
        m().Table.fieldByName("V").setAsInteger(m().Table.fieldByName("ID").asInteger() * 2);
        m().Table.post();
        if (m().Table.recNo() == 2000) {
            EXPECT_EQ(m().dtstable.rowCount(), shown);
            EXPECT_EQ(m().dtstable.index(0, 1).data().toString(), "0");  // still the exposed row
        }
    }
    EXPECT_EQ(inserted.count() + changed.count() + moved.count(), 0);
    settle();
    EXPECT_EQ(m().dtstable.rowCount(), 3000);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 2999);
    EXPECT_EQ(m().DBDados->currentIndex().row(), 2999);
    EXPECT_EQ(m().dtstable.index(2999, 1).data().toString(), "5998");
    EXPECT_EQ(m().dtstable.headerData(2999, Qt::Vertical).toString(), QString(QChar(0x25B6)));
    EXPECT_EQ(m().dtstable.headerData(0, Qt::Vertical).toString(), "");
}

// ---- the text panel ----------------------------------------------------------------

TEST_F(Browse, OnlyABinaryBlobCellOpensThePanelWithThatRowsText) {
    connect();
    open("CLIENTES");
    for (int c : {cId, cNome, cObs, cNasc, cPreco}) {
        clickCell(1, c);
        EXPECT_TRUE(m().pnlMemo->isHidden()) << c;
        EXPECT_EQ(m().nomeScript, "") << c;
    }
    EXPECT_EQ(m().Table.recNo(), 1);  // the click moved the table's row
    clickCell(3, cFoto);
    EXPECT_EQ(m().Table.recNo(), 3);
    EXPECT_TRUE(m().pnlMemo->isVisible());
    EXPECT_EQ(m().nomeScript, "FOTO");
    EXPECT_EQ(m().memo->toPlainText(), "foto cinco");
}

TEST_F(Browse, ConfirmaWritesAndPostsWithoutCommitting) {
    connect();
    open("CLIENTES");
    clickCell(4, cFoto);
    ASSERT_EQ(m().memo->toPlainText(), "foto dois");
    m().memo->setPlainText(QString::fromUtf8("foto nova\ncom acentuação"));
    w.click("btnConfMemo");
    EXPECT_TRUE(m().pnlMemo->isHidden());
    EXPECT_EQ(m().Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(fotoInTransaction(2), "foto nova\ncom acentua\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(db.scalar("SELECT CAST(FOTO AS VARCHAR(50)) FROM CLIENTES WHERE ID = 2"), "foto dois");
    m().dtbSuporte.rollback();
    EXPECT_EQ(fotoInTransaction(2), "foto dois");
}

TEST_F(Browse, AnUnchangedTextWritesBackTheSameBytes) {
    connect();
    open("CLIENTES");
    clickCell(2, cFoto);
    ASSERT_EQ(m().Table.fieldByName("ID").asInteger(), 4);
    w.click("btnConfMemo");
    EXPECT_EQ(m().Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(fotoInTransaction(4), QByteArray("\xE9\xA0\r\n\rA\xC3\0\t", 9));
}

// An edit in the text panel changes only what the operator changed: the
// field's CRLF line ends stay CRLF (a new line gets one too) and its
// no-break space stays one.
TEST_F(Browse, AnEditKeepsTheFieldsLineEndsAndCharacters) {
    db.exec(QStringList{"INSERT INTO CLIENTES (ID, FOTO) VALUES (6, x'6C696E6861310D0A6C696E686132C2A066696D')"});
    connect();
    open("CLIENTES");
    m().edtFiltro->setText("ID = 6");
    w.click("btnAtiva");
    clickCell(0, cFoto);
    ASSERT_EQ(m().memo->toPlainText(), "linha1\nlinha2 fim");
    // The operator types at the end of the first line and adds a third.
    QTextCursor cursor = m().memo->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::EndOfBlock);
    m().memo->setTextCursor(cursor);
    QTest::keyClicks(m().memo, "!");
    cursor = m().memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    m().memo->setTextCursor(cursor);
    QTest::keyClick(m().memo, Qt::Key_Return);
    QTest::keyClicks(m().memo, "linha3");
    w.click("btnConfMemo");
    EXPECT_EQ(fotoInTransaction(6), QByteArray("linha1!\r\nlinha2\xC2\xA0" "fim\r\nlinha3"));
    scriptedDialogs().press(MsgButton::Ok);
    w.click("SpeedButton9");  // "dar Commit na Transacao"
    scriptedDialogs().take();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM CLIENTES WHERE ID = 6 AND CAST(FOTO AS VARCHAR(40) CHARACTER SET "
                        "OCTETS) = x'6C696E686131210D0A6C696E686132C2A066696D0D0A6C696E686133'"),
              "1");
}

TEST_F(Browse, ConfirmaOnATableWithoutRowsAddsOne) {
    connect();
    open("CLIENTES");
    clickCell(0, cFoto);
    open("VAZIA");
    m().memo->setPlainText("primeira");
    w.click("btnConfMemo");
    m().sql.setSql("SELECT ID, FOTO FROM VAZIA");
    m().sql.open();
    QStringList rows;
    for (m().sql.first(); !m().sql.eof(); m().sql.next())
        rows << (m().sql.field(0).isNull() ? "null" : m().sql.field(0).asString()) + "|" + m().sql.field(1).asString();
    EXPECT_EQ(rows, QStringList{"null|primeira"});
}

TEST_F(Browse, VerErrosFlipsThePanelAndItsListIsNeverWrittenBack) {
    connect();
    // Before any click or script run: the memo's own text.
    w.click("Button4");
    EXPECT_TRUE(m().pnlMemo->isVisible());
    EXPECT_EQ(m().memo->toPlainText(), "memo");
    w.click("Button4");
    EXPECT_TRUE(m().pnlMemo->isHidden());

    open("CLIENTES");
    clickCell(0, cFoto);
    w.click("btnCancMemo");
    EXPECT_TRUE(m().pnlMemo->isHidden());
    w.click("Button4");
    EXPECT_TRUE(m().pnlMemo->isVisible());
    EXPECT_EQ(m().memo->toPlainText(), "foto tres");
    EXPECT_EQ(m().nomeScript, "FOTO");

    // Opened by "Ver erros": "Confirma" only hides it.
    m().memo->setPlainText("INSERT INTO X VALUES (1)");
    w.click("btnConfMemo");
    EXPECT_TRUE(m().pnlMemo->isHidden());
    EXPECT_EQ(m().Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(fotoInTransaction(3), "foto tres");
    selectTab(m().TabArquivo);

    // A script run while a field's text is open turns the panel into the list.
    clickCell(0, cFoto);
    m().memo->clear();
    m().setMemoShowsScriptErrors(true);
    m().memo->appendPlainText("UPDATE X SET A = 1");
    w.click("btnConfMemo");
    EXPECT_EQ(fotoInTransaction(3), "foto tres");

    // A later click on a binary cell makes it a field editor again.
    clickCell(0, cFoto);
    m().memo->setPlainText("de novo");
    w.click("btnConfMemo");
    EXPECT_EQ(fotoInTransaction(3), "de novo");
}

TEST_F(Browse, OnTheSqlTabTheValueComesFromTheBrowsedTable) {
    connect();
    open("CLIENTES");
    clickCell(1, cId);
    selectTab(m().TabSheet4);
    m().qryScript.setSql("SELECT ID, FOTO, OBS FROM CLIENTES WHERE ID = 5");
    m().qryScript.open();
    clickCell(0, 2);  // a memo column of the query: nothing
    EXPECT_TRUE(m().pnlMemo->isHidden());
    clickCell(0, 1);
    EXPECT_TRUE(m().pnlMemo->isVisible());
    EXPECT_EQ(m().memo->toPlainText(), "foto um");  // the table's current row, not ID 5

    // With the table closed the lookup fails after the panel was shown.
    w.click("btnCancMemo");
    m().Table.close();
    m().nomeScript.clear();
    scriptedDialogs().press(MsgButton::Ok);
    clickCell(0, 1);
    QList<DialogRecord> shown = scriptedDialogs().take();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, db::msg::fieldNotFound("FOTO"));
    EXPECT_TRUE(m().pnlMemo->isVisible());
    EXPECT_EQ(m().nomeScript, "FOTO");
    EXPECT_EQ(m().memo->toPlainText(), "foto um");
}

}  // namespace
