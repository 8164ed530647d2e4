// Picking the database, connecting and disconnecting, the table-name list,
// commit, rollback and "Fechar Arquivo", through the real main window on real
// databases (embedded, and the loopback server for the password prompt).

#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include <QTest>

#include <algorithm>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::app::MsgIcon;
using quarvo::test::AppWindows;
using quarvo::test::DialogRecord;
using quarvo::test::scriptedDialogs;
using quarvo::test::TestDatabase;

namespace {

const char* const bancoFilter = "Banco QDX|*.QDX|Banco Dados GDB|*.GDB|Banco Dados FDB|*.FDB";
const QString naoEfetuada = QString::fromUtf8("Transação não efetuada, será revertida, favor tentar novamente.");

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// What the operator saw: "caption: text" of every box, in order.
QStringList shownBoxes() {
    QStringList out;
    for (const DialogRecord& r : scriptedDialogs().take()) {
        EXPECT_EQ(r.kind, DialogRecord::Message) << quarvo::test::describe(r).toStdString();
        EXPECT_EQ(r.icon, MsgIcon::None);
        EXPECT_EQ(r.buttons, app::MsgButtons(MsgButton::Ok));
        out << r.caption + ": " + (r.caption == "Erro de sistema" ? QString("...") : r.text);
    }
    return out;
}

QString plain(const QString& text) { return QGuiApplication::applicationDisplayName() + ": " + text; }
const QString erro = "Erro de sistema: ...";

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.show();
        m.edtServer->setText("");
    }

    // Types the connection string and presses "Conectar"/"Desconectar".
    void connectTo(const QString& database) {
        m.edtAlias->setText(database);
        w.click(m.btncon);
    }
    int rowsIn(const TestDatabase& db, const char* table) {
        return db.scalar(QString("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }
    void insertRow(int id) {
        m.sql.setSql(QString("INSERT INTO T VALUES (%1)").arg(id));
        m.sql.execSql();
    }

    AppWindows w;
    TfrmQuarvo& m = w.main();
};

}  // namespace

// "....": the connection string is the server prefix followed by the picked
// path, without a drive letter and its colon; the dialog remembers the last
// confirmed name and a cancel keeps it.
TEST_F(ConnectionTest, PickingTheDatabaseFormsTheConnectionString) {
    // Cancelled before any choice: the prefix alone.
    m.edtServer->setText("localhost:");
    scriptedDialogs().cancelFile();
    w.click("SpeedButton6");
    EXPECT_EQ(m.edtAlias->text(), "localhost:");
    auto asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, DialogRecord::OpenFile);
    EXPECT_EQ(asked[0].filter, bancoFilter);
    EXPECT_EQ(asked[0].fileName, "");

    struct Case {
        QString prefix, picked, expected;
    };
    const Case cases[] = {
        {"", "/home/ana/dados/loja.fdb", "/home/ana/dados/loja.fdb"},
        {"localhost/3050:", "/var/dados/LOJA.FDB", "localhost/3050:/var/dados/LOJA.FDB"},
        {"127.0.0.1:D:", "E:\\Dados\\Banco.FDB", "127.0.0.1:D:\\Dados\\Banco.FDB"},
        {"127.0.0.1:C:", "c:/x.gdb", "127.0.0.1:C:/x.gdb"},
        {"", "1:/nao/e/unidade.fdb", "1:/nao/e/unidade.fdb"},
    };
    for (const Case& c : cases) {
        m.edtServer->setText(c.prefix);
        scriptedDialogs().chooseFile(c.picked);
        w.click("SpeedButton6");
        EXPECT_EQ(m.edtAlias->text(), c.expected) << c.picked.toStdString();
    }

    // Cancelled after a choice: formed again from the current prefix and the
    // file confirmed last, which the dialog offers again.
    scriptedDialogs().take();
    m.edtServer->setText("localhost:");
    scriptedDialogs().cancelFile();
    w.click("SpeedButton6");
    EXPECT_EQ(m.edtAlias->text(), "localhost:1:/nao/e/unidade.fdb");
    asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].fileName, "1:/nao/e/unidade.fdb");
}

