// The history window through the real main window: an operation and its
// commit, the list and the rows it shows, "Desfazer" with its questions,
// the export, and what the database holds afterwards as another connection
// reads it.

#include "main/historico.h"
#include "support/windowfixture.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;
using quarvo::test::settle;

namespace {

const char* const schema = R"(
CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), CIDADE VARCHAR(20));
INSERT INTO CLIENTES VALUES (1, 'Ana', 'Recife');
INSERT INTO CLIENTES VALUES (2, 'Bruno', 'Olinda');
INSERT INTO CLIENTES VALUES (3, 'Célia', 'Natal');
INSERT INTO CLIENTES VALUES (4, 'Davi', 'Recife');
CREATE TABLE ANEXOS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20), LEGADO VARCHAR(20) CHARACTER SET NONE,
  DADOS BLOB SUB_TYPE 0, NOTA BLOB SUB_TYPE 1);
INSERT INTO ANEXOS VALUES (1, 'Café', x'E9E7', x'00FF7F80', 'ação');
INSERT INTO ANEXOS VALUES (2, 'Ωmega', x'C3A9FF', NULL, NULL);
)";

const QString commitQuestion = QStringLiteral("Confirmação: dar Commit na Transacao ? ");

class History : public WindowTest {
protected:
    // The history lives under the program's own XDG_DATA_HOME (support/main.cpp),
    // a folder per database: each test's fresh database starts with none.
    explicit History(Where where = Where::Embedded) : WindowTest(where) {}
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;  // no server here
        connect(QString::fromUtf8(schema));
    }

    void processar(const QString& column, const QString& value) {
        m.edtCampo->setText(column);
        m.edtValor->setText(value);
        w.click(m.btnProcessar);
    }

    TfrmHistorico& openHistory() {
        w.click(m.btnHistorico);
        settle();
        EXPECT_TRUE(m.frmHistorico && m.frmHistorico->isVisible());
        return *m.frmHistorico;
    }
    TfrmHistorico& h() { return *m.frmHistorico; }

    // A row of the list without its time: "table|operation|filter|rows|state".
    QString listed(int row) {
        QStringList cells;
        const QAbstractItemModel* model = h().lstHistorico->model();
        for (int c = 1; c <= 5; ++c) cells << model->index(row, c).data().toString();
        return cells.join(u'|');
    }
    QString listedCell(int row, int column) { return h().lstHistorico->model()->index(row, column).data().toString(); }
    int listedCount() { return h().lstHistorico->model()->rowCount(); }

    void select(int row) {
        h().lstHistorico->selectRow(row);
        settle();
    }
    // The rows view, "a|b|c" a line.
    QStringList lines() {
        QStringList out;
        const QAbstractItemModel* model = h().lstLinhas->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) cells << model->index(r, c).data().toString();
            while (!cells.isEmpty() && cells.last().isEmpty()) cells.removeLast();
            out << cells.join(u'|');
        }
        return out;
    }

    void desfazer() { w.click(h().btnDesfazer); }
    void emptyAndUndoAnexos();
};

