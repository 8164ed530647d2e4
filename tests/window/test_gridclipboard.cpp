// Copy and paste in the grid, through the real window: Ctrl+C, Ctrl+Shift+C
// and Ctrl+V sent to the grid, the boxes answered through the scripted
// dialog layer, and the database read back by another connection (and by
// the window's own, for what the paste left uncommitted).

#include "support/faults.h"
#include "support/windowfixture.h"

#include "common/tsv.h"
#include "db/error.h"
#include "db/postbatch.h"
#include "db/query.h"
#include "db/table.h"
#include "history/history.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>

using namespace quarvo;
using namespace quarvo::test;
using app::MsgButton;

namespace {

// ID, N (a CHECK), S (a trigger refuses 'proibido'), M (text BLOB), U
// (unique), R (NOT NULL with a default).
QStringList schema(int rows = 5) {
    QStringList s = {
        "CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER CHECK (N IS NULL OR N < 1000), "
        "S VARCHAR(200), M BLOB SUB_TYPE 1, U INTEGER UNIQUE, R INTEGER DEFAULT 0 NOT NULL)",
        "CREATE EXCEPTION E_P 'valor recusado'",
        "CREATE TRIGGER P_RECUSA FOR P ACTIVE BEFORE UPDATE OR INSERT AS BEGIN "
        "IF (NEW.S = 'proibido') THEN EXCEPTION E_P; END",
    };
    for (int i = 1; i <= rows; ++i)
        s << QStringLiteral("INSERT INTO P VALUES (%1, %1, 's%1', 'memo %1', %1, %1)").arg(i);
    return s;
}
enum Col { ID, N, S, M, U, R };

const QString question = "Confirmação: Colar vai %1, em %2, na transação aberta (sem confirmar). Continuar?";
QString asks(const QString& what, const QString& columns) { return question.arg(what, columns); }

class Clip : public WindowTest {
protected:
    explicit Clip(Where where = Where::Embedded) : WindowTest(where) {}

    // Creates the tables, connects (with the lock timeout given, in seconds)
    // and browses `table` in ID order.
    void open(const QStringList& statements, const QString& table = "P", int lockTimeout = 1) {
        db.exec(statements);
        m.dtbSuporte.setLockTimeout(lockTimeout);
        connect();
        sortBy("ID");
        browse(table);
        boxes();
        // Plain messages are answered OK; every question must be answered
        // by the test.
        scriptedDialogs().respond([](const DialogRecord& r) {
            if (r.buttons == MsgButton::Ok) return MsgButton::Ok;
            ADD_FAILURE() << "unexpected question: " << r.text.toStdString();
            return app::closeButtonOf(r.buttons);
        });
    }

    QTableView* grid() const { return m.DBDados; }
    QModelIndex cell(int row, int column) const { return grid()->model()->index(row, column); }

