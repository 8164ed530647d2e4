// The history of the rows written one by one through the browsed table:
// renumbering, "Cruzar Campo" and the grid's own edits, new rows and
// deletions; what the history holds after a commit, a rollback or a refused
// row, and that undoing an entry puts the database back (checked through
// another connection).

#include "db/postbatch.h"
#include "db/table.h"
#include "history/history.h"
#include "main/gridview.h"
#include "main/gridmodel.h"
#include "ops/history/entrytext.h"
#include "ops/history/keeper.h"
#include "ops/history/setrecording.h"
#include "ops/history/settle.h"
#include "ops/history/undo.h"
#include "support/griddriver.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;

namespace {

const char* const schema = R"(
CREATE TABLE PRODUTOS (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER, NOME VARCHAR(20));
INSERT INTO PRODUTOS VALUES (1, 7, 'abacaxi');
INSERT INTO PRODUTOS VALUES (2, 8, 'banana');
INSERT INTO PRODUTOS VALUES (3, 9, 'caju');
INSERT INTO PRODUTOS VALUES (4, NULL, 'damasco');
CREATE TABLE LIMITADO (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER CHECK (COD < 102));
INSERT INTO LIMITADO VALUES (1, 1);
INSERT INTO LIMITADO VALUES (2, 2);
INSERT INTO LIMITADO VALUES (3, 3);
CREATE TABLE FICHAS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20), FOTO BLOB SUB_TYPE 0);
INSERT INTO FICHAS VALUES (1, 'ANA', x'00FF10');
INSERT INTO FICHAS VALUES (2, 'BIA', NULL);
INSERT INTO FICHAS VALUES (3, 'CAIO', x'DEADBEEF000A0D');
CREATE TABLE CP (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10), I INTEGER CHECK (I < 3));
INSERT INTO CP VALUES (1, '1', NULL);
INSERT INTO CP VALUES (2, '2', 0);
INSERT INTO CP VALUES (3, '5', NULL);
INSERT INTO CP VALUES (4, '0', NULL);
CREATE TABLE NOTAS (ID INTEGER NOT NULL PRIMARY KEY, TXT BLOB SUB_TYPE 0);
INSERT INTO NOTAS VALUES (1, 'antes');
CREATE TABLE PAI (ID INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE FILHO (ID INTEGER NOT NULL PRIMARY KEY, PAI INTEGER REFERENCES PAI (ID) ON DELETE CASCADE);
INSERT INTO PAI VALUES (1);
INSERT INTO FILHO VALUES (10, 1);
CREATE TABLE SEMCHAVE (COD INTEGER, NOME VARCHAR(10));
INSERT INTO SEMCHAVE VALUES (5, 'a');
INSERT INTO SEMCHAVE VALUES (5, 'a');
INSERT INTO SEMCHAVE VALUES (6, 'b');
INSERT INTO SEMCHAVE VALUES (7, 'd');
CREATE TABLE SEMCHAVEB (NOME VARCHAR(10), FOTO BLOB SUB_TYPE 0);
INSERT INTO SEMCHAVEB VALUES ('x', x'00FF10');
INSERT INTO SEMCHAVEB VALUES ('x', x'00FF10');
CREATE TABLE VAZIA (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER, S VARCHAR(10));
CREATE TABLE VAZIASEM (COD INTEGER, S VARCHAR(10));
)";

class HistoryRows : public WindowTest, public test::GridDriver {
protected:
    explicit HistoryRows(Where where = Where::Embedded) : WindowTest(where), GridDriver(m) {}
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;  // no server here
        connect(QString::fromLatin1(schema));
    }

    history::Store& store() {
        history::Store* s = m.historyKeeper.openedStore();
        EXPECT_NE(s, nullptr);
        return *s;
    }
    // The newest entry; fails the test when there is none.
    history::Entry newest() {
        const auto all = store().entries();
        EXPECT_FALSE(all.empty());
        return all.empty() ? history::Entry{} : all.front();
    }
    // Every row of the entry as the history window shows it, "section: a|b|c".
    QStringList rowsOf(const history::Entry& e) {
        QStringList out;
        store().readRows(e, [&](size_t s, const db::RawRow& row) {
            out << QString::number(s) + ": " + ops::rowTexts(e.sections[s], row).join('|');
            return true;
        });
        return out;
    }
    // Undoes the entry in the window's transaction and commits.
    ops::UndoOutcome undo(const history::Entry& e) {
        ops::Progress p;
        ops::UndoOutcome out = ops::undoEntry(m.dtbSuporte, store(), e.id, p);
        ops::keepUndo(m.dtbSuporte, out);
        m.dtbSuporte.commit();
        return out;
    }
    void processar(const QString& column, const QString& value) {
        m.edtCampo->setText(column);
        m.edtValor->setText(value);
        w.click(m.btnProcessar);
    }

    void commitButton() {
        scriptedDialogs().press(MsgButton::Ok);
        w.click(m.SpeedButton9);
        boxes();
    }
    void keylessRowsAreRecordedAndUndone();
};