// The main path: "Grava Campo" on the filtered rows, which commits; the
// history lists it and shows its old and new values; "Desfazer" with the
// commit question answered Yes puts the old values back, committed, and the
// grid shows them.
TEST_F(History, UndoOfSetValueRestoresTheOldValuesAndCommits) {
    browse("CLIENTES");
    filter("ID <= 3");
    processar("CIDADE", "X");
    ASSERT_EQ(boxes(), QStringList{});
    ASSERT_EQ(committedValues("CLIENTES", "CIDADE"), "1=X 2=X 3=X 4=Recife");

    openHistory();
    ASSERT_EQ(listedCount(), 1);
    EXPECT_EQ(listed(0), "CLIENTES|Grava Campo|ID <= 3|3|aplicada");
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(listedCell(0, 0)).hasMatch())
        << listedCell(0, 0).toStdString();
    EXPECT_FALSE(h().btnDesfazer->isEnabled());  // nothing selected yet

    select(0);
    EXPECT_EQ(lines(), (QStringList{"Tabela|Tipo|ID|CIDADE (antes)|CIDADE (depois)", "CLIENTES|alterada|1|Recife|X",
                                    "CLIENTES|alterada|2|Olinda|X", "CLIENTES|alterada|3|Natal|X"}));
    EXPECT_EQ(h().lblLinhas->text(), "3 linhas");
    ASSERT_TRUE(h().btnDesfazer->isEnabled());

    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    desfazer();
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0], commitQuestion);
    EXPECT_TRUE(shown[1].endsWith(": Commit Executado")) << shown[1].toStdString();

    EXPECT_EQ(committedValues("CLIENTES", "CIDADE"), "1=Recife 2=Olinda 3=Natal 4=Recife");
    EXPECT_EQ(win.grid(3), (QStringList{"1|Ana|Recife", "2|Bruno|Olinda", "3|Célia|Natal"}));
    ASSERT_EQ(listedCount(), 2);
    EXPECT_EQ(listed(0), "CLIENTES|Desfazer: Grava Campo|ID <= 3|3|aplicada");
    EXPECT_EQ(listed(1), "CLIENTES|Grava Campo|ID <= 3|3|desfeita");
    // The undone operation stays selected, and cannot be undone twice.
    EXPECT_EQ(h().lstHistorico->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_FALSE(h().btnDesfazer->isEnabled());
    EXPECT_TRUE(h().txtNotas->toPlainText().contains("Desfeita por ")) << h().txtNotas->toPlainText().toStdString();

    // The undo is an operation of its own, and can be undone in turn.
    select(0);
    ASSERT_TRUE(h().btnDesfazer->isEnabled());
    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    desfazer();
    boxes();
    EXPECT_EQ(committedValues("CLIENTES", "CIDADE"), "1=X 2=X 3=X 4=Recife");
    EXPECT_EQ(listed(1), "CLIENTES|Desfazer: Grava Campo|ID <= 3|3|desfeita");
}

// A row changed since the operation, by another program and by a later
// operation, is not overwritten: the box lists both rows and names the later
// operation; No leaves everything as it was, Yes restores the others.
class HistoryConflict : public History, public ::testing::WithParamInterface<bool> {};

TEST_P(HistoryConflict, RowsChangedSinceAreListedAndKept) {
    const bool restoreOthers = GetParam();
    browse("CLIENTES");
    processar("CIDADE", "X");
    db.exec({"UPDATE CLIENTES SET CIDADE = 'Outra' WHERE ID = 2"});
    filter("ID = 3");
    processar("CIDADE", "Y");
    ASSERT_EQ(boxes(), QStringList{});
    const QString before = "1=X 2=Outra 3=Y 4=X";
    ASSERT_EQ(committedValues("CLIENTES", "CIDADE"), before);

    openHistory();
    ASSERT_EQ(listedCount(), 2);
    select(1);
    ASSERT_EQ(listed(1), "CLIENTES|Grava Campo||4|aplicada");
    if (restoreOthers)
        scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Yes).press(MsgButton::Ok);
    else
        scriptedDialogs().press(MsgButton::No).press(MsgButton::Ok);
    desfazer();
    const auto records = scriptedDialogs().take();
    ASSERT_EQ(records.size(), restoreOthers ? 3 : 2);
    const QString& conflicts = records[0].text;
    EXPECT_EQ(records[0].caption, "Desfazer");
    EXPECT_EQ(records[0].buttons, MsgButton::Yes | MsgButton::No);
    for (const char* part : {"2 linhas foram alteradas depois da operação", "CLIENTES  ID=2: alterado depois da operação",
                             "CLIENTES  ID=3: alterado", "desfaça-as antes", "Grava Campo (CLIENTES)",
                             "Restaurar as outras 2 linhas?"})
        EXPECT_TRUE(conflicts.contains(QString::fromUtf8(part))) << part << "\n" << conflicts.toStdString();
    EXPECT_FALSE(conflicts.contains("ID=1")) << conflicts.toStdString();

    if (restoreOthers) {
        EXPECT_EQ(records[1].caption + ": " + records[1].text, commitQuestion);
        EXPECT_EQ(committedValues("CLIENTES", "CIDADE"), "1=Recife 2=Outra 3=Y 4=Recife");
        EXPECT_EQ(listed(0), "CLIENTES|Desfazer: Grava Campo||2|aplicada");
        EXPECT_EQ(listed(2), "CLIENTES|Grava Campo||4|desfeita");
    } else {
        EXPECT_EQ(records[1].text, "Desfazer cancelado: nada foi alterado.");
        EXPECT_EQ(committedValues("CLIENTES", "CIDADE"), before);
        EXPECT_EQ(seen("SELECT LIST(CIDADE, ' ') FROM (SELECT CIDADE FROM CLIENTES ORDER BY ID)"), "X Outra Y X");
        EXPECT_EQ(listedCell(0, 5), "não confirmada");
        EXPECT_EQ(listed(2), "CLIENTES|Grava Campo||4|aplicada");
        EXPECT_TRUE(h().btnDesfazer->isEnabled());  // it can still be undone
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, HistoryConflict, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "restoreOthers" : "restoreNone"; });