    // A block selected, its top left cell current.
    void select(int top, int left, int bottom, int right, bool add = false) {
        settle();
        QItemSelectionModel* s = grid()->selectionModel();
        if (!add) s->setCurrentIndex(cell(top, left), QItemSelectionModel::ClearAndSelect);
        s->select(QItemSelection(cell(top, left), cell(bottom, right)), QItemSelectionModel::Select);
        settle();
    }
    // A click on a row's or a column's title, as the operator selects it whole.
    void header(Qt::Orientation o, int section) {
        settle();
        QHeaderView* h = o == Qt::Vertical ? grid()->verticalHeader() : grid()->horizontalHeader();
        const int at = h->sectionViewportPosition(section) + h->sectionSize(section) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          o == Qt::Vertical ? QPoint(h->width() / 2, at) : QPoint(at, h->height() / 2));
        settle();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods) {
        settle();
        QTest::keyClick(grid(), k, mods);
        settle();
    }
    QString copy(bool titles = false) {
        key(Qt::Key_C, titles ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        key(Qt::Key_V, Qt::ControlModifier);
    }
    // Rows "a|b" (null as "null"): as the window's own transaction reads
    // them, and as committed.
    QStringList seenRows(const QString& sql) { return win.seenRows(sql); }
    QStringList committedRows(const QString& sql) const { return db.rows(sql); }
    void commit() {
        w.click(m.SpeedButton9);
        EXPECT_EQ(boxes(), QStringList{plain("Commit Executado")});
    }
};

// ---- copy ----------------------------------------------------------------------

TEST_F(Clip, CopiesTheSelectionAsTabSeparatedLines) {
    open(schema());
    select(1, N, 2, S);
    EXPECT_EQ(copy(), "2\ts2\n3\ts3\n") << "a block";
    EXPECT_EQ(copy(true), "N\tS\n2\ts2\n3\ts3\n") << "with the titles";

    settle();
    header(Qt::Vertical, 0);
    EXPECT_EQ(copy(), "1\t1\ts1\tmemo 1\t1\t1\n") << "a whole row: a text BLOB gives its text";

    header(Qt::Horizontal, U);
    EXPECT_EQ(copy(true), "U\n1\n2\n3\n4\n5\n") << "a whole column";

    // Cells apart: the rows and columns that hold one, the others empty.
    select(0, N, 0, N);
    select(2, S, 2, S, /*add=*/true);
    EXPECT_EQ(copy(), "1\t\n\ts3\n");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_TRUE(scriptedDialogs().workStarted().contains("Copiar")) << "BLOBs are read as long work";
}

TEST_F(Clip, NullIsNothingAndPastesBackAsNullOrEmptyText) {
    open(schema());
    db.exec({"UPDATE P SET N = NULL, S = '' WHERE ID = 1", "UPDATE P SET S = NULL, M = NULL WHERE ID = 2"});
    browse("P");
    select(0, N, 1, M);
    const QString copied = copy();
    EXPECT_EQ(copied, "\t\tmemo 1\n2\t\t\n");

    // Back over rows 4 and 5: an empty value is NULL in the integer, the
    // empty text in the text columns.
    win.clickCell(3, N);
    scriptedDialogs().press(MsgButton::Yes);
    paste(copied);
    EXPECT_EQ(boxes(), QStringList{asks("alterar 2 registros", "3 colunas")});
    commit();
    EXPECT_EQ(committedRows("SELECT ID, N, S, M FROM P WHERE ID >= 4 ORDER BY ID"),
              (QStringList{"4|null||memo 1", "5|2||"}));
}

TEST_F(Clip, ColumnsOverRowsNotYetReadAreReadAsLongWork) {
    QStringList big = {"CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)",
                       "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
                       "INSERT INTO P VALUES (:I, :I * 2); I = I + 1; END END"};
    open(big);
    ASSERT_LT(m.dtstable.rowCount(), 3000);
    settle();
    header(Qt::Horizontal, N);
    scriptedDialogs().forgetWork();
    const QString text = copy();
    EXPECT_TRUE(scriptedDialogs().workStarted().contains("Copiar"));
    const QList<QStringList> rows = tsvRows(text);
    ASSERT_EQ(rows.size(), 3000);
    EXPECT_EQ(rows.last(), QStringList{"6000"});

    // "Cancelar" while reading: nothing is copied.
    browse("P");
    settle();
    header(Qt::Horizontal, N);
    QGuiApplication::clipboard()->setText("antes");
    scriptedDialogs().cancelWorkAt(1000);
    EXPECT_EQ(copy(), "antes");
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Operação cancelada: A leitura foi interrompida")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("Nada foi copiado.")) << shown[0].toStdString();
}

TEST_F(Clip, SqlTabResultCopiesButRefusesPaste) {
    open(schema());
    m.PageControl1->setCurrentWidget(m.TabSheet4);
    m.memoscript->setPlainText("SELECT ID, S FROM P WHERE ID <= 2 ORDER BY ID");
    w.click(m.Button1);
    ASSERT_EQ(grid()->model(), &m.dtsScript);
    select(0, 0, 1, 1);
    EXPECT_EQ(copy(true), "ID\tS\n1\ts1\n2\ts2\n");

    paste("9\tx\n");
    EXPECT_EQ(boxes(), QStringList{plain("O resultado da consulta SQL é somente leitura: abra a tabela em "
                                            "\"Abrir Arquivo\" para editá-la")});
    EXPECT_EQ(seenRows("SELECT ID, S FROM P WHERE ID <= 2 ORDER BY ID"), (QStringList{"1|s1", "2|s2"}));
}

// The keys run as handlers: a row being edited is posted before them.
TEST_F(Clip, ARowBeingEditedIsPostedFirst) {
    open(schema());
    win.clickCell(0, S);
    grid()->setFocus();
    QTest::keyClick(grid(), 'n');  // the editor opens with it
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, grid());
    QTest::keyClicks(editor, "ovo");
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    ASSERT_EQ(m.Table.state(), db::DataSetState::Edit);
    EXPECT_EQ(copy(), "novo\n");
    EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    EXPECT_EQ(seenRows("SELECT S FROM P WHERE ID = 1"), QStringList{"novo"});
}