// A filtered renumbering commits and leaves an applied entry with each
// row's key, old and new value; undoing it puts the old values back.
TEST_F(HistoryRows, RenumberingIsRecordedAndUndone) {
    browse("PRODUTOS");
    filter("ID <> 3");
    m.chkRepress->setChecked(true);
    processar("COD", "100");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committedValues("PRODUTOS", "COD"), "1=100 2=101 3=9 4=102");

    const history::Entry e = newest();
    EXPECT_EQ(e.operation, "Grava Campo");
    EXPECT_EQ(e.table, "PRODUTOS");
    EXPECT_EQ(e.filter, "ID <> 3");
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|7|100", "0: 2|8|101", "0: 4|(NULL)|102"}));

    const ops::UndoOutcome out = undo(e);
    EXPECT_EQ(out.restored, 3);
    EXPECT_TRUE(out.conflicts.empty());
    EXPECT_EQ(committedValues("PRODUTOS", "COD"), "1=7 2=8 3=9 4=null");
    EXPECT_EQ(store().entry(e.id)->state, history::State::Undone);
}

// A row the database refuses stops the renumbering: the rows before it stay
// in the open transaction, so the entry waits for its end, never applied
// before; the rollback leaves it not applied.
TEST_F(HistoryRows, RenumberingWithARefusedRowIsNotApplied) {
    browse("LIMITADO");
    m.chkRepress->setChecked(true);
    scriptedDialogs().press(MsgButton::Ok);
    processar("COD", "100");
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_EQ(committedValues("LIMITADO", "COD"), "1=1 2=2 3=3");
    history::Entry e = newest();
    EXPECT_EQ(e.operation, "Grava Campo");
    EXPECT_NE(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|1|100", "0: 2|2|101"}));  // only the rows written

    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton11);
    boxes();
    e = *store().entry(e.id);
    EXPECT_EQ(e.state, history::State::NotApplied);
    EXPECT_FALSE(e.undoable());
    EXPECT_EQ(committedValues("LIMITADO", "COD"), "1=1 2=2 3=3");
}