class HistoryOnServer : public History {
protected:
    HistoryOnServer() : History(Where::Server) {}
};

// "Empty na Tabela" of rows with BLOBs, accented text and legacy bytes in a
// NONE column: the undo brings every column back byte for byte. The table's
// trigger is noted with the operation.
TEST_F(History, UndoOfEmptyBringsBackEveryByte) { emptyAndUndoAnexos(); }
// The same through the server's wire: BLOBs in segments, the NONE bytes as sent.
TEST_F(HistoryOnServer, UndoOfEmptyBringsBackEveryByte) { emptyAndUndoAnexos(); }

void History::emptyAndUndoAnexos() {
    db.exec(QStringList{"INSERT INTO ANEXOS VALUES (3, 'grande', NULL, RPAD(CAST(x'00FF' AS BLOB SUB_TYPE 0), 100000, "
                        "x'01FE80'), RPAD(CAST('' AS BLOB SUB_TYPE 1), 70000, 'çã€'))",
                        "CREATE TRIGGER ANEXOS_BD FOR ANEXOS BEFORE DELETE AS BEGIN END"});
    const QString all = "SELECT ID, CAST(NOME AS VARCHAR(80) CHARACTER SET OCTETS), CAST(LEGADO AS VARCHAR(20) CHARACTER SET OCTETS),"
                        " HASH(DADOS), OCTET_LENGTH(DADOS), HASH(NOTA), OCTET_LENGTH(NOTA) FROM ANEXOS ORDER BY ID";
    const QStringList original = db.rows(all);
    ASSERT_EQ(original.size(), 3);
    const QByteArray blob = db.bytes("SELECT DADOS FROM ANEXOS WHERE ID = 1");
    ASSERT_EQ(blob, QByteArray::fromHex("00FF7F80"));

    browse("ANEXOS");
    scriptedDialogs().press(MsgButton::Ok).press(MsgButton::Ok);
    w.click(m.SpeedButton7);
    ASSERT_EQ(boxes().size(), 2);
    ASSERT_EQ(committed("SELECT COUNT(*) FROM ANEXOS"), "0");

    openHistory();
    EXPECT_EQ(listed(0), "ANEXOS|Empty na Tabela||3|aplicada");
    select(0);
    const QStringList shown = lines();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0], "Tabela|Tipo|ID|NOME|LEGADO|DADOS|NOTA");
    EXPECT_EQ(shown[1], QString::fromUtf8("ANEXOS|excluída|1|Café|éç|(BLOB, 4 bytes)|ação"));
    EXPECT_TRUE(h().txtNotas->toPlainText().contains("A tabela ANEXOS tem triggers"))
        << h().txtNotas->toPlainText().toStdString();

    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    desfazer();
    EXPECT_EQ(boxes().value(0), commitQuestion);
    EXPECT_EQ(db.rows(all), original);
    EXPECT_EQ(db.bytes("SELECT DADOS FROM ANEXOS WHERE ID = 1"), blob);
    EXPECT_EQ(listed(0), "ANEXOS|Desfazer: Empty na Tabela||3|aplicada");
    EXPECT_EQ(listed(1), "ANEXOS|Empty na Tabela||3|desfeita");
    EXPECT_EQ(win.grid(2), (QStringList{"1|Café", "2|Ωmega", "3|grande"}));
}

