// What the rows in memory hold across commits and rollbacks, through the real
// window on real databases: BLOB ids and RDB$DB_KEY values belong to the
// transaction that read them, so the text panel, the copy tab's walk and the
// export must show and write each row's own value in the open transaction.

#include "db/error.h"
#include "support/windowfixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

// FOTOS has a primary key; SEMCHAVE has none, so its rows are located by
// RDB$DB_KEY.
const char* const schema = R"(
CREATE TABLE FOTOS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), FOTO BLOB SUB_TYPE 0);
INSERT INTO FOTOS VALUES (1, 'um', 'foto um');
INSERT INTO FOTOS VALUES (2, 'dois', 'foto dois');
INSERT INTO FOTOS VALUES (3, 'tres', 'foto tres');
CREATE TABLE SEMCHAVE (ID INTEGER, FOTO BLOB SUB_TYPE 0);
INSERT INTO SEMCHAVE VALUES (1, 'um');
INSERT INTO SEMCHAVE VALUES (2, 'dois');
INSERT INTO SEMCHAVE VALUES (3, 'tres');
CREATE TABLE RECUSA (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), FOTO BLOB SUB_TYPE 0);
INSERT INTO RECUSA VALUES (1, 'um', 'foto um');
INSERT INTO RECUSA VALUES (2, 'dois', 'foto dois');
INSERT INTO RECUSA VALUES (3, 'tres', 'foto tres');
CREATE EXCEPTION E_RECUSA 'recusado';
)";

// RECUSA refuses any change of row 2, and the commit of a transaction that
// changed row 3.
const QStringList psql = {
    "CREATE TRIGGER RECUSA_LINHA FOR RECUSA ACTIVE BEFORE UPDATE AS BEGIN "
    "IF (NEW.ID = 2) THEN EXCEPTION E_RECUSA 'linha recusada'; "
    "IF (NEW.ID = 3) THEN RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END",
    "CREATE TRIGGER RECUSA_COMMIT ACTIVE ON TRANSACTION COMMIT AS BEGIN "
    "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN BEGIN "
    "RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', NULL); EXCEPTION E_RECUSA 'commit recusado'; END END",
};

enum Col { cId, cNome, cFoto };

class KeptRows : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db.exec(QString::fromLatin1(schema));
        db.exec(psql);
        connect({});
        sortBy("ID");
    }

    void clickCell(int row, int col) { win.clickCell(row, col); }
    // The text panel of a row's FOTO: what it shows.
    QString panelOf(int row, int col = cFoto) {
        clickCell(row, col);
        EXPECT_TRUE(m.pnlMemo->isVisible());
        return m.memo->toPlainText();
    }
    // Types the text into the panel and presses "Confirma".
    void write(int row, const QString& text, int col = cFoto) {
        panelOf(row, col);
        m.memo->setPlainText(text);
        w.click(m.btnConfMemo);
    }
    QString fotos(const QString& table = "FOTOS") const {
        return committedValues(table, "CAST(FOTO AS VARCHAR(40))");
    }
};

// The steps of the report: after a commit, the panel showed another row's
// text for row 1, then "invalid BLOB ID", and "Confirma" wrote one row's text
// into another.
TEST_F(KeptRows, ThePanelShowsAndWritesEachRowsOwnTextAfterACommit) {
    browse("FOTOS");
    write(0, "novo um");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);  // "dar Commit na Transacao"
    boxes();
    write(1, "novo dois");
    EXPECT_EQ(panelOf(0), "novo um");
    w.click(m.btnConfMemo);  // written back unchanged
    EXPECT_EQ(panelOf(1), "novo dois");
    w.click(m.btnCancMemo);
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    boxes();
    EXPECT_EQ(fotos(), "1=novo um 2=novo dois 3=foto tres");

    // Changed by another attachment after the commit: the panel shows the
    // row's value as the open transaction sees it.
    db.exec(QStringList{"UPDATE FOTOS SET FOTO = 'de fora' WHERE ID = 3"});
    EXPECT_EQ(panelOf(2), "de fora");
    w.click(m.btnCancMemo);
    EXPECT_TRUE(boxes().isEmpty());
}

// The copy tab commits every row: a BLOB source read after the first commit
// is still the row's own.
TEST_F(KeptRows, TheCopyWalkReadsEachRowsOwnBlobAcrossItsCommits) {
    browse("FOTOS");
    write(0, "novo um");
    write(1, "novo dois");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    boxes();
    m.rbdString->setChecked(true);
    m.rbpString->setChecked(true);
    m.edtdoCampo->setText("FOTO");
    m.pCampo->setText("NOME");
    w.click(m.SpeedButton4);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedValues("FOTOS", "NOME"), "1=novo um 2=novo dois 3=foto tres");
}