// The grid's edit, new row and deletion, committed, make one entry; undo
// restores all three: the old value, the deleted row with its BLOB byte for
// byte, and the new row deleted.
TEST_F(HistoryRows, GridEditsAreRecordedUntilTheCommitAndUndone) {
    browse("FICHAS");
    sortBy("ID");
    grid()->setFocus();
    go(0, "NOME");
    type("ANITA");
    key(Qt::Key_Down);  // posts
    go(1, "NOME");
    key(Qt::Key_Insert);
    go(1, "ID");
    type("9");
    go(1, "NOME");
    type("NOVO");
    go(3, "NOME");  // posts the new row
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT COUNT(*) FROM FICHAS WHERE ID = 9"), "1");
    // Row 3 (CAIO) is now the fourth row shown.
    ASSERT_EQ(m.dtstable.index(3, column("ID")).data().toString(), "3");
    scriptedDialogs().press(MsgButton::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    boxes();
    EXPECT_EQ(seen("SELECT COUNT(*) FROM FICHAS WHERE ID = 3"), "0");
    // Not committed: nothing applied yet.
    for (const history::Entry& e : store().entries()) EXPECT_NE(e.state, history::State::Applied);

    commitButton();
    EXPECT_EQ(committed("SELECT NOME FROM FICHAS WHERE ID = 1"), "ANITA");
    const history::Entry e = newest();
    EXPECT_EQ(e.operation, QStringLiteral("Edição na grade"));
    EXPECT_EQ(e.table, "FICHAS");
    EXPECT_EQ(e.state, history::State::Applied);
    ASSERT_EQ(e.sections.size(), 3u);
    EXPECT_EQ(e.sections[0].kind, history::ChangeKind::Updated);
    EXPECT_EQ(e.sections[1].kind, history::ChangeKind::Inserted);
    EXPECT_EQ(e.sections[2].kind, history::ChangeKind::Deleted);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|ANA|ANITA", "1: 9", "2: 3|CAIO|(BLOB, 7 bytes)"}));

    const ops::UndoOutcome out = undo(e);
    EXPECT_TRUE(out.conflicts.empty());
    EXPECT_EQ(db.rows("SELECT ID, NOME FROM FICHAS ORDER BY ID"), (QStringList{"1|ANA", "2|BIA", "3|CAIO"}));
    EXPECT_EQ(db.bytes("SELECT FOTO FROM FICHAS WHERE ID = 3"), QByteArray::fromHex("DEADBEEF000A0D"));
    EXPECT_EQ(db.bytes("SELECT FOTO FROM FICHAS WHERE ID = 1"), QByteArray::fromHex("00FF10"));
}

// A deletion in the grid that a foreign key carries to another table: the
// entry says that those rows are not in the history.
TEST_F(HistoryRows, GridDeletionNamesWhatTheForeignKeyChanged) {
    browse("PAI");
    grid()->setFocus();
    go(0, "ID");
    scriptedDialogs().press(MsgButton::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    boxes();
    commitButton();
    EXPECT_EQ(committed("SELECT COUNT(*) FROM FILHO"), "0");
    const history::Entry e = newest();
    EXPECT_EQ(e.state, history::State::Applied);
    ASSERT_EQ(e.notes.size(), 1);
    EXPECT_TRUE(e.notes[0].contains("FILHO")) << e.notes[0].toStdString();
    undo(e);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM PAI"), "1");
}

// The same edit twice in one transaction: undo meets the changes in reverse
// order and puts back the value before the first.
TEST_F(HistoryRows, ARowEditedTwiceComesBackToItsFirstValue) {
    browse("FICHAS");
    sortBy("ID");
    grid()->setFocus();
    for (const char* name : {"X1", "X2"}) {
        go(0, "NOME");
        type(name);
        key(Qt::Key_Down);
    }
    commitButton();
    EXPECT_EQ(committed("SELECT NOME FROM FICHAS WHERE ID = 1"), "X2");
    const history::Entry e = newest();
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|ANA|X1", "1: 1|X1|X2"}));
    undo(e);
    EXPECT_EQ(committed("SELECT NOME FROM FICHAS WHERE ID = 1"), "ANA");
}

// Rolled back, the grid's entry is not applied and there is nothing to undo.
TEST_F(HistoryRows, GridEditRolledBackIsNotApplied) {
    browse("FICHAS");
    sortBy("ID");
    grid()->setFocus();
    go(1, "NOME");
    type("BETE");
    key(Qt::Key_Down);
    EXPECT_EQ(seen("SELECT NOME FROM FICHAS WHERE ID = 2"), "BETE");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton11);
    boxes();
    const history::Entry e = newest();
    EXPECT_EQ(e.state, history::State::NotApplied);
    ops::Progress p;
    EXPECT_THROW(ops::undoEntry(m.dtbSuporte, store(), e.id, p), quarvo::Error);
    EXPECT_EQ(committed("SELECT NOME FROM FICHAS WHERE ID = 2"), "BIA");
}

// The text panel's "Confirma" writes a binary BLOB: its old and new
// contents are recorded, and undo puts the old text back.
TEST_F(HistoryRows, ConfirmaOfTheTextPanelIsRecorded) {
    browse("NOTAS");
    win.clickCell(0, column("TXT"));
    ASSERT_TRUE(m.pnlMemo->isVisible());
    m.memo->setPlainText("depois");
    w.click("btnConfMemo");
    EXPECT_TRUE(boxes().isEmpty());
    commitButton();
    EXPECT_EQ(db.bytes("SELECT TXT FROM NOTAS"), "depois");
    const history::Entry e = newest();
    EXPECT_EQ(e.operation, "Confirma");
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), QStringList{"0: 1|(BLOB, 5 bytes)|(BLOB, 6 bytes)"});
    undo(e);
    EXPECT_EQ(db.bytes("SELECT TXT FROM NOTAS"), "antes");
}

// "Cruzar Campo" commits every row: a row refused stops it, and the entry
// holds exactly the rows committed before, applied and undoable.
TEST_F(HistoryRows, CruzarCampoRecordsOnlyTheCommittedRows) {
    browse("CP");
    sortBy("ID");
    m.rbdString->setChecked(true);
    m.rbpInteger->setChecked(true);
    m.edtdoCampo->setText("S");
    m.pCampo->setText("I");
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton4);
    EXPECT_EQ(boxes().size(), 1);  // the CHECK refused row 3
    EXPECT_EQ(committedValues("CP", "I"), "1=1 2=2 3=null 4=null");
    m.Table.cancel();

    const history::Entry e = newest();
    EXPECT_EQ(e.operation, "Cruzar Campo");
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|(NULL)|1", "0: 2|0|2"}));
    const ops::UndoOutcome out = undo(e);
    EXPECT_EQ(out.restored, 2);
    EXPECT_EQ(committedValues("CP", "I"), "1=null 2=0 3=null 4=null");
}