TEST_F(ConnectionTest, ConnectWithAnEmptyStringFailsAndKeepsTheCaption) {
    m.edtArquivo->addItem("ANTIGA");
    scriptedDialogs().press(MsgButton::Ok);
    connectTo("");
    EXPECT_EQ(shownBoxes(), QStringList{erro});
    EXPECT_EQ(m.btncon->text(), "Conectar");
    EXPECT_FALSE(m.dtbSuporte.connected());
    EXPECT_EQ(items(m.edtArquivo), QStringList{"ANTIGA"});
}

TEST_F(ConnectionTest, TableListOrderSystemTablesTypedTextAndToggleSequence) {
    TestDatabase db;
    db.exec(QStringList{"CREATE TABLE ZETA (ID INTEGER)", "CREATE TABLE ALFA (ID INTEGER)",
                        "CREATE TABLE \"rdb$minusc\" (ID INTEGER)",
                        "CREATE VIEW VW_ALFA AS SELECT ID FROM ALFA"});
    QTest::keyClicks(m.edtArquivo, "MINHA TABELA");

    connectTo(db.path());
    EXPECT_TRUE(m.dtbSuporte.connected());
    EXPECT_EQ(m.btncon->text(), "Desconectar");
    const QStringList user = items(m.edtArquivo);
    EXPECT_TRUE(std::is_sorted(user.begin(), user.end()));
    // Only the user's own relations: no system table of any family.
    EXPECT_EQ(user, (QStringList{"ALFA", "VW_ALFA", "ZETA", "rdb$minusc"}));
    EXPECT_EQ(m.edtArquivo->currentText(), "MINHA TABELA");

    // The check box counts only at the next connect.
    m.chkTblSistem->setChecked(true);
    EXPECT_EQ(items(m.edtArquivo), user);

    // "Fechar Arquivo" closes without touching the caption: the next press only
    // turns it back into "Conectar", the one after connects.
    w.click("btnFechar");
    EXPECT_FALSE(m.dtbSuporte.connected());
    EXPECT_EQ(m.btncon->text(), "Desconectar");
    EXPECT_EQ(items(m.edtArquivo), user);
    w.click(m.btncon);
    EXPECT_EQ(m.btncon->text(), "Conectar");
    EXPECT_FALSE(m.dtbSuporte.connected());
    w.click(m.btncon);
    EXPECT_EQ(m.btncon->text(), "Desconectar");
    EXPECT_TRUE(m.dtbSuporte.connected());

    const QStringList all = items(m.edtArquivo);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    for (const char* name : {"RDB$RELATIONS", "MON$ATTACHMENTS", "SEC$USERS"})
        EXPECT_TRUE(all.contains(name)) << name;
    for (const QString& name : user) EXPECT_TRUE(all.contains(name)) << name.toStdString();
    EXPECT_EQ(m.edtArquivo->currentText(), "MINHA TABELA");
}

// A commit that the server refuses is rolled back and reported, then the
// button still says it committed; nothing of the work stays.
TEST_F(ConnectionTest, RefusedCommitIsRolledBackAndReported) {
    TestDatabase db;
    db.exec(QStringList{
        "CREATE TABLE T (ID INTEGER)",
        "CREATE EXCEPTION E_RECUSA 'commit recusado'",
        "CREATE TRIGGER T_RECUSA ACTIVE ON TRANSACTION COMMIT AS BEGIN "
        "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN EXCEPTION E_RECUSA; END"});
    connectTo(db.path());
    ASSERT_TRUE(m.dtbSuporte.connected());

    insertRow(1);
    m.sql.setSql("EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN "
                 "X = RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END");
    m.sql.execSql();
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    w.click("SpeedButton9");
    EXPECT_EQ(shownBoxes(), (QStringList{plain(naoEfetuada), plain("Commit Executado")}));
    EXPECT_EQ(rowsIn(db, "T"), 0);
    EXPECT_TRUE(m.dtbSuporte.connected());

    // The next transaction commits normally, through the other commit button.
    insertRow(2);
    scriptedDialogs().press(MsgButton::Ok);
    w.click("SpeedButton10");
    EXPECT_EQ(shownBoxes(), QStringList{plain("Commit Executado")});
    EXPECT_EQ(db.scalar("SELECT LIST(ID) FROM T"), "2");
}