// Answered No, the commit question leaves the undo in the open transaction:
// the window sees the old values, another connection the changed ones; the
// rollback button then drops it, and the undo is not applied.
TEST_F(History, UndoLeftUncommittedIsDroppedByTheRollback) {
    browse("CLIENTES");
    processar("NOME", "Z");
    openHistory();
    select(0);
    scriptedDialogs().press(MsgButton::No);
    desfazer();
    EXPECT_EQ(boxes(), QStringList{commitQuestion});

    EXPECT_EQ(committedValues("CLIENTES", "NOME"), "1=Z 2=Z 3=Z 4=Z");
    EXPECT_EQ(seen("SELECT LIST(NOME, ' ') FROM (SELECT NOME FROM CLIENTES ORDER BY ID)"), "Ana Bruno Célia Davi");
    EXPECT_EQ(win.grid(2), (QStringList{"1|Ana", "2|Bruno", "3|Célia", "4|Davi"}));
    EXPECT_EQ(listed(0), "CLIENTES|Desfazer: Grava Campo||4|não confirmada");
    EXPECT_EQ(listed(1), "CLIENTES|Grava Campo||4|aplicada");
    EXPECT_FALSE(h().btnDesfazer->isEnabled());  // its undo waits for the commit

    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.SpeedButton11);
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_EQ(seen("SELECT LIST(NOME, ' ') FROM (SELECT NOME FROM CLIENTES ORDER BY ID)"), "Z Z Z Z");
    EXPECT_EQ(win.grid(2), (QStringList{"1|Z", "2|Z", "3|Z", "4|Z"}));
    EXPECT_EQ(listed(0), "CLIENTES|Desfazer: Grava Campo||4|não confirmada");
    EXPECT_EQ(listed(1), "CLIENTES|Grava Campo||4|aplicada");
    EXPECT_TRUE(h().btnDesfazer->isEnabled());
}

// "Cancelar" while the undo runs: the rows it had restored are put back as
// they were, and the operation can still be undone.
TEST_F(History, StoppedUndoChangesNothing) {
    browse("CLIENTES");
    processar("NOME", "Z");
    openHistory();
    select(0);
    scriptedDialogs().cancelWorkAt(1).press(MsgButton::Ok);
    desfazer();
    EXPECT_EQ(boxes(), QStringList{QString::fromUtf8("Operação cancelada: Desfazer cancelado: nada foi alterado.")});
    EXPECT_EQ(seen("SELECT LIST(NOME, ' ') FROM (SELECT NOME FROM CLIENTES ORDER BY ID)"), "Z Z Z Z");
    EXPECT_EQ(committedValues("CLIENTES", "NOME"), "1=Z 2=Z 3=Z 4=Z");
    EXPECT_EQ(listedCell(0, 2), "Desfazer: Grava Campo");
    EXPECT_EQ(listedCell(0, 5), "não confirmada");
    EXPECT_EQ(listed(1), "CLIENTES|Grava Campo||4|aplicada");
    EXPECT_TRUE(h().btnDesfazer->isEnabled());
}