// ---- copy, then paste back -----------------------------------------------------

// Values that need quoting or that a careless statement would run: copied
// from rows 1 to 5 and pasted over rows 6 to 10, they store the same.
TEST_F(Clip, HostileValuesPasteBackWhole) {
    const QStringList hostile = {
        "tab\there", "linhas\r\nduas\ntrês\rquatro", "aspas \"dentro\" e \"", "\"começa com aspas",
        "'; DELETE FROM P; --",
    };
    QStringList statements = schema(10);
    for (int i = 0; i < hostile.size(); ++i) {
        // 64 KiB in eight literals (one may not pass 16383 characters),
        // joined as a BLOB (text joins stop at 32765 bytes).
        QStringList parts;
        for (int k = 0; k < 8; ++k) parts << QString(8192, QChar(u'a' + k));
        const QString memo =
            i == 0 ? "CAST('" + parts[0] + "' AS BLOB SUB_TYPE TEXT) || '" + parts.mid(1).join("' || '") + "'"
                   : "'" + QStringLiteral("Ação ñ 日本語 Ωμέγα %1").arg(hostile[i]).replace("'", "''") + "'";
        statements << QStringLiteral("UPDATE P SET S = '%1', M = %2 WHERE ID = %3")
                          .arg(QString(hostile[i]).replace("'", "''"), memo)
                          .arg(i + 1);
    }
    open(statements);
    select(0, S, 4, M);
    const QString text = copy();
    ASSERT_EQ(tsvRows(text).size(), 5);
    EXPECT_EQ(tsvRows(text)[1][0], hostile[1]);
    EXPECT_EQ(tsvRows(text)[0][1].size(), 65536);

    win.clickCell(5, S);
    scriptedDialogs().press(MsgButton::Yes);
    paste(text);
    EXPECT_EQ(boxes(), QStringList{asks("alterar 5 registros", "2 colunas")});
    commit();
    EXPECT_EQ(committedRows("SELECT COUNT(*) FROM P A JOIN P B ON B.ID = A.ID + 5 "
                        "WHERE A.ID <= 5 AND B.S = A.S AND B.M = A.M"),
              QStringList{"5"});
    EXPECT_EQ(committedRows("SELECT COUNT(*) FROM P"), QStringList{"10"});

    // A NUL character goes in as it is, and comes back.
    win.clickCell(0, S);
    paste(QStringLiteral("nul") + QChar(0) + QStringLiteral("byte"));
    commit();
    EXPECT_EQ(committedRows("SELECT COUNT(*) FROM P WHERE ID = 1 AND S = 'nul' || ASCII_CHAR(0) || 'byte'"),
              QStringList{"1"});
    win.clickCell(0, S);
    EXPECT_EQ(copy(), QStringLiteral("nul") + QChar(0) + QStringLiteral("byte\n"));
}