// A table without a key asks nothing: its rows are recorded by the whole
// row each change left, as it really is (another attachment changed one
// after the grid read it). Renumbered duplicates come back both and a row
// changed since is a conflict; the grid's edit of one of two equal rows, a
// BLOB among their columns, is undone too. On empty tables, with or without
// a key, renumbering, a set value and "Cruzar Campo" ask nothing and leave
// entries of 0 rows.
TEST_F(HistoryRows, KeylessRowsAreRecordedAndUndone) { keylessRowsAreRecordedAndUndone(); }

void HistoryRows::keylessRowsAreRecordedAndUndone() {
    browse("SEMCHAVE");
    sortBy("COD");
    db.exec({"UPDATE SEMCHAVE SET NOME = 'b2' WHERE COD = 6"});
    m.chkRepress->setChecked(true);
    processar("COD", "1");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(db.rows("SELECT COD, NOME FROM SEMCHAVE ORDER BY COD"), (QStringList{"1|a", "2|a", "3|b2", "4|d"}));
    history::Entry e = newest();
    EXPECT_EQ(e.operation, "Grava Campo");
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|a|5|1", "0: 2|a|5|2", "0: 3|b2|6|3", "0: 4|d|7|4"}));
    db.exec({"UPDATE SEMCHAVE SET NOME = 'c' WHERE COD = 3"});
    ops::UndoOutcome out = undo(e);
    EXPECT_EQ(out.restored, 3);
    EXPECT_EQ(out.conflicts.size(), 1u);
    EXPECT_EQ(db.rows("SELECT COD, NOME FROM SEMCHAVE ORDER BY COD"), (QStringList{"3|c", "5|a", "5|a", "7|d"}));

    // "Cruzar Campo" commits row by row: two rows become equal, both come back.
    browse("SEMCHAVE");  // read again after the undo
    m.rbdInteger->setChecked(true);
    m.rbpString->setChecked(true);
    m.edtdoCampo->setText("COD");
    m.pCampo->setText("NOME");
    w.click(m.SpeedButton4);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(db.rows("SELECT COD, NOME FROM SEMCHAVE ORDER BY COD"), (QStringList{"3|3", "5|5", "5|5", "7|7"}));
    e = newest();
    EXPECT_EQ(e.operation, "Cruzar Campo");
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(e.rows, 4);
    out = undo(e);
    EXPECT_EQ(out.restored, 4);
    EXPECT_EQ(db.rows("SELECT COD, NOME FROM SEMCHAVE ORDER BY COD"), (QStringList{"3|c", "5|a", "5|a", "7|d"}));

    sortBy("");
    browse("SEMCHAVEB");
    grid()->setFocus();
    go(0, "NOME");
    type("y");
    key(Qt::Key_Down);  // posts
    EXPECT_TRUE(boxes().isEmpty());
    commitButton();
    EXPECT_EQ(db.rows("SELECT NOME FROM SEMCHAVEB ORDER BY NOME"), (QStringList{"x", "y"}));
    e = newest();
    EXPECT_EQ(e.operation, QStringLiteral("Edição na grade"));
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_TRUE(e.notes.isEmpty()) << e.notes.join('\n').toStdString();
    EXPECT_EQ(rowsOf(e), QStringList{"0: y|(BLOB, 3 bytes)|x|y"});
    out = undo(e);
    EXPECT_EQ(out.restored, 1);
    EXPECT_TRUE(out.conflicts.empty());
    EXPECT_EQ(db.rows("SELECT NOME, OCTET_LENGTH(FOTO) FROM SEMCHAVEB WHERE FOTO = x'00FF10'"),
              (QStringList{"x|3", "x|3"}));

    for (const QString table : {"VAZIA", "VAZIASEM"}) {
        browse(table);
        m.chkRepress->setChecked(true);
        processar("COD", "1");
        m.chkRepress->setChecked(false);
        processar("S", "x");
        m.rbdString->setChecked(true);
        m.rbpInteger->setChecked(true);
        m.edtdoCampo->setText("S");
        m.pCampo->setText("COD");
        w.click(m.SpeedButton4);
        EXPECT_TRUE(boxes().isEmpty()) << table.toStdString();
        const auto all = store().entries();
        ASSERT_GE(all.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(all[i].operation, i == 0 ? "Cruzar Campo" : "Grava Campo") << table.toStdString();
            EXPECT_EQ(all[i].table, table);
            EXPECT_EQ(all[i].rows, 0);
            EXPECT_EQ(all[i].state, history::State::Applied) << table.toStdString() << ' ' << i;
        }
    }
}

