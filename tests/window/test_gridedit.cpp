// Editing the browsed table in the grid, through the real window: typing
// into cells, Enter, Tab, Esc, Insert, Down past the end, Ctrl+Delete and
// "Definir como NULL"; what the open transaction and other connections see.

#include "db/table.h"
#include "main/gridview.h"
#include "support/griddriver.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTest>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::systemError;

namespace {

const char* const schema = R"(
CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20) NOT NULL, CIDADE VARCHAR(20),
  SALDO NUMERIC(18,4), NASC DATE, ATIVO BOOLEAN, DOBRO COMPUTED BY (SALDO * 2), NOTAS BLOB SUB_TYPE 1,
  FOTO BLOB SUB_TYPE 0);
INSERT INTO CLIENTES (ID, NOME, CIDADE, SALDO) VALUES (1, 'ANA', 'Recife', 10);
INSERT INTO CLIENTES (ID, NOME, CIDADE, SALDO) VALUES (2, 'BIA', NULL, 20);
INSERT INTO CLIENTES (ID, NOME, CIDADE, SALDO) VALUES (3, 'CAIO', '', 30);
CREATE GENERATOR GEN_CLI;
SET GENERATOR GEN_CLI TO 100;
CREATE EXCEPTION PROIBIDA 'Cidade proibida';
CREATE VIEW VW_CLIENTES AS SELECT ID, NOME FROM CLIENTES;
)";

class GridEdit : public WindowTest, public test::GridDriver {
protected:
    GridEdit() : GridDriver(m) {}
    void SetUp() override {
        WindowTest::SetUp();
        db.exec(QString::fromLatin1(schema));
        db.exec(QStringList{
            "CREATE TRIGGER CLI_BI FOR CLIENTES BEFORE INSERT AS BEGIN "
            "IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_CLI, 1); NEW.NOME = UPPER(NEW.NOME); END",
            "CREATE TRIGGER CLI_BU FOR CLIENTES BEFORE UPDATE AS BEGIN "
            "NEW.NOME = UPPER(NEW.NOME); IF (NEW.CIDADE = 'proibida') THEN EXCEPTION PROIBIDA; END",
        });
        connect(QString());
        browse("CLIENTES");
        grid()->setFocus();
    }
    static void SetUpTestSuite() {}

    QString header(int row) const { return m.dtstable.headerData(row, Qt::Vertical).toString(); }
    QString status() const { return m.lblStatusCelula->text(); }
    // The next box is answered with OK.
    static test::ScriptedDialogs& ok() { return scriptedDialogs().press(MsgButton::Ok); }
};

// Enter keeps the value in the row without a statement; moving to another
// row posts only the changed column into the open transaction, and the row
// shows what the server stored (the trigger's upper case).
TEST_F(GridEdit, EditPostsWhenTheRowChangesOnlyTheColumnsTyped) {
    go(0, "NOME");
    type("beatriz");
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    EXPECT_EQ(header(0), GridModel::editMark);
    EXPECT_EQ(seen("SELECT NOME FROM CLIENTES WHERE ID = 1"), "ANA");
    // Another connection changes another column of the same row meanwhile.
    db.exec(QStringList{"UPDATE CLIENTES SET CIDADE = 'Natal' WHERE ID = 1"});
    key(Qt::Key_Down);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(cell(0, "NOME"), "BEATRIZ");
    EXPECT_EQ(seen("SELECT NOME || '/' || CIDADE FROM CLIENTES WHERE ID = 1"), "BEATRIZ/Natal");
    EXPECT_EQ(committed("SELECT NOME FROM CLIENTES WHERE ID = 1"), "ANA");
    EXPECT_EQ(cell(0, "CIDADE"), "Natal");  // read back whole
    EXPECT_EQ(m.lblStatusPendente->text(), QStringLiteral("alterações não confirmadas"));
    // The commit button settles it.
    ok();
    w.click(m.SpeedButton9);
    boxes();
    EXPECT_EQ(committed("SELECT NOME FROM CLIENTES WHERE ID = 1"), "BEATRIZ");
}

