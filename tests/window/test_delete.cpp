// Deleting through the real window on real databases: "Eliminar Registros
// Filtrados", "Empty na Tabela" and "Empty todas tabelas" with the
// table-selection dialog, each behind its double confirmation.

#include "db/error.h"
#include "dialogs/ufrmEmpty.h"
#include "support/windowfixture.h"

#include <QTest>
#include <QTimer>

#include <functional>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

// B_PAI is referenced by D_FILHO, so emptying it is refused.
const char* const schema = R"(
CREATE TABLE A_UM (ID INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE B_PAI (ID INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE C_TRES (ID INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE D_FILHO (ID INTEGER NOT NULL PRIMARY KEY, PAI INTEGER REFERENCES B_PAI);
INSERT INTO A_UM VALUES (1);
INSERT INTO A_UM VALUES (2);
INSERT INTO B_PAI VALUES (1);
INSERT INTO B_PAI VALUES (2);
INSERT INTO C_TRES VALUES (1);
INSERT INTO C_TRES VALUES (2);
INSERT INTO C_TRES VALUES (3);
INSERT INTO C_TRES VALUES (4);
INSERT INTO D_FILHO VALUES (1, 1);
INSERT INTO D_FILHO VALUES (2, 2);
)";

const QString eliminar = "Aviso: Deseja Eliminar estes Registros ? ? ?";
const QString emptyNaTabela = "Aviso: Deseja Executar Empty na Tabela ? ? ?";
const QString emptyTodas = "Aviso: Deseja Executar Empty em todas as Tabelas ? ? ?";
const QString certeza = "Aviso: Tem Certeza ? ? ?";
const QString concluido = "Aviso: Processo Concluido...";

class Deletion : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        connect(QString::fromLatin1(schema));
    }
    QString rows(const char* table) const { return committed(QString("SELECT COUNT(*) FROM %1").arg(table)); }
    // A_UM, B_PAI, C_TRES, D_FILHO as committed.
    QString allRows() const {
        return rows("A_UM") + " " + rows("B_PAI") + " " + rows("C_TRES") + " " + rows("D_FILHO");
    }
    int shownRows() {
        int n = 0;
        for (m.Table.first(); !m.Table.eof(); m.Table.next()) ++n;
        return n;
    }

    void emptyTables(const std::function<void(TForm1&)>& act) { win.emptyTables(act); }
    static std::function<void(TForm1&)> checkAndEmpty(const QStringList& tables) {
        return quarvo::test::TestWindow::checkAndEmpty(tables);
    }
};

// ---- "Eliminar Registros Filtrados" and "Empty na Tabela" ------------------

// A Cancel at either question: nothing is built, run or committed.
TEST_F(Deletion, CancelAtEitherQuestionDoesNothing) {
    browse("C_TRES");
    filter("ID > 2");
    const struct {
        QAbstractButton* button;
        QString question;
    } operations[] = {{m.SpeedButton1, eliminar}, {m.SpeedButton7, emptyNaTabela}};
    for (const auto& op : operations) {
        for (bool atSecond : {false, true}) {
            m.sql.setSql("anterior");
            if (atSecond) scriptedDialogs().press(MsgButton::Ok);
            scriptedDialogs().press(MsgButton::Cancel);
            w.click(op.button);
            EXPECT_EQ(boxes(), (atSecond ? QStringList{op.question, certeza} : QStringList{op.question}));
            EXPECT_EQ(m.sql.sql(), QStringList{"anterior"});
            EXPECT_TRUE(m.Table.active());
        }
    }
    EXPECT_EQ(allRows(), "2 2 4 2");
    EXPECT_EQ(shownRows(), 2);
}

// The condition is the filter box's text at the moment of the deletion.
TEST_F(Deletion, EliminarDeletesTheRowsTheFilterBoxSelects) {
    browse("C_TRES");
    filter("ID > 1");
    m.edtFiltro->setText("ID > 2");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    w.click(m.SpeedButton1);
    EXPECT_EQ(boxes(), (QStringList{eliminar, certeza}));
    EXPECT_EQ(m.sql.sql(), (QStringList{"delete from C_TRES", "WHERE", "(ID > 2)"}));
    EXPECT_EQ(committed("SELECT LIST(ID) FROM (SELECT ID FROM C_TRES ORDER BY ID)"), "1,2");
    // Reopened, still filtered by the expression given at "Ativa".
    ASSERT_TRUE(m.Table.active());
    EXPECT_EQ(shownRows(), 1);
}

TEST_F(Deletion, EliminarWithoutFilterDeletesEveryRow) {
    browse("C_TRES");
    filter("ID > 2");
    w.click(m.btnDesativa);
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    w.click(m.SpeedButton1);
    EXPECT_EQ(boxes(), (QStringList{eliminar, certeza}));
    EXPECT_EQ(m.sql.sql(), QStringList{"delete from C_TRES"});
    EXPECT_EQ(allRows(), "2 2 0 2");
    ASSERT_TRUE(m.Table.active());
    EXPECT_EQ(shownRows(), 0);
}