// A disk that would keep less free space than the setting: the grid's row is
// refused before it is posted and stays in edit; a walk stops before
// changing anything and asks whether to run without history.
class HistoryRowsNoRoom : public HistoryRows {
protected:
    void SetUp() override {
        qputenv("QUARVO_HISTORY_KEEP_FREE_MB", "1000000000");
        HistoryRows::SetUp();
    }
    void TearDown() override { qunsetenv("QUARVO_HISTORY_KEEP_FREE_MB"); }
};

TEST_F(HistoryRowsNoRoom, TheGridRefusesThePostAndWalksAsk) {
    browse("FICHAS");
    sortBy("ID");
    grid()->setFocus();
    go(1, "NOME");
    type("BETE");
    scriptedDialogs().press(MsgButton::Ok);
    key(Qt::Key_Down);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("continua em edição"))) << shown[0].toStdString();
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    EXPECT_EQ(seen("SELECT NOME FROM FICHAS WHERE ID = 2"), "BIA");
    m.Table.cancel();

    browse("PRODUTOS");
    m.chkRepress->setChecked(true);
    scriptedDialogs().press(MsgButton::No);
    processar("COD", "100");
    const auto asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("não cabe no disco"))) << asked[0].text.toStdString();
    EXPECT_EQ(seen("SELECT COUNT(*) FROM PRODUTOS WHERE COD >= 100"), "0");
}

// Through a server the walk's rows go several to a round trip: each block
// checks that the rows held what the grid had read, so a row another
// attachment changed since is recorded with the value it really had.
class HistoryRowsServer : public HistoryRows {
protected:
    HistoryRowsServer() : HistoryRows(Where::Server) {}
    void SetUp() override {
        db::PostBatch::setRowsPerTrip(2);
        HistoryRows::SetUp();
    }
    void TearDown() override { db::PostBatch::setRowsPerTrip(0); }
};

TEST_F(HistoryRowsServer, RenumberingInBlocksRecordsTheValuesTheRowsHad) {
    browse("PRODUTOS");
    sortBy("ID");
    db.exec({"UPDATE PRODUTOS SET COD = 80 WHERE ID = 2"});  // after the grid read it
    const int64_t before = db::PostBatch::rowsSentSeveralToATrip();
    m.chkRepress->setChecked(true);
    processar("COD", "100");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_GT(db::PostBatch::rowsSentSeveralToATrip(), before);
    EXPECT_EQ(committedValues("PRODUTOS", "COD"), "1=100 2=101 3=102 4=103");
    const history::Entry e = newest();
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|7|100", "0: 2|80|101", "0: 3|9|102", "0: 4|(NULL)|103"}));
    undo(e);
    EXPECT_EQ(committedValues("PRODUTOS", "COD"), "1=7 2=80 3=9 4=null");
}

// Through the server the renumbered rows of a table without a key go in
// blocks that check the whole row each leaves.
TEST_F(HistoryRowsServer, KeylessRowsAreRecordedAndUndone) {
    const int64_t before = db::PostBatch::rowsSentSeveralToATrip();
    keylessRowsAreRecordedAndUndone();
    EXPECT_GT(db::PostBatch::rowsSentSeveralToATrip(), before);
}

TEST_F(HistoryRowsServer, ARefusedRowInABlockLeavesOnlyTheRowsWritten) {
    browse("LIMITADO");
    sortBy("ID");
    m.chkRepress->setChecked(true);
    scriptedDialogs().press(MsgButton::Ok);
    processar("COD", "100");
    EXPECT_EQ(boxes().size(), 1);
    history::Entry e = newest();
    EXPECT_NE(e.state, history::State::Applied);
    EXPECT_EQ(rowsOf(e), (QStringList{"0: 1|1|100", "0: 2|2|101"}));
    // Committed after all, the rows written are applied and undoable.
    m.Table.cancel();
    commitButton();
    e = *store().entry(e.id);
    EXPECT_EQ(e.state, history::State::Applied);
    EXPECT_EQ(committedValues("LIMITADO", "COD"), "1=100 2=101 3=3");
    undo(e);
    EXPECT_EQ(committedValues("LIMITADO", "COD"), "1=1 2=2 3=3");
}

}  // namespace