TEST_F(ConnectionTest, CommitAndRollbackWhileClosedReportOnlyTheFailure) {
    for (const char* button : {"SpeedButton9", "SpeedButton10", "SpeedButton11"}) {
        scriptedDialogs().press(MsgButton::Ok);
        w.click(button);
        EXPECT_EQ(shownBoxes(), QStringList{erro}) << button;
    }
}

TEST_F(ConnectionTest, RollbackAndFecharArquivoWithAndWithoutCommit) {
    TestDatabase db;
    db.exec(QStringList{"CREATE TABLE T (ID INTEGER)"});
    connectTo(db.path());

    insertRow(1);
    scriptedDialogs().press(MsgButton::Ok);
    w.click("SpeedButton11");
    EXPECT_EQ(shownBoxes(), QStringList{plain("Rollback Executado")});
    EXPECT_EQ(rowsIn(db, "T"), 0);

    // Unchecked: the uncommitted work is undone without a question.
    insertRow(2);
    w.click("btnFechar");
    EXPECT_TRUE(shownBoxes().isEmpty());
    EXPECT_FALSE(m.dtbSuporte.connected());
    EXPECT_EQ(rowsIn(db, "T"), 0);

    // Checked: committed first, with its message.
    w.click(m.btncon);  // "Desconectar" -> "Conectar"
    w.click(m.btncon);
    ASSERT_TRUE(m.dtbSuporte.connected());
    insertRow(3);
    m.chkcommit->setChecked(true);
    scriptedDialogs().press(MsgButton::Ok);
    w.click("btnFechar");
    EXPECT_EQ(shownBoxes(), QStringList{plain("Commit Executado")});
    EXPECT_FALSE(m.dtbSuporte.connected());
    EXPECT_EQ(db.scalar("SELECT LIST(ID) FROM T"), "3");
}

// Through the loopback server with no ISC_PASSWORD: the masked prompt asks,
// a refused password is reported and asked again at the next connect, and a
// good one is kept for the session.
TEST(ServerConnection, PasswordComesFromThePromptAndIsKeptForTheSession) {
    REQUIRE_TEST_SERVER();
    qunsetenv("ISC_PASSWORD");
    const QString database = quarvo::test::serverDatabase();
    AppWindows w;
    w.show();
    TfrmQuarvo& m = w.main();
    m.edtAlias->setText(database);
    m.chkTblSistem->setChecked(true);  // the new database has only system tables

    scriptedDialogs().typePassword("senha-errada").press(MsgButton::Ok);
    w.click(m.btncon);
    auto asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].kind, DialogRecord::Password);
    EXPECT_EQ(asked[0].caption, "Senha");
    EXPECT_EQ(asked[1].caption, "Erro de sistema");
    EXPECT_EQ(m.btncon->text(), "Conectar");
    EXPECT_FALSE(m.dtbSuporte.connected());

    scriptedDialogs().typePassword(quarvo::test::testServerPassword());
    w.click(m.btncon);
    asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, DialogRecord::Password);
    EXPECT_TRUE(m.dtbSuporte.connected());
    EXPECT_EQ(m.btncon->text(), "Desconectar");
    EXPECT_TRUE(items(m.edtArquivo).contains("MON$DATABASE"));

    w.click(m.btncon);
    w.click(m.btncon);
    EXPECT_TRUE(m.dtbSuporte.connected());
    EXPECT_TRUE(scriptedDialogs().take().isEmpty());  // not asked again
}