// With the filter on and the box emptied the condition is "()", which the
// server refuses: nothing is deleted.
TEST_F(Deletion, EliminarWithAnEmptyFilterBoxIsRefusedByTheServer) {
    browse("C_TRES");
    filter("ID > 2");
    m.edtFiltro->setText("");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    w.click(m.SpeedButton1);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[2].startsWith(systemError(""))) << shown[2].toStdString();
    EXPECT_EQ(m.sql.sql(), (QStringList{"delete from C_TRES", "WHERE", "()"}));
    EXPECT_EQ(allRows(), "2 2 4 2");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM C_TRES"), "4");
}

TEST_F(Deletion, EmptyNaTabelaIgnoresTheFilter) {
    browse("C_TRES");
    filter("ID > 2");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    w.click(m.SpeedButton7);
    EXPECT_EQ(boxes(), (QStringList{emptyNaTabela, certeza}));
    EXPECT_EQ(m.sql.sql(), QStringList{"delete from C_TRES"});
    EXPECT_EQ(allRows(), "2 2 0 2");
    ASSERT_TRUE(m.Table.active());
    EXPECT_EQ(shownRows(), 0);
}

// With no table opened yet there is no name to delete from: refused after
// the questions, before any statement is built.
TEST_F(Deletion, DeletingBeforeAnyTableWasOpenedIsRefused) {
    m.edtArquivo->setEditText("C_TRES");
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(m.SpeedButton1), static_cast<QAbstractButton*>(m.SpeedButton7)}) {
        m.sql.setSql("anterior");
        scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
        w.click(button);
        const QStringList shown = boxes();
        ASSERT_EQ(shown.size(), 3);
        EXPECT_EQ(shown[2], systemError(db::msg::badIdentifier("")));
        EXPECT_EQ(m.sql.sql(), QStringList{"anterior"});
    }
    EXPECT_EQ(allRows(), "2 2 4 2");
}

// ---- "Empty todas tabelas" ----------------------------------------------------

// Only the user's own tables, also with system tables shown (no MON$ or
// SEC$ table, whose emptying would end other sessions or remove the
// server's users); all unchecked each time; "Marcar Todos" and "Desmarcar
// Todos" check and clear every item; the close box is a Cancel.
TEST_F(Deletion, TheDialogOffersOnlyUserTablesUnchecked) {
    db.exec(QStringList{"CREATE TABLE \"rdb$minusc\" (ID INTEGER)"});
    m.chkTblSistem->setChecked(true);
    w.click(m.btncon);  // "Desconectar"
    w.click(m.btncon);  // connects again, listing the system tables too
    ASSERT_TRUE(m.edtArquivo->findText("MON$ATTACHMENTS") >= 0);
    browse("C_TRES");
    const QString hint = m.Label13->text();
    const QStringList expected = {"A_UM", "B_PAI", "C_TRES", "D_FILHO", "rdb$minusc"};

    auto checked = [](const TForm1& d) {
        QStringList out;
        for (int i = 0; i < d.itemLista->count(); ++i)
            if (d.itemLista->item(i)->checkState() == Qt::Checked) out << d.itemLista->item(i)->text();
        return out;
    };
    for (int run = 0; run < 2; ++run) {
        emptyTables([&](TForm1& d) {
            QStringList offered;
            for (int i = 0; i < d.itemLista->count(); ++i) offered << d.itemLista->item(i)->text();
            EXPECT_EQ(offered, expected);
            EXPECT_TRUE(checked(d).isEmpty());
            QTest::mouseClick(d.Button2, Qt::LeftButton);
            EXPECT_EQ(checked(d), expected);
            QTest::mouseClick(d.Button3, Qt::LeftButton);
            EXPECT_TRUE(checked(d).isEmpty());
            QTest::mouseClick(d.Button2, Qt::LeftButton);
            d.close();
        });
    }
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.Label13->text(), hint);
    EXPECT_TRUE(m.Table.active());
    EXPECT_EQ(allRows(), "2 2 4 2");
}

TEST_F(Deletion, EmptyAnsweredCancelAtEitherQuestionEmptiesNothing) {
    browse("C_TRES");
    for (bool atSecond : {false, true}) {
        if (atSecond) scriptedDialogs().press(MsgButton::Ok);
        scriptedDialogs().press(MsgButton::Cancel);
        emptyTables(checkAndEmpty({"A_UM", "C_TRES"}));
        EXPECT_EQ(boxes(), (atSecond ? QStringList{emptyTodas, certeza} : QStringList{emptyTodas}));
        EXPECT_TRUE(m.Table.active());
    }
    EXPECT_EQ(allRows(), "2 2 4 2");
}