// ---- paste ---------------------------------------------------------------------

TEST_F(Clip, PastesABlockIntoTheOpenTransactionAfterAsking) {
    open(schema());
    // Declined: nothing changes.
    win.clickCell(1, N);
    scriptedDialogs().press(MsgButton::No);
    paste("100\tx\r\n200\ty\r\n");
    EXPECT_EQ(boxes(), QStringList{asks("alterar 2 registros", "2 colunas")});
    EXPECT_EQ(seenRows("SELECT ID, N, S FROM P WHERE ID IN (2, 3) ORDER BY ID"), (QStringList{"2|2|s2", "3|3|s3"}));

    scriptedDialogs().press(MsgButton::Yes);
    paste("100\tx\r\n200\ty\r\n");
    boxes();
    EXPECT_EQ(seenRows("SELECT ID, N, S FROM P WHERE ID IN (2, 3) ORDER BY ID"), (QStringList{"2|100|x", "3|200|y"}));
    EXPECT_EQ(committedRows("SELECT ID, N, S FROM P WHERE ID IN (2, 3) ORDER BY ID"), (QStringList{"2|2|s2", "3|3|s3"}))
        << "nothing committed";
    EXPECT_EQ(m.lblStatusPendente->text(), "alterações não confirmadas");
    EXPECT_EQ(m.Table.recNo(), 1) << "the current row stays where the paste began";
    EXPECT_EQ(m.dtstable.index(2, S).data().toString(), "y") << "the grid shows what was pasted";

    // One row: no question.
    win.clickCell(4, S);
    paste("só uma");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(seenRows("SELECT S FROM P WHERE ID = 5"), QStringList{"só uma"});
}

TEST_F(Clip, OneValueFillsEverySelectedCell) {
    open(schema());
    select(0, N, 2, S);
    scriptedDialogs().press(MsgButton::Yes);
    paste("7\n");
    EXPECT_EQ(boxes(), QStringList{asks("alterar 3 registros", "2 colunas")});
    EXPECT_EQ(seenRows("SELECT ID, N, S FROM P ORDER BY ID"),
              (QStringList{"1|7|7", "2|7|7", "3|7|7", "4|4|s4", "5|5|s5"}));
}

class Beyond : public Clip, public ::testing::WithParamInterface<bool> {};

TEST_P(Beyond, LinesBeyondTheLastRowAreInsertedOnlyWhenConfirmed) {
    const bool accept = GetParam();
    open(schema());
    win.clickCell(3, ID);
    scriptedDialogs().press(accept ? MsgButton::Yes : MsgButton::No).press(MsgButton::Yes);
    paste("4\t40\n5\t50\n6\t60\n7\t70\n");
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "Confirmação: O texto colado vai além do último registro da tabela. Incluir 2 registros "
                        "novos com as linhas que sobram? (Não: essas linhas não são coladas.)");
    EXPECT_EQ(shown[1], asks(accept ? "alterar 2 registros e incluir 2 registros novos" : "alterar 2 registros",
                             "2 colunas"));
    commit();
    QStringList want = {"1|1|1", "2|2|2", "3|3|3", "4|40|4", "5|50|5"};
    if (accept) want << "6|60|0" << "7|70|0";
    EXPECT_EQ(committedRows("SELECT ID, N, R FROM P ORDER BY ID"), want);
    EXPECT_EQ(m.dtstable.rowCount(), accept ? 7 : 5) << "the grid shows the new rows";
}

INSTANTIATE_TEST_SUITE_P(Paste, Beyond, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "accepted" : "declined"; });