// Typed values of each kind, including the ones refused before any post.
TEST_F(GridEdit, TypedValuesAndRefusals) {
    go(1, "SALDO");
    type("12345678901234.5678");
    key(Qt::Key_Up);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT SALDO FROM CLIENTES WHERE ID = 2"), "12345678901234.5678");
    EXPECT_EQ(cell(1, "DOBRO"), "24691357802469.1356");  // computed column read back

    // Too many decimals, not a number: refused with a message, the editor
    // opens again with what was typed, nothing posted.
    for (const char* bad : {"1.23456", "abc"}) {
        SCOPED_TRACE(bad);
        go(2, "SALDO");
        ok();
        type(bad);
        const QStringList shown = boxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith("Erro de sistema: ")) << shown[0].toStdString();
        QApplication::processEvents();
        auto* line = qobject_cast<QLineEdit*>(editor());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), QString::fromLatin1(bad));
        key(Qt::Key_Escape);
        key(Qt::Key_Escape);
        EXPECT_EQ(seen("SELECT SALDO FROM CLIENTES WHERE ID = 3"), "30");
    }

    // Dates as shown, booleans through their list, text limited to its length.
    go(0, "NASC");
    type("31/12/1999", false);
    key(Qt::Key_Tab);  // to ATIVO, in the same row
    ASSERT_NE(editor(), nullptr);
    key(Qt::Key_T);
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT NASC || ' ' || ATIVO FROM CLIENTES WHERE ID = 1"), "1999-12-31 TRUE");
    go(0, "CIDADE");
    QTest::keyClick(grid(), Qt::Key_X);
    auto* line = qobject_cast<QLineEdit*>(editor());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->maxLength(), 20);
}

// NULL: clearing a number stores it, clearing text stores the empty text,
// "Definir como NULL" stores it anywhere but in a NOT NULL column.
TEST_F(GridEdit, NullAndEmptyText) {
    go(0, "CIDADE");
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(status(), "CIDADE: NULL");
    go(0, "NOME");
    ok();
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(boxes(), QStringList{systemError("O campo 'NOME' não aceita NULL (NOT NULL)")});
    go(0, "SALDO");
    key(Qt::Key_F2);
    ASSERT_NE(editor(), nullptr);
    qobject_cast<QLineEdit*>(editor())->clear();
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT COALESCE(CIDADE, 'null') || '/' || COALESCE(SALDO, -1) FROM CLIENTES WHERE ID = 1"),
              "null/-1.0000");
    // The empty text and null look the same, and are told apart.
    go(2, "CIDADE");
    EXPECT_EQ(status(), "CIDADE: texto vazio");
    EXPECT_NE(m.dtstable.index(2, column("CIDADE")).data(Qt::BackgroundRole),
              m.dtstable.index(1, column("CIDADE")).data(Qt::BackgroundRole));
    EXPECT_EQ(cell(2, "CIDADE"), cell(1, "CIDADE"));
}

// Esc once restores the cell being edited, twice drops the row's changes.
TEST_F(GridEdit, EscapeInTwoSteps) {
    go(0, "CIDADE");
    type("Olinda");
    go(0, "NOME");
    type("ZE", false);
    key(Qt::Key_Escape);
    EXPECT_EQ(cell(0, "NOME"), "ANA");
    EXPECT_EQ(cell(0, "CIDADE"), "Olinda");
    key(Qt::Key_Escape);
    EXPECT_EQ(cell(0, "CIDADE"), "Recife");
    EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    key(Qt::Key_Down);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_FALSE(m.dtbSuporte.hasPendingChanges());
}

// Insert opens a new row at the current place, posted with what the server
// stored (generator and trigger); Down past the end appends one, dropped
// without a statement when left untouched.
TEST_F(GridEdit, NewRows) {
    go(1, "NOME");
    key(Qt::Key_Insert);
    EXPECT_EQ(m.dtstable.rowCount(), 4);
    EXPECT_EQ(header(1), GridModel::newRowMark);
    EXPECT_EQ(grid()->currentIndex().row(), 1);
    type("davi");
    go(3, "NOME");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(cell(1, "NOME"), "DAVI");
    EXPECT_EQ(cell(1, "ID"), "101");
    EXPECT_EQ(cell(2, "NOME"), "BIA");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM CLIENTES WHERE ID = 101 AND NOME = 'DAVI'"), "1");

    go(3, "NOME");
    key(Qt::Key_Down);  // past the end
    EXPECT_EQ(m.dtstable.rowCount(), 5);
    EXPECT_EQ(grid()->currentIndex().row(), 4);
    key(Qt::Key_Up);  // untouched: dropped
    EXPECT_EQ(m.dtstable.rowCount(), 4);
    EXPECT_EQ(seen("SELECT COUNT(*) FROM CLIENTES"), "4");

    // A new row that the server refuses stays, with what was typed.
    go(3, "NOME");
    key(Qt::Key_Down);
    go(4, "ID");
    type("1");
    ok();
    key(Qt::Key_Up);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("PRIMARY") || shown[0].contains("primary") || shown[0].contains("NOME"))
        << shown[0].toStdString();
    EXPECT_EQ(m.Table.state(), db::DataSetState::Insert);
    EXPECT_EQ(grid()->currentIndex().row(), 4);
    EXPECT_EQ(cell(4, "ID"), "1");
    key(Qt::Key_Escape);
    EXPECT_EQ(m.dtstable.rowCount(), 4);
}