// The browsed table, being one of them, shows empty afterwards; the label
// gets its caption back; the closing message's answer does not matter.
TEST_F(Deletion, EmptiesTheCheckedTables) {
    browse("C_TRES");
    const QString hint = m.Label13->text();
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Cancel);
    emptyTables(checkAndEmpty({"A_UM", "C_TRES"}));
    EXPECT_EQ(boxes(), (QStringList{emptyTodas, certeza, concluido}));
    EXPECT_EQ(m.sql.sql(), QStringList{"delete from C_TRES"});
    EXPECT_EQ(allRows(), "0 2 0 2");
    EXPECT_EQ(m.Label13->text(), hint);
    ASSERT_TRUE(m.Table.active());
    EXPECT_EQ(shownRows(), 0);
}

// One table at a time, in list order, each committed: a refused table stops
// the run with the earlier ones emptied and committed, the later ones
// untouched, and the label naming where it stopped.
TEST_F(Deletion, ARefusedTableStopsTheRunWithEarlierTablesCommitted) {
    browse("C_TRES");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    emptyTables(checkAndEmpty({"C_TRES", "A_UM", "B_PAI"}));
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.mid(0, 2), (QStringList{emptyTodas, certeza}));
    EXPECT_TRUE(shown[2].startsWith(systemError(""))) << shown[2].toStdString();
    EXPECT_EQ(m.sql.sql(), QStringList{"delete from B_PAI"});
    EXPECT_EQ(allRows(), "0 2 4 2");
    EXPECT_EQ(m.Label13->text(), "B_PAI" + QString(36, ' '));
    EXPECT_TRUE(m.Table.active());  // reopened after A_UM
}

// OK with nothing checked: the browsed table is closed and stays closed.
TEST_F(Deletion, EmptyWithNothingCheckedOnlyClosesTheBrowsedTable) {
    browse("C_TRES");
    const QString hint = m.Label13->text();
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    emptyTables(checkAndEmpty({}));
    EXPECT_EQ(boxes(), (QStringList{emptyTodas, certeza, concluido}));
    EXPECT_FALSE(m.Table.active());
    EXPECT_EQ(m.Label13->text(), hint);
    EXPECT_EQ(allRows(), "2 2 4 2");
}

// With no table opened yet the checked tables are still emptied; the
// browsed table, which has no name, is not reopened and nothing is reported.
TEST_F(Deletion, EmptyBeforeAnyTableWasOpenedSkipsTheReopening) {
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    emptyTables(checkAndEmpty({"A_UM", "C_TRES"}));
    EXPECT_EQ(boxes(), (QStringList{emptyTodas, certeza, concluido}));
    EXPECT_EQ(allRows(), "0 2 0 2");
    EXPECT_FALSE(m.Table.active());
}

// A table whose stored name needs quotes is emptied, not its upper-case
// namesake.
TEST_F(Deletion, EmptyNamesExactlyTheListedTable) {
    db.exec(QStringList{"CREATE TABLE \"a_um\" (ID INTEGER)", "INSERT INTO \"a_um\" VALUES (1)"});
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    emptyTables(checkAndEmpty({"a_um"}));
    EXPECT_EQ(boxes(), (QStringList{emptyTodas, certeza, concluido}));
    EXPECT_EQ(m.sql.sql(), QStringList{"delete from \"a_um\""});
    EXPECT_EQ(committed("SELECT COUNT(*) FROM \"a_um\""), "0");
    EXPECT_EQ(allRows(), "2 2 4 2");
}

// A stored name that begins with a blank keeps it: the table emptied is that
// one, not its namesake without the blank.
TEST_F(Deletion, EmptyKeepsALeadingBlankOfTheListedName) {
    db.exec(QStringList{"CREATE TABLE \" lead\" (ID INTEGER)", "INSERT INTO \" lead\" VALUES (1)",
                        "CREATE TABLE \"lead\" (ID INTEGER)", "INSERT INTO \"lead\" VALUES (1)"});
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok).press(MsgButton::Ok);
    emptyTables(checkAndEmpty({" lead"}));
    EXPECT_EQ(boxes(), (QStringList{emptyTodas, certeza, concluido}));
    EXPECT_EQ(committed("SELECT COUNT(*) FROM \" lead\""), "0");
    EXPECT_EQ(committed("SELECT COUNT(*) FROM \"lead\""), "1");
}

// Closed connection: listing the tables fails before the dialog is shown.
TEST_F(Deletion, EmptyTodasWhileDisconnectedFailsBeforeTheDialog) {
    w.click(m.btncon);  // "Desconectar"
    ASSERT_FALSE(m.dtbSuporte.connected());
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton8);
    EXPECT_EQ(boxes(), QStringList{systemError(db::msg::notConnected)});
    EXPECT_FALSE(Form1->isVisible());
}

}  // namespace
