// Operations that commit and then reopen the browsed table, through the real
// window: when the reopening fails after the commit went through, the report
// says that the change is committed; when the commit was refused, it does no

#include "dialogs/ufrmEmpty.h"
#include "main/bulk.h"
#include "support/windowfixture.h"

#include <QTest>
#include <QTimer>

#include <functional>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::refusedCommit;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

// A change to RECUSA marks the transaction, and its commit is then refused.
const char* const schema = R"(
CREATE TABLE PRECOS (ID INTEGER NOT NULL PRIMARY KEY, PRECO NUMERIC(15,4));
INSERT INTO PRECOS VALUES (1, 10);
INSERT INTO PRECOS VALUES (2, 20);
INSERT INTO PRECOS VALUES (3, 30);
CREATE TABLE RECUSA (ID INTEGER NOT NULL PRIMARY KEY, PRECO NUMERIC(15,4));
INSERT INTO RECUSA VALUES (1, 10);
INSERT INTO RECUSA VALUES (2, 20);
CREATE EXCEPTION E_RECUSA 'commit recusado';
)";

const QStringList psql = {
    "CREATE TRIGGER RECUSA_U FOR RECUSA ACTIVE AFTER UPDATE OR DELETE AS BEGIN "
    "RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END",
    "CREATE TRIGGER RECUSA_COMMIT ACTIVE ON TRANSACTION COMMIT AS BEGIN "
    "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN BEGIN "
    "RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', NULL); EXCEPTION E_RECUSA; END END",
};

class Reopening : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db.exec(QString::fromLatin1(schema));
        db.exec(psql);
        connect({});
    }

    // The browsed table can no longer be opened: its name was misspelt at
    // "Abrir Arquivo", after which the operator puts the right name back in
    // the box without opening i
    void browseMisspelt(const QString& table) {
        m.edtArquivo->setEditText(table + "Z");
        scriptedDialogs().press(MsgButton::Ok);
        w.click(m.btnAbrir);
        ASSERT_EQ(boxes().size(), 1);
        ASSERT_FALSE(m.Table.active());
        m.edtArquivo->setEditText(table);
    }
    // The browsed table is open but a sort that the server refuses is kept,
    // so every later opening fails.
    void browseWithBadSort(const QString& table) {
        browse(table);
        m.EDToRDEM->setText("NAOEXISTE");
        scriptedDialogs().press(MsgButton::Ok);
        w.click(m.Ordem);
        ASSERT_EQ(boxes().size(), 1);
    }

    void arithmetic() {
        m.opMais->setChecked(true);
        m.Edit1->setText("PRECO");
        m.Edit2->setText("1");
        w.click(m.SpeedButton5);
    }
    void setValue() {
        m.chkRepress->setChecked(false);
        m.edtCampo->setText("PRECO");
        m.edtValor->setText("7");
        w.click(m.btnProcessar);
    }
    void confirmed(QAbstractButton* button) {
        scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
        w.click(button);
    }
    // "Empty todas tabelas" with only `table` checked.
    void emptyTables(const QString& table) {
        scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
        win.emptyTables(QStringList{table});
    }

    // Expects exactly the operation's questions and then one failure report,
    // which it returns.
    QString report(int questions) {
        QStringList shown = boxes();
        if (shown.size() != questions + 1) {
            ADD_FAILURE() << shown.join("\n").toStdString();
            return {};
        }
        return shown.last();
    }
};

struct Operation {
    const char* name;
    std::function<void()> prepare;  // makes the reopening fail
    std::function<void()> run;
    int questions;      // boxes the operation asks before it runs
    const char* after;  // PRECOS as committed
    const char* cause;  // in the server's message
};

TEST_F(Reopening, AFailedReopeningAfterACommitSaysTheChangeIsCommitted) {
    const Operation operations[] = {
        {"+ - * /", [this] { browseMisspelt("PRECOS"); }, [this] { arithmetic(); }, 0,
         "1=11 2=21 3=31", "PRECOSZ"},
        {"Grava Campo", [this] { browseMisspelt("PRECOS"); }, [this] { setValue(); }, 0,
         "1=7 2=7 3=7", "PRECOSZ"},
        {"Eliminar Registros Filtrados",
         [this] {
             browse("PRECOS");
             filter("ID > 1");
             browseWithBadSort("PRECOS");
         },
         [this] { confirmed(m.SpeedButton1); }, 2, "1=10", "NAOEXISTE"},
        {"Empty na Tabela", [this] { browseWithBadSort("PRECOS"); },
         [this] { confirmed(m.SpeedButton7); }, 2, "", "NAOEXISTE"},
        {"Empty todas tabelas", [this] { browseWithBadSort("PRECOS"); },
         [this] { emptyTables("PRECOS"); }, 2, "", "NAOEXISTE"},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        db.exec(QStringList{"DELETE FROM PRECOS", "INSERT INTO PRECOS VALUES (1, 10)",
                            "INSERT INTO PRECOS VALUES (2, 20)", "INSERT INTO PRECOS VALUES (3, 30)"});
        m.EDToRDEM->clear();
        w.click(m.btnDesativa);
        m.Table.setIndexFieldNames({});
        op.prepare();
        scriptedDialogs().press(MsgButton::Ok);
        op.run();
        const QString shown = report(op.questions);
        const QString failure = shown.section("\n\n", 1);
        EXPECT_EQ(shown, systemError(bulk::committedButNotReopened(m.Table.tableName(), failure)));
        EXPECT_TRUE(failure.contains(op.cause)) << shown.toStdString();
        EXPECT_EQ(committedValues("PRECOS", "PRECO"), op.after);
        EXPECT_FALSE(m.Table.active());
    }
}

// The commit was refused and undone: the reopening's failure is reported as
// it is, without a word about a change that is not there.
TEST_F(Reopening, AfterARefusedCommitTheFailureIsReportedAsItIs) {
    browseMisspelt("RECUSA");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    arithmetic();
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2) << shown.join("\n").toStdString();
    EXPECT_EQ(shown[0], refusedCommit());
    EXPECT_TRUE(shown[1].startsWith(systemError("")));
    EXPECT_TRUE(shown[1].contains("RECUSAZ")) << shown[1].toStdString();
    EXPECT_FALSE(shown[1].contains("commit")) << shown[1].toStdString();
    EXPECT_EQ(committedValues("RECUSA", "PRECO"), "1=10 2=20");
}

}  // namespace