TEST_F(Clip, TextWiderThanTheTableChangesNothing) {
    open(schema());
    win.clickCell(0, U);
    paste("1\t2\t3\n");
    EXPECT_EQ(boxes(), QStringList{systemError("O texto colado não cabe na tabela: ele tem 3 colunas a partir da "
                                                  "coluna corrente, e dela até a última há 2 colunas. Nada foi colado.")});
    EXPECT_EQ(seenRows("SELECT U, R FROM P WHERE ID = 1"), QStringList{"1|1"});
}

// A computed column, a binary BLOB, a view: refused with the reason, before
// any question, and nothing changes.
TEST_F(Clip, ReadOnlyColumnsAndTablesSayWhy) {
    QStringList s = schema();
    s << "ALTER TABLE P ADD C COMPUTED BY (N * 2)" << "ALTER TABLE P ADD B BLOB SUB_TYPE 0"
      << "CREATE VIEW V_P AS SELECT ID, N FROM P";
    open(s);
    const struct {
        const char* name;
        QString table;
        int column;
        QString text;
        QString why;
    } cases[] = {
        // From R, a column that can be written, into C.
        {"computed", "P", R, "5\t6\n7\t8\n", "Campo 'C' é calculado (COMPUTED BY): não pode ser editado"},
        {"binary BLOB", "P", 7, "x\ny\n", "Campo 'B' é BLOB binário: edite-o no painel de texto (clique na célula)"},
        {"view", "V_P", 0, "5\t6\n7\t8\n", "Visão (VIEW): não pode ser editada na grade"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        browse(c.table);
        boxes();
        win.clickCell(0, c.column);
        paste(c.text);
        EXPECT_EQ(boxes(), QStringList{plain(c.why)});
        EXPECT_EQ(seenRows("SELECT ID, N, R, B FROM P WHERE ID <= 2 ORDER BY ID"), (QStringList{"1|1|1|null", "2|2|2|null"}));
    }
}

// ---- a refused row, embedded and through the server ---------------------------

struct Refusal {
    const char* name;
    int column;
    QString text;        // four lines over rows 1 to 4; the third is refused
    QString message;     // a part of the box's text
    QString keptInEdit;  // what the row in edit holds: the refused value, or the old one where it was not taken
};

const Refusal refusals[] = {
    {"check", N, "11\n12\n5000\n14\n", "CHECK", "5000"},
    {"trigger", S, "a\nb\nproibido\nd\n", "valor recusado", "proibido"},
    {"not_a_number", N, "11\n12\nabc\n14\n", "abc", "3"},
    {"unique_key", U, "11\n12\n5\n14\n", "UNIQUE", "5"},
    {"not_null", R, "11\n12\n\n14\n", "O campo 'R' não aceita NULL (NOT NULL)", "3"},
    {"too_long", S, "a\nb\n" + QString(201, u'x') + "\nd\n", "não cabe no campo 'S' (200 caracteres)", "s3"},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public Clip, public ::testing::WithParamInterface<std::tuple<Refusal, bool>> {
protected:
    Refused() : Clip(std::get<1>(GetParam()) ? Where::Server : Where::Embedded) {}
};

TEST_P(Refused, StopsAtTheRowWithItsMessageAndKeepsTheRowsBefore) {
    const auto& [c, server] = GetParam();
    open(schema());
    if (server) db::PostBatch::setRowsPerTrip(2);  // the refused row is the first of a round trip
    const QString column = QStringList{"ID", "N", "S", "M", "U", "R"}[c.column];
    const QString before = QStringLiteral("SELECT ID, %1 FROM P ORDER BY ID").arg(column);
    const QStringList initial = committedRows(before);

    win.clickCell(0, c.column);
    scriptedDialogs().press(MsgButton::Yes);
    paste(c.text);
    db::PostBatch::setRowsPerTrip(0);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[1].startsWith("Erro de sistema: ") && shown[1].contains(c.message)) << shown[1].toStdString();

    const QStringList lines = c.text.split('\n');
    QStringList want = initial;
    want[0] = "1|" + lines[0];
    want[1] = "2|" + lines[1];
    EXPECT_EQ(seenRows(before), want) << "the rows before it are posted, the rest untouched";
    EXPECT_EQ(committedRows(before), initial) << "nothing committed";
    EXPECT_EQ(m.Table.recNo(), 2);
    EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
    EXPECT_EQ(m.Table.field(c.column).asString(), c.keptInEdit);

    // The window goes on: Esc drops the refused row's changes, the rollback
    // the rows posted, and a good paste works.
    key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(m.Table.state(), db::DataSetState::Browse);
    w.click(m.SpeedButton11);
    boxes();
    win.clickCell(0, N);
    scriptedDialogs().press(MsgButton::Yes);
    paste("21\n22\n");
    boxes();
    EXPECT_EQ(seenRows("SELECT N FROM P WHERE ID <= 3 ORDER BY ID"), (QStringList{"21", "22", "3"}));
}

std::string refusedName(const ::testing::TestParamInfo<std::tuple<Refusal, bool>>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_server" : "_embedded");
}

INSTANTIATE_TEST_SUITE_P(Paste, Refused, ::testing::Combine(::testing::ValuesIn(refusals), ::testing::Bool()),
                         refusedName);

// ---- through the server ---------------------------------------------------------

class ClipServer : public Clip {
protected:
    ClipServer() : Clip(Where::Server) {}
};

// Another attachment holds row 3's lock: past the lock timeout, or ending
// its transaction while the paste waits for it.
enum class Holder { KeepsPastTimeout, CommitsDuringWait, RollsBackDuringWait };

class Locked : public ClipServer, public ::testing::WithParamInterface<Holder> {};

TEST_P(Locked, ARowLockedByAnotherAttachment) {
    const Holder holder = GetParam();
    // Long enough for the holder to end its transaction while the paste waits.
    open(schema(), "P", holder == Holder::KeepsPastTimeout ? 1 : 20);
    {
        LockHolder lock(db, "UPDATE P SET N = N WHERE ID = 3");
        if (holder != Holder::KeepsPastTimeout) lock.releaseAfter(1500, holder == Holder::CommitsDuringWait);
        win.clickCell(0, N);
        scriptedDialogs().press(MsgButton::Yes);
        paste("11\n12\n13\n14\n");
    }
    const QStringList shown = boxes();
    if (holder == Holder::RollsBackDuringWait) {
        EXPECT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
        EXPECT_EQ(seenRows("SELECT N FROM P ORDER BY ID"), (QStringList{"11", "12", "13", "14", "5"}));
    } else {
        ASSERT_EQ(shown.size(), 2);
        EXPECT_TRUE(shown[1].contains("Conflito de bloqueio")) << shown[1].toStdString();
        EXPECT_EQ(seenRows("SELECT N FROM P ORDER BY ID"), (QStringList{"11", "12", "3", "4", "5"}));
        EXPECT_EQ(m.Table.recNo(), 2);
        EXPECT_EQ(m.Table.state(), db::DataSetState::Edit);
        EXPECT_EQ(m.Table.field(N).asString(), "13");
    }
    EXPECT_EQ(committedRows("SELECT N FROM P ORDER BY ID"), (QStringList{"1", "2", "3", "4", "5"}));
}

std::string holderName(const ::testing::TestParamInfo<Holder>& info) {
    const char* names[] = {"kept_past_timeout", "committed_during_wait", "rolled_back_during_wait"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Paste, Locked,
                         ::testing::Values(Holder::KeepsPastTimeout, Holder::CommitsDuringWait,
                                           Holder::RollsBackDuringWait),
                         holderName);

// A row another attachment deleted after the window read it.
TEST_F(ClipServer, ARowDeletedMeanwhileStopsThere) {
    open(schema());
    db.exec({"DELETE FROM P WHERE ID = 3"});
    win.clickCell(0, S);
    scriptedDialogs().press(MsgButton::Yes);
    paste("a\nb\nc\nd\n");
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1], systemError(db::msg::rowVanished));
    EXPECT_EQ(seenRows("SELECT S FROM P ORDER BY ID"), (QStringList{"a", "b", "s4", "s5"}));
    EXPECT_EQ(m.Table.recNo(), 2);
}