// Ctrl+Delete asks first, then deletes in the open transaction; plain
// Delete never deletes a row.
TEST_F(GridEdit, DeleteAsksAndDeletes) {
    go(0, "NOME");
    key(Qt::Key_Delete);
    EXPECT_EQ(m.dtstable.rowCount(), 3);
    scriptedDialogs().press(MsgButton::Cancel);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(scriptedDialogs().take().value(0).text, "Excluir registro?");
    EXPECT_EQ(m.dtstable.rowCount(), 3);
    scriptedDialogs().press(MsgButton::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    boxes();
    EXPECT_EQ(m.dtstable.rowCount(), 2);
    EXPECT_EQ(cell(0, "NOME"), "BIA");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM CLIENTES"), "2");
    EXPECT_EQ(committed("SELECT COUNT(*) FROM CLIENTES"), "3");

    grid()->selectAll();
    scriptedDialogs().press(MsgButton::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(scriptedDialogs().take().value(0).text, "Excluir todos os registros selecionados?");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM CLIENTES"), "0");
    EXPECT_EQ(m.dtstable.rowCount(), 0);
}

// Cells that cannot be edited look so and say why when typed into.
TEST_F(GridEdit, ReadOnlyCellsSayWhy) {
    const auto background = [&](const QString& name) { return m.dtstable.index(0, column(name)).data(Qt::BackgroundRole); };
    EXPECT_NE(background("DOBRO"), background("ID"));
    for (const char* name : {"DOBRO", "FOTO"}) {
        go(0, name);
        QTest::keyClick(grid(), Qt::Key_A);
        EXPECT_EQ(editor(), nullptr);
        EXPECT_TRUE(status().contains(QString::fromLatin1(name))) << status().toStdString();
    }
    browse("VW_CLIENTES");
    go(0, "NOME");
    QTest::keyClick(grid(), Qt::Key_A);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(status().startsWith(QStringLiteral("Visão"))) << status().toStdString();
    key(Qt::Key_Insert);
    EXPECT_EQ(m.dtstable.rowCount(), 3);
}

// The row is posted before any other work; refused, it stays in edit with
// what was typed, and the work does not run.
TEST_F(GridEdit, PendingRowIsPostedBeforeOtherWork) {
    go(0, "CIDADE");
    type("proibida");
    // The button's tab first: refused, the tab stays; then the button.
    ok();
    m.PageControl1->setCurrentWidget(m.TabSheet4);
    EXPECT_EQ(m.PageControl1->currentWidget(), m.TabArquivo);
    EXPECT_EQ(m.DBDados->model(), &m.dtstable);
    ok();
    w.click(m.btnAtiva);
    QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    for (const QString& box : shown) EXPECT_TRUE(box.contains("PROIBIDA")) << box.toStdString();
    scriptedDialogs().verifyAllUsed();
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    EXPECT_EQ(cell(0, "CIDADE"), "proibida");
    // Moving away is refused the same way, and the grid stays on the row.
    ok();
    key(Qt::Key_Down);
    shown = boxes();
    ASSERT_EQ(shown.size(), 1) << shown.join("\n---\n").toStdString();
    QApplication::processEvents();
    EXPECT_EQ(grid()->currentIndex().row(), 0);
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    type("Olinda");
    w.click(m.btnAtiva);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT CIDADE FROM CLIENTES WHERE ID = 1"), "Olinda");
}

// A row another connection deleted, or holds locked, is not written; the
// message says why and the row stays in edit.
TEST_F(GridEdit, RowGoneOrLockedElsewhere) {
    db.exec(QStringList{"DELETE FROM CLIENTES WHERE ID = 2"});
    go(1, "CIDADE");
    type("Natal");
    ok();
    key(Qt::Key_Up);
    EXPECT_EQ(boxes(), QStringList{systemError(db::msg::rowVanished)});
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);

    m.dtbSuporte.setLockTimeout(1);
    test::RowLock lock(db.database(), "UPDATE CLIENTES SET SALDO = 99 WHERE ID = 3");
    go(2, "CIDADE");
    type("Natal");
    ok();
    key(Qt::Key_Up);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("lock") || shown[0].contains("bloqueio")) << shown[0].toStdString();
    EXPECT_EQ(cell(2, "CIDADE"), "Natal");
    lock.release();
    key(Qt::Key_Up);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT CIDADE FROM CLIENTES WHERE ID = 3"), "Natal");
}