// The SQL tab's commands and the script replay are listed without history,
// with their text; a plain query is not listed.
TEST_F(History, SqlTabAndScriptAreListedWithoutHistory) {
    const QString statement = QString::fromUtf8("UPDATE CLIENTES SET NOME = 'Zé'\nWHERE ID = 1");
    m.memoscript->setPlainText(statement);
    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    w.click(m.Button2);
    EXPECT_EQ(boxes().size(), 2);
    m.memoscript->setPlainText("SELECT * FROM CLIENTES");
    w.click(m.Button1);
    EXPECT_EQ(boxes(), QStringList{});

    const QString script = db.folder() + "/carga.sql";
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("UPDATE CLIENTES SET CIDADE = 'S' WHERE ID = 4\n");
    f.close();
    m.edtEnd->setText(script);
    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.Button3);
    EXPECT_EQ(boxes().size(), 1);
    ASSERT_EQ(committedValues("CLIENTES", "CIDADE"), "1=Recife 2=Olinda 3=Natal 4=S");

    openHistory();
    ASSERT_EQ(listedCount(), 2);
    EXPECT_EQ(listed(0), "|Execute Script SQL|||sem histórico");
    EXPECT_EQ(listedCell(0, 6), script);
    EXPECT_EQ(listed(1), "|Execute Comando SQL|||sem histórico");
    EXPECT_EQ(listedCell(1, 6), "UPDATE CLIENTES SET NOME = 'Zé' WHERE ID = 1");
    select(1);
    EXPECT_TRUE(h().txtNotas->toPlainText().contains(statement)) << h().txtNotas->toPlainText().toStdString();
    EXPECT_FALSE(h().btnDesfazer->isEnabled());
    EXPECT_FALSE(h().btnExportar->isEnabled());
    EXPECT_EQ(lines(), QStringList{});
}

// Without a connection there is no history to show: a message says so.
TEST(HistoryWithoutConnection, SaysSoInsteadOfOpening) {
    quarvo::test::ConfigFileGuard config;
    quarvo::test::AppWindows w;
    w.show();
    scriptedDialogs().press(MsgButton::Ok);
    w.click(w.main().btnHistorico);
    const auto records = scriptedDialogs().take();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].text.startsWith(QString::fromUtf8("Sem conexão"))) << records[0].text.toStdString();
    EXPECT_EQ(w.main().frmHistorico, nullptr);
}

// An operation of more rows than the window reads shows the first ones and
// says how many there are; "Exportar" writes every one.
TEST_F(History, LargeEntryShowsItsFirstRowsAndExportsAll) {
    db.exec(QStringList{"CREATE TABLE GRANDE (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))",
                        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 10005) DO BEGIN "
                        "INSERT INTO GRANDE VALUES (:I, 'v'); I = I + 1; END END"});
    browse("GRANDE");
    processar("V", "w");
    ASSERT_EQ(boxes(), QStringList{});

    openHistory();
    select(0);
    EXPECT_EQ(h().lstLinhas->model()->rowCount(), 10'001);  // the heading and the first 10.000 rows
    EXPECT_EQ(h().lblLinhas->text(), "mostrando 10.000 de 10.005 linhas (Exportar grava todas)");

    const QString path = db.folder() + "/historico.xlsx";
    scriptedDialogs().chooseFile(path).press(MsgButton::Ok);
    w.click(h().btnExportar);
    const auto records = scriptedDialogs().take();
    ASSERT_EQ(records.size(), 2);
    EXPECT_TRUE(records[1].text.contains("gerado com sucesso")) << records[1].text.toStdString();

    QProcess reader;
    reader.start("/usr/bin/python3", {"-c", R"py(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = [["" if c.value is None else str(c.value) for c in r] for r in book.worksheets[0].iter_rows()]
print(len(book.worksheets), len(rows))
for r in rows[:2] + rows[-1:]: print("|".join(r))
)py", path});
    ASSERT_TRUE(reader.waitForFinished(120'000) && reader.exitCode() == 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              (QStringList{"1 10006", "Tabela|Tipo|ID|V (antes)|V (depois)", "GRANDE|alterada|0|v|w",
                           "GRANDE|alterada|10004|v|w"}));
}

}  // namespace