TEST_F(ClipServer, ARefusedCommitAfterAPasteUndoesIt) {
    QStringList s = schema();
    s << "CREATE EXCEPTION E_COMMIT 'commit recusado'"
      << "CREATE TRIGGER P_COMMIT ACTIVE ON TRANSACTION COMMIT AS BEGIN "
         "IF (EXISTS (SELECT 1 FROM P WHERE N = 666)) THEN EXCEPTION E_COMMIT; END";
    open(s);
    win.clickCell(0, N);
    scriptedDialogs().press(MsgButton::Yes);
    paste("666\n12\n");
    boxes();
    w.click(m.SpeedButton9);
    EXPECT_EQ(boxes(), (QStringList{refusedCommit(), plain("Commit Executado")}));
    EXPECT_EQ(committedRows("SELECT N FROM P ORDER BY ID"), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(win.grid(4).first(), "1|1|s1|(MEMO)") << "the grid is read again";
}

// A name that needs quoting, and a table without a key: rows located by
// RDB$DB_KEY within the transaction. Enough rows for several round trips.
TEST_F(ClipServer, QuotedNameWithoutKeyGoesInBatches) {
    open({"CREATE TABLE \"Sem Chave\" (ID INTEGER, \"Valor x\" VARCHAR(20))",
                "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1500) DO BEGIN "
                "INSERT INTO \"Sem Chave\" VALUES (:I, 'a'); I = I + 1; END END"},
               "\"Sem Chave\"");
    ASSERT_TRUE(m.Table.usesDbKey());
    QStringList lines;
    for (int i = 1; i <= 1500; ++i) lines << QStringLiteral("v%1").arg(i);
    const int64_t together = db::PostBatch::rowsSentSeveralToATrip();
    win.clickCell(0, 1);
    // The history records the rows by their whole values, without asking.
    scriptedDialogs().press(MsgButton::Yes);
    paste(lines.join('\n'));
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], asks("alterar 1.500 registros", "1 coluna"));
    EXPECT_GT(db::PostBatch::rowsSentSeveralToATrip() - together, 1000);
    commit();
    EXPECT_EQ(committedRows("SELECT COUNT(*) FROM \"Sem Chave\" WHERE \"Valor x\" = 'v' || ID"), QStringList{"1500"});
    const history::Entry e = m.historyKeeper.openedStore()->entries().at(0);
    EXPECT_EQ(e.operation, "Colar");
    EXPECT_EQ(e.rows, 1500);
    EXPECT_EQ(e.state, history::State::Applied);
}

// "Cancelar" undoes everything the paste wrote, and only that.
TEST_F(ClipServer, CancelUndoesThePasteAndKeepsEarlierWork) {
    open({"CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)",
                "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 2000) DO BEGIN "
                "INSERT INTO P VALUES (:I, 0); I = I + 1; END END"});
    db::Query q(m.dtbSuporte);
    q.setSql("UPDATE P SET N = -1 WHERE ID = 2000");
    q.execSql();
    QStringList lines;
    for (int i = 1; i <= 2000; ++i) lines << QString::number(i);
    win.clickCell(0, 1);
    scriptedDialogs().press(MsgButton::Yes);
    scriptedDialogs().cancelWorkAt(int64_t(1) << 40).cancelWorkAt(1000);  // the rows are read first
    paste(lines.join('\n'));
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[1].startsWith("Operação cancelada: A operação foi interrompida após")) << shown[1].toStdString();
    EXPECT_EQ(seenRows("SELECT COUNT(*) FROM P WHERE N <> 0"), QStringList{"1"});
    EXPECT_EQ(seenRows("SELECT N FROM P WHERE ID = 2000"), QStringList{"-1"});
}

}  // namespace