// Hostile text goes in as typed, as a value: quotes, ";", "--", non-Latin
// text, and 64 KiB into a text BLOB through its larger editor, line ends kept.
TEST_F(GridEdit, HostileTextIsStoredAsTyped) {
    db.exec(QStringList{"UPDATE CLIENTES SET NOTAS = 'a' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'b' WHERE ID = 1"});
    browse("CLIENTES");
    grid()->setFocus();
    const QString hostile = QStringLiteral("O'Neil\"; DROP--");
    go(0, "CIDADE");
    key(Qt::Key_F2);
    ASSERT_NE(qobject_cast<QLineEdit*>(editor()), nullptr);
    qobject_cast<QLineEdit*>(editor())->setText(hostile);
    key(Qt::Key_Return);
    go(0, "NOME");
    key(Qt::Key_F2);
    ASSERT_NE(qobject_cast<QLineEdit*>(editor()), nullptr);
    qobject_cast<QLineEdit*>(editor())->setText(QStringLiteral("ção日本"));
    key(Qt::Key_Return);
    go(0, "NOTAS");
    key(Qt::Key_F2);
    auto* box = qobject_cast<QPlainTextEdit*>(editor());
    ASSERT_NE(box, nullptr);
    const QString big(64 * 1024, QLatin1Char('x'));
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(big);
    key(Qt::Key_Tab);  // leaves the box, written into the row
    key(Qt::Key_Down);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seen("SELECT CIDADE FROM CLIENTES WHERE ID = 1"), hostile);
    EXPECT_EQ(seen("SELECT NOME FROM CLIENTES WHERE ID = 1"), seen(QStringLiteral("SELECT UPPER('ção日本') FROM RDB$DATABASE")));
    EXPECT_TRUE(seen("SELECT NOTAS FROM CLIENTES WHERE ID = 1") == QStringLiteral("a\r\nb") + big)
        << "the line end read is kept";
    EXPECT_EQ(seen("SELECT COUNT(*) FROM CLIENTES"), "3");
    // Tab past the last cell of the last row opens a new row.
    go(2, "FOTO");
    key(Qt::Key_F2);  // a binary BLOB opens nothing: Tab from the cell itself
    QTest::keyClick(grid(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(m.dtstable.newRow(), 3);
    EXPECT_EQ(grid()->currentIndex().row(), 3);
}

// A table whose name needs quoting and that has no key (rows located by
// RDB$DB_KEY), and a legacy database whose text set cannot carry what is typed.
TEST(GridEditTables, QuotedNameWithoutKeyAndLegacyText) {
    const std::unique_ptr<test::TestDatabase> legacy = test::TestDatabase::embedded(QStringLiteral("NONE"));
    legacy->exec(QStringList{"CREATE TABLE \"Caixa Diária\" (VALOR INTEGER, HIST VARCHAR(20))",
                             "INSERT INTO \"Caixa Diária\" VALUES (1, 'um')",
                             "INSERT INTO \"Caixa Diária\" VALUES (1, 'um')"});
    test::TestWindow win(*legacy);
    test::AppWindows& w = win.w;
    TfrmQuarvo& m = win.m();
    ASSERT_TRUE(win.connect());
    ASSERT_TRUE(win.browse(QStringLiteral("\"Caixa Diária\""))) << win.boxes().join('\n').toStdString();
    ASSERT_TRUE(m.Table.usesDbKey());
    auto* grid = static_cast<GridView*>(m.DBDados);
    grid->setFocus();
    grid->setCurrentIndex(m.dtstable.index(1, 1));
    QTest::keyClick(grid, Qt::Key_D);
    ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr) << m.lblStatusCelula->text().toStdString();
    ASSERT_EQ(QApplication::focusWidget()->parentWidget(), grid->viewport());
    qobject_cast<QLineEdit*>(QApplication::focusWidget())->setText(QStringLiteral("dois ação"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(grid, Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_TRUE(scriptedDialogs().take().isEmpty());
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton9);
    EXPECT_EQ(scriptedDialogs().take().size(), 1);  // "Commit Executado"
    grid->setFocus();
    // Only the second of the two equal rows changed, stored in WIN1252.
    EXPECT_EQ(legacy->bytes("SELECT LIST(CAST(HIST AS VARCHAR(20) CHARACTER SET OCTETS), '|') FROM "
                           "(SELECT HIST FROM \"Caixa Diária\" ORDER BY HIST DESC)"),
              QByteArray("um|dois a\xe7\xe3o"));

    // Text the legacy set cannot carry is refused before any post, and kept
    // in the editor.
    scriptedDialogs().press(MsgButton::Ok);
    QTest::keyClick(grid, Qt::Key_X);
    qobject_cast<QLineEdit*>(QApplication::focusWidget())->setText(QStringLiteral("x日本"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    QApplication::processEvents();
    const QList<test::DialogRecord> shown = scriptedDialogs().take();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("日本"))) << shown[0].text.toStdString();
    auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("x日本"));
}

}  // namespace