// The export after a commit writes each row's own BLOB text.
TEST_F(KeptRows, TheExportWritesEachRowsOwnBlobAfterACommit) {
    browse("FOTOS");
    write(0, "novo um");
    write(2, "novo tres");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    boxes();
    QTemporaryDir out;
    const QString file = out.filePath("fotos.xlsx");
    scriptedDialogs().chooseFile(file).press(MsgButton::Ok);
    w.click(m.SpeedButton12);
    const QStringList shown = boxes();  // the save dialog, then the report
    ASSERT_EQ(shown.size(), 2) << shown.join("\n").toStdString();
    ASSERT_TRUE(shown[1].contains("gerado com sucesso")) << shown[1].toStdString();
    QProcess unzip;
    unzip.start("python3", {"-c",
                            "import sys, zipfile; "
                            "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())",
                            file});
    ASSERT_TRUE(unzip.waitForFinished(60'000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    for (const char* text : {"novo um", "foto dois", "novo tres"}) EXPECT_TRUE(sheet.contains(text)) << text;
    EXPECT_EQ(sheet.count("<row "), 4) << sheet.toStdString();
}

// A COMMIT typed on the SQL tab ends the transaction that located the rows
// of a table without a key. Another attachment then deletes a row and adds
// one, which may take its place: a later edit of the deleted row must not
// reach the new one.
TEST_F(KeptRows, RowsLocatedByDbKeyAreNotUsedAfterTheirTransactionEnded) {
    browse("SEMCHAVE");
    EXPECT_EQ(panelOf(1, 1), "dois");
    w.click(m.btnCancMemo);
    m.memoscript->setPlainText("COMMIT");
    scriptedDialogs().press(MsgButton::No);  // no commit of its own after it
    w.click(m.Button2);
    boxes();
    db.exec(QStringList{"DELETE FROM SEMCHAVE WHERE ID = 2"});
    ASSERT_EQ(committed("SELECT COUNT(*) FROM SEMCHAVE"), "2");  // reading collects the deleted row
    db.exec(QStringList{"INSERT INTO SEMCHAVE VALUES (99, 'novo')"});

    // Renumbering stops at the first row, before anything is written.
    m.chkRepress->setChecked(true);
    m.edtCampo->setText("ID");
    m.edtValor->setText("10");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.btnProcessar);
    EXPECT_EQ(boxes(), QStringList{systemError(db::msg::staleDbKey)});
    m.Table.cancel();
    // Nor can the BLOB be read by its old position.
    m.PageControl1->setCurrentWidget(m.TabSheet1);
    scriptedDialogs().press(MsgButton::Ok);
    clickCell(1, 1);
    EXPECT_EQ(boxes(), QStringList{systemError(db::msg::staleRow)});
    w.click(m.btnCancMemo);
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    boxes();
    EXPECT_EQ(committedValues("SEMCHAVE", "CAST(FOTO AS VARCHAR(40))"), "1=um 3=tres 99=novo");

    // Opened again, the rows are located anew and can be written.
    browse("SEMCHAVE");
    write(2, "editado", 1);
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    boxes();
    EXPECT_EQ(committedValues("SEMCHAVE", "CAST(FOTO AS VARCHAR(40))"), "1=um 3=tres 99=editado");
}

// After a rollback the table is read again: the row whose change was undone
// shows, and is written from, its stored text.
TEST_F(KeptRows, ARowWhoseChangeWasRolledBackShowsItsStoredText) {
    browse("FOTOS");
    write(0, "desfeito");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton11);  // "dar Rollback na Transacao"
    boxes();
    EXPECT_EQ(panelOf(0), "foto um");
    EXPECT_EQ(panelOf(1), "foto dois");
    w.click(m.btnCancMemo);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(fotos(), "1=foto um 2=foto dois 3=foto tres");
}

// "Confirma" on a row the database refuses, then on a row whose commit is
// refused: nothing is stored, and the row whose change the refused commit
// undid shows its stored text again.
TEST_F(KeptRows, ARefusedRowAndARefusedCommitOfThePanelStoreNothing) {
    browse("RECUSA");
    scriptedDialogs().press(MsgButton::Ok);
    write(1, "nunca");
    const QStringList refused = boxes();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].startsWith(systemError("")) && refused[0].contains("linha recusada"))
        << refused[0].toStdString();
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);  // left as the failure found it
    m.Table.cancel();

    write(2, "desfeito");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    EXPECT_EQ(boxes(), (QStringList{quarvo::test::refusedCommit(),
                                    QGuiApplication::applicationDisplayName() + ": Commit Executado"}));
    EXPECT_EQ(fotos("RECUSA"), "1=foto um 2=foto dois 3=foto tres");
    EXPECT_EQ(panelOf(2), "foto tres");
    EXPECT_EQ(panelOf(0), "foto um");
    w.click(m.btnCancMemo);
    EXPECT_TRUE(boxes().isEmpty());
}

}  // namespace
