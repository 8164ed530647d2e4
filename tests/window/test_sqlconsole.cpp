// The SQL tab through the real window against real databases: the free text
// as a query and as a command, the script file picker, and the script runner
// with its line rules, its commits every 500 lines and its progress labels.

#include "db/connection.h"
#include "db/query.h"
#include "db/scriptlines.h"
#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPaintEvent>
#include <QTest>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::AppWindows;
using quarvo::test::DialogRecord;
using quarvo::test::scriptedDialogs;
using quarvo::test::TestDatabase;

namespace {

const QString refusedMessage =
    QStringLiteral("Transação não efetuada, será revertida, favor tentar novamente.");

// T is the table the scripts write. Every commit of a transaction that
// inserted into T logs the last inserted ID in COMMITS; a row named
// 'recusar' makes the commit of its transaction fail.
void createSchema(const TestDatabase& db) {
    db.exec(QStringList{
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))",
        "CREATE TABLE COMMITS (ULTIMO INTEGER)",
        "CREATE EXCEPTION RECUSADO 'commit recusado'",
        "CREATE TRIGGER T_AI FOR T AFTER INSERT AS DECLARE R INTEGER; BEGIN"
        "  R = RDB$SET_CONTEXT('USER_TRANSACTION', 'ULTIMO', NEW.ID);"
        "  IF (NEW.NOME = 'recusar') THEN R = RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1');"
        " END",
        "CREATE TRIGGER NO_COMMIT ON TRANSACTION COMMIT AS BEGIN"
        "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN EXCEPTION RECUSADO;"
        "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'ULTIMO') IS NOT NULL) THEN"
        "    INSERT INTO COMMITS VALUES (RDB$GET_CONTEXT('USER_TRANSACTION', 'ULTIMO'));"
        " END",
    });
}

// Every row of a query as "a|b", read through a connection of its own (so
// only committed work shows).
QStringList rows(const TestDatabase& db, const QString& sql) {
    db::Connection conn;
    conn.setDatabase(db.path());
    conn.open();
    db::Query q(conn);
    q.setSql(sql);
    q.open();
    QStringList out;
    for (q.first(); !q.eof(); q.next()) {
        QStringList values;
        for (int i = 0; i < q.fieldCount(); ++i) values << q.field(i).asString();
        out << values.join('|');
    }
    return out;
}

QStringList tableT(const TestDatabase& db) { return rows(db, "SELECT ID, NOME FROM T ORDER BY ID"); }

// The count of T as the window's own transaction sees it.
int countSeenByWindow(TfrmQuarvo& m) {
    m.sql.setSql("SELECT COUNT(*) FROM T");
    m.sql.open();
    const int n = m.sql.field(0).asInteger();
    m.sql.close();
    return n;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString describeAll(const QList<DialogRecord>& records) {
    QStringList out;
    for (const DialogRecord& r : records) out << test::describe(r);
    return out.join('\n');
}

// A fresh database with the schema, the windows shown and connected to it.
class SqlTab : public ::testing::Test {
protected:
    void SetUp() override {
        createSchema(db);
        w.show();
        // The window at its designed size: the offscreen screen is smaller,
        // and a label beyond its edge would not be painted.
        m().setWindowState(Qt::WindowNoState);
        m().resize(1232, 643);
        m().edtAlias->setText(db.path());
        w.click("btncon");
        ASSERT_TRUE(m().dtbSuporte.connected());
        m().PageControl1->setCurrentWidget(m().TabSheet4);
        QApplication::processEvents();  // settles the tab's own painting
        ASSERT_FALSE(m().lblerro->visibleRegion().isEmpty());
        scriptedDialogs().take();
    }

    TfrmQuarvo& m() { return w.main(); }
    QString file(const char* name) const { return db.folder() + '/' + name; }

    // Runs the script through "Execute Script SQL", answering its closing
    // message; returns every box it showed.
    QList<DialogRecord> runScript(const QString& path, QList<MsgButton> answers = {MsgButton::Ok}) {
        m().edtEnd->setText(path);
        for (MsgButton b : answers) scriptedDialogs().press(b);
        w.click("Button3");
        return scriptedDialogs().take();
    }

    TestDatabase db;
    AppWindows w;
};

// What the operator sees during a run, in order: each paint of the progress
// labels with the text painted, and each message box.
class ScreenLog : public QObject, public app::DialogProvider {
public:
    explicit ScreenLog(TfrmQuarvo& m) : next_(app::setDialogProvider(this)) {
        for (QLabel* l : {m.lbltot, m.lblatual, m.lblerro}) l->installEventFilter(this);
    }
    ~ScreenLog() override { app::setDialogProvider(next_); }

    QStringList entries;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            entries << o->objectName() + ": " + static_cast<QLabel*>(o)->text();
        return false;
    }
    MsgButton message(const app::MessageRequest& r) override {
        entries << "message: " + r.text;
        return next_->message(r);
    }
    std::optional<QString> fileDialog(const app::FileDialogRequest& r) override { return next_->fileDialog(r); }
    std::optional<QString> password(const app::PasswordRequest& r) override { return next_->password(r); }

private:
    app::DialogProvider* next_;
};

}  // namespace

TEST_F(SqlTab, QueryRowsAppearInTheGridOfThisTab) {
    db.exec("INSERT INTO T VALUES (1, 'um');\nINSERT INTO T VALUES (2, 'dois');");
    m().memoscript->setPlainText("SELECT ID, NOME\nFROM T\nORDER BY ID DESC");
    w.click("Button1");
    QApplication::processEvents();  // the grid catches up in the event loop

    EXPECT_EQ(m().qryScript.sql(), (QStringList{"SELECT ID, NOME", "FROM T", "ORDER BY ID DESC"}));
    EXPECT_TRUE(m().qryScript.active());
    const QAbstractItemModel* grid = m().DBDados->model();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 2);
    ASSERT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->headerData(1, Qt::Horizontal).toString(), "NOME");
    EXPECT_EQ(grid->index(0, 1).data().toString(), "dois");
    EXPECT_EQ(grid->index(1, 0).data().toString(), "1");
    EXPECT_TRUE(scriptedDialogs().records().isEmpty()) << describeAll(scriptedDialogs().records()).toStdString();
}

TEST_F(SqlTab, EmptyQueryTextFailsWithTheLayersErrorAndShowsNoResult) {
    m().memoscript->setPlainText("SELECT ID FROM T");
    w.click("Button1");
    ASSERT_TRUE(m().qryScript.active());

    m().memoscript->setPlainText("  \n");
    scriptedDialogs().press(MsgButton::Ok);
    w.click("Button1");

    const auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, "Erro de sistema");
    EXPECT_EQ(boxes[0].text, db::msg::emptyQuery);
    EXPECT_FALSE(m().qryScript.active());
    ASSERT_NE(m().DBDados->model(), nullptr);
    EXPECT_EQ(m().DBDados->model()->rowCount(), 0);
}

TEST_F(SqlTab, CommandAnsweredNoStaysUncommittedAndRollbackUndoesIt) {
    m().memoscript->setPlainText("INSERT INTO T (ID, NOME)\nVALUES (1, 'comando')");
    scriptedDialogs().press(MsgButton::No);
    w.click("Button2");

    const auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, "Confirmação");
    EXPECT_EQ(boxes[0].text, "dar Commit na Transacao ? ");
    EXPECT_FALSE(m().qryScript.active());
    EXPECT_EQ(countSeenByWindow(m()), 1);
    EXPECT_EQ(tableT(db), QStringList{});

    scriptedDialogs().press(MsgButton::Ok);
    w.click("SpeedButton11");  // "dar Rollback na Transacao"
    const auto rolledBack = scriptedDialogs().take();
    ASSERT_EQ(rolledBack.size(), 1);
    EXPECT_EQ(rolledBack[0].text, "Rollback Executado");
    EXPECT_EQ(countSeenByWindow(m()), 0);
}

TEST_F(SqlTab, CommandAnsweredYesIsCommitted) {
    m().memoscript->setPlainText("INSERT INTO T (ID, NOME) VALUES (1, 'comando')");
    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    w.click("Button2");

    const auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].text, "dar Commit na Transacao ? ");
    EXPECT_EQ(boxes[1].text, "Commit Executado");
    EXPECT_EQ(tableT(db), QStringList{"1|comando"});
}

// The text box gives the command as typed: a no-break space inside a literal
// reaches the database as one, not as a blank.
TEST_F(SqlTab, TheCommandKeepsNoBreakSpaces) {
    m().memoscript->setPlainText(QString::fromUtf8("INSERT INTO T (ID, NOME)\nVALUES (1, 'a\xC2\xA0" "b')"));
    scriptedDialogs().press(MsgButton::Yes).press(MsgButton::Ok);
    w.click("Button2");
    EXPECT_EQ(scriptedDialogs().take().size(), 2);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM T WHERE CAST(NOME AS VARCHAR(20) CHARACTER SET OCTETS) = x'61C2A062'"), "1");
}

TEST_F(SqlTab, FailingCommandAsksNothingAndLeavesTheTransactionAsItWas) {
    m().sql.setSql("INSERT INTO T VALUES (1, 'pendente')");
    m().sql.execSql();
    m().memoscript->setPlainText("INSERT INTO NAO_EXISTE VALUES (1)");
    scriptedDialogs().press(MsgButton::Ok);
    w.click("Button2");

    const auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1) << describeAll(boxes).toStdString();
    EXPECT_EQ(boxes[0].caption, "Erro de sistema");
    EXPECT_TRUE(boxes[0].text.contains("NAO_EXISTE")) << boxes[0].text.toStdString();
    EXPECT_EQ(countSeenByWindow(m()), 1);
    EXPECT_EQ(tableT(db), QStringList{});
}

TEST_F(SqlTab, FileButtonPutsTheDialogsNameInTheBoxWhateverTheAnswer) {
    const QString chosen = file("script.sql");
    scriptedDialogs().cancelFile();
    m().edtEnd->setText("digitado");
    w.click("btnExecut");
    EXPECT_EQ(m().edtEnd->text(), "");

    scriptedDialogs().chooseFile(chosen);
    w.click("btnExecut");
    EXPECT_EQ(m().edtEnd->text(), chosen);

    scriptedDialogs().cancelFile();
    m().edtEnd->setText("outro");
    w.click("btnExecut");
    EXPECT_EQ(m().edtEnd->text(), chosen);

    const auto asked = scriptedDialogs().take();
    ASSERT_EQ(asked.size(), 3);
    for (const DialogRecord& r : asked) {
        EXPECT_EQ(r.kind, DialogRecord::OpenFile);
        EXPECT_EQ(r.filter, "");
        EXPECT_EQ(r.caption, "");
        EXPECT_EQ(r.initialDir, "");
    }
    EXPECT_EQ(asked[0].fileName, "");
    EXPECT_EQ(asked[2].fileName, chosen);  // the last confirmed name is offered
}

// One script file and what the run must leave: the line count, the rows of T,
// the error list and the last line number shown.
struct ScriptCase {
    const char* name;
    QByteArray bytes;
    int lines;
    QStringList rowsAfter;  // besides the row 0 left pending before the run
    QStringList errors;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptRules : public SqlTab, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptRules, RunsTheMatchingLinesAndListsTheFailures) {
    const ScriptCase& c = GetParam();
    writeFile(file("script.sql"), c.bytes);
    // Uncommitted work from before: the run's final commit takes it along.
    m().sql.setSql("INSERT INTO T VALUES (0, 'pendente')");
    m().sql.execSql();
    m().memo->setPlainText("anterior");
    m().lblerro->setText("erros: 77");
    QApplication::processEvents();
    ScreenLog screen(m());

    const auto boxes = runScript(file("script.sql"));

    EXPECT_EQ(tableT(db), QStringList{"0|pendente"} + c.rowsAfter);
    EXPECT_EQ(m().memo->toPlainText(), c.errors.join('\n'));
    EXPECT_FALSE(m().pnlMemo->isVisible());
    EXPECT_TRUE(m().memoShowsScriptErrors());
    EXPECT_EQ(screen.entries, (QStringList{QStringLiteral("lbltot: Total de Linhas: %1").arg(c.lines),
                                           QStringLiteral("lblatual: Linha Atual: %1").arg(c.lines),
                                           "message: Processo Concluido"}));
    EXPECT_EQ(m().lblerro->text(), "erros: 77");  // written only every 500 lines
    EXPECT_EQ(boxes.size(), 1) << describeAll(boxes).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScriptRules,
    ::testing::Values(
        ScriptCase{"empty", "", 0, {}, {}},
        ScriptCase{"prefixes",
                   "insert into T (ID, NOME) values (1, 'minusculas')\r\n"
                   " INSERT INTO T (ID, NOME) VALUES (2, 'branco antes')\r\n"
                   "INSERT  INTO T (ID, NOME) VALUES (3, 'dois brancos')\r\n"
                   "\tINSERT INTO T (ID, NOME) VALUES (4, 'tab antes')\r\n"
                   "DELETE FROM T\r\n"
                   "CREATE TABLE X (A INTEGER)\r\n"
                   "-- INSERT INTO T (ID, NOME) VALUES (5, 'comentario')\r\n"
                   "\r\n"
                   "\n"
                   "Insert Into T (ID, NOME) VALUES (6, 'mista')\r\n"
                   "Update T set NOME = 'atualizada' where ID = 1\r\n"
                   "UPDATE\r\n"
                   "UPDATE_EM = 1\r\n"
                   "INSERT INTO T (ID, NOME)\r\n"
                   "VALUES (7, 'duas linhas')\r\n"
                   "COMMIT",
                   16,
                   {"1|atualizada", "6|mista"},
                   {"UPDATE", "UPDATE_EM = 1", "INSERT INTO T (ID, NOME)"}},
        // The byte-order mark is text before INSERT; UTF-8 arrives as 8-bit characters.
        ScriptCase{"utf8_with_bom",
                   "\xEF\xBB\xBFINSERT INTO T (ID, NOME) VALUES (1, 'marca')\r\n"
                   "INSERT INTO T (ID, NOME) VALUES (2, 'S\xC3\xA3o')\r\n",
                   2,
                   {QString::fromUtf8("2|SÃ£o")},
                   {}},
        ScriptCase{"ctrl_z_ends_the_file",
                   "INSERT INTO T (ID, NOME) VALUES (1, 'um')\r\n"
                   "INSERT INTO T (ID, NOME) VALUES (2, 'dois')\x1A\r\n"
                   "INSERT INTO T (ID, NOME) VALUES (3, 'depois')\r\n",
                   2,
                   {"1|um", "2|dois"},
                   {}},
        ScriptCase{"cr_only_is_one_line",
                   "INSERT INTO T (ID, NOME) VALUES (1, 'um')\rINSERT INTO T (ID, NOME) VALUES (2, 'dois')\r",
                   1,
                   {},
                   {"INSERT INTO T (ID, NOME) VALUES (1, 'um')INSERT INTO T (ID, NOME) VALUES (2, 'dois')"}},
        // Read whole across the reader's blocks: the statement ends after a megabyte.
        ScriptCase{"line_of_a_megabyte",
                   "INSERT INTO T (ID, NOME) /* " + QByteArray(1 << 20, 'x') + " */ VALUES (9, 'fim')\r\n",
                   1,
                   {"9|fim"},
                   {}},
        ScriptCase{"windows_1252",
                   "INSERT INTO T (ID, NOME) VALUES (1, 'S\xE3o Jo\xE3o \x80 \x96 a\xE7\xFA" "car')\n"
                   "INSERT INTO T (ID, NOME) VALUES (2, 'Jos\xE9')",
                   2,
                   {QString::fromUtf8("1|São João € – açúcar"), QString::fromUtf8("2|José")},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Label15 holds a script line of any length; it paints only what can show.
TEST_F(SqlTab, LongLineInLabel15PaintsLikeAnyLabel) {
    QString line = "INSERT INTO T (ID, NOME) VALUES (1, '";
    for (int i = 0; line.size() < 50000; ++i) line += QString::number(i) + ' ';
    QLabel plain(m().TabSheet4);
    plain.setGeometry(m().Label15->geometry());
    plain.setText(line);
    plain.show();
    m().Label15->setText(line);
    EXPECT_EQ(m().Label15->text(), line);
    const QImage painted = plain.grab().toImage();
    EXPECT_EQ(m().Label15->grab().toImage(), painted);
    plain.clear();
    EXPECT_NE(plain.grab().toImage(), painted);  // the text did paint
}

TEST_F(SqlTab, MissingFileIsReportedAndChangesNothing) {
    m().sql.setSql("INSERT INTO T VALUES (0, 'pendente')");
    m().sql.execSql();
    m().memo->setPlainText("anterior");
    const QStringList labels{m().lbltot->text(), m().lblatual->text(), m().lblerro->text(), m().Label15->text()};

    const auto boxes = runScript(file("nao_existe.sql"));

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, "Erro de sistema");
    EXPECT_EQ(boxes[0].text, "File not found");
    EXPECT_EQ(m().memo->toPlainText(), "anterior");
    EXPECT_EQ((QStringList{m().lbltot->text(), m().lblatual->text(), m().lblerro->text(), m().Label15->text()}),
              labels);
    EXPECT_EQ(countSeenByWindow(m()), 1);
    EXPECT_EQ(tableT(db), QStringList{});
}

// 1200 lines: inserts of ID = line number, with skipped lines and failing
// statements spread over the file; line 701 can ask for the commit of its
// transaction to be refused.
struct LongScript {
    QByteArray bytes;
    QStringList inserted;  // "id|name" of every insert line, in order
    QStringList failing;
};

LongScript longScript(bool refuseAt701) {
    const QMap<int, QString> failures{
        {100, "INSERT INTO T (ID, NOME) VALUES (100, 'sem fim'"},
        {450, "INSERT INTO T (ID, NOME) VALUES (1, 'chave repetida')"},
        {600, "update T set NADA = 1"},
        {999, "INSERT INTO NAO_EXISTE VALUES (999)"},
        {1001, "UPDATE T SET ID = 'x' WHERE ID = 2"},
        {1150, "insert into T (ID) values (null)"},
    };
    LongScript s;
    for (int i = 1; i <= 1200; ++i) {
        QString line;
        if (failures.contains(i)) {
            line = failures[i];
            s.failing << line;
        } else if (i % 7 == 0) {
            line = i % 2 ? QString("-- linha %1").arg(i) : QString();
        } else {
            const QString name = refuseAt701 && i == 701 ? "recusar" : QString("linha %1").arg(i);
            line = QString("INSERT INTO T (ID, NOME) VALUES (%1, '%2')").arg(i).arg(name);
            s.inserted << QString("%1|%2").arg(i).arg(name);
        }
        s.bytes += line.toLatin1() + "\r\n";
    }
    return s;
}

QStringList idsOf(const QStringList& rows, int from, int to) {
    QStringList out;
    for (const QString& r : rows) {
        const int id = r.section('|', 0, 0).toInt();
        if (id >= from && id <= to) out << r;
    }
    return out;
}

TEST_F(SqlTab, ScriptCommitsEvery500LinesAndAtTheEndShowingProgress) {
    const LongScript s = longScript(false);
    writeFile(file("longo.sql"), s.bytes);
    m().memo->setPlainText("anterior");
    ScreenLog screen(m());

    runScript(file("longo.sql"));

    EXPECT_EQ(rows(db, "SELECT ULTIMO FROM COMMITS"), (QStringList{"500", "1000", "1200"}));
    EXPECT_EQ(screen.entries, (QStringList{"lbltot: Total de Linhas: 1200",
                                           "lblatual: Linha Atual: 500", "lblerro: erros: 2",
                                           "lblatual: Linha Atual: 1000", "lblerro: erros: 4",
                                           "lblatual: Linha Atual: 1200", "message: Processo Concluido"}));
    EXPECT_EQ(m().lblerro->text(), "erros: 4");  // as of line 1000, not the final 6
    EXPECT_EQ(m().memo->toPlainText(), s.failing.join('\n'));
    EXPECT_EQ(tableT(db), s.inserted);
    EXPECT_EQ(m().Label15->text(), "INSERT INTO T (ID, NOME) VALUES (1200, 'linha 1200')");
    EXPECT_EQ(m().qryScript.sqlText(), m().Label15->text());
    EXPECT_FALSE(m().qryScript.active());
}

TEST_F(SqlTab, RefusedCommitAtA500LineMarkIsRolledBackAndTheRunGoesOn) {
    const LongScript s = longScript(true);
    writeFile(file("recusa.sql"), s.bytes);
    ScreenLog screen(m());

    const auto boxes = runScript(file("recusa.sql"), {MsgButton::Ok, MsgButton::Ok});

    ASSERT_EQ(boxes.size(), 2) << describeAll(boxes).toStdString();
    EXPECT_EQ(screen.entries, (QStringList{"lbltot: Total de Linhas: 1200",
                                           "lblatual: Linha Atual: 500", "lblerro: erros: 2",
                                           "message: " + refusedMessage +
                                               "\n\nAs linhas até a linha 500 foram confirmadas (commit) e "
                                               "permanecem no banco. Só as linhas 501 a 1.000 foram desfeitas. O "
                                               "script continua a partir da linha 1.001; para refazer o que foi "
                                               "desfeito, execute de novo as linhas 501 a 1.000 do arquivo.",
                                           "lblatual: Linha Atual: 1000", "lblerro: erros: 4",
                                           "lblatual: Linha Atual: 1200", "message: Processo Concluido"}));
    // Lines 501 to 1000 went with the refused commit; the rest stayed, and
    // the rolled-back lines are not listed as errors.
    EXPECT_EQ(rows(db, "SELECT ULTIMO FROM COMMITS"), (QStringList{"500", "1200"}));
    EXPECT_EQ(tableT(db), idsOf(s.inserted, 1, 500) + idsOf(s.inserted, 1001, 1200));
    EXPECT_EQ(m().memo->toPlainText(), s.failing.join('\n'));
}

namespace {

// Lines whose fate a round trip of several lines could get wrong: failures
// that later lines would mend, statements that the server runs differently
// inside a block, repeated failures, lines too long for a round trip, a zero
// character. Padded so that they straddle the commit after line 500.
QByteArray trickyScript() {
    const QByteArrayList tricky{
        "INSERT INTO CHILD (ID, P) VALUES (1, 5)",  // no parent yet: fails
        "INSERT INTO P (ID) VALUES (5)",
        "INSERT INTO CHILD (ID, P) VALUES (2, 5)",
        "INSERT INTO T (ID, NOME) VALUES (20, 'ret') RETURNING ID",
        "INSERT INTO T (ID, NOME) VALUES (21, 'pv');",
        "INSERT INTO T (ID, NOME) VALUES (22, '?')",
        "UPDATE T SET NOME = ? WHERE ID = 22",
        "UPDATE T SET NOME = :X WHERE ID = 22",
        "INSERT INTO T (ID, NOME) VALUES (23, 'c') -- fim",
        "INSERT INTO T (ID, NOME) VALUES (24, 'c') /* aberto",
        "INSERT INTO T (ID, NOME) VALUES (25, 'a\0b')",
        "UPDATE OR INSERT INTO T (ID, NOME) VALUES (26, 'uoi') MATCHING (ID)",
        "INSERT INTO T DEFAULT VALUES",
        "INSERT INTO T (ID, NOME) SELECT 30 + ID, 'copia' FROM T WHERE ID BETWEEN 20 AND 22",
        "insert into T (ID, NOME) values (27, 'x'); insert into T (ID, NOME) values (28, 'y')",
        "UPDATE T SET ID = ID / 0 WHERE ID = 21",
        "UPDATE T SET NOME = 'checado' WHERE ID IN (20, 21, 22)",  // 22 breaks the check: all undone
        "INSERT INTO T (ID, NOME) VALUES (29, 'S\xE3o \x80')",
        "UPDATE P SET ID = 6 WHERE ID = 5",  // the child refers to it: fails
        "INSERT INTO CHILD (ID, P) VALUES (1, 5)",  // the first line again: now it works
        // Too long for a round trip (run alone) and failing, or working; the longest that fits.
        "INSERT INTO L VALUES (1, '" + QByteArray(9000, 'z') + "')",
        "INSERT INTO L VALUES (2, 'longa') /* " + QByteArray(9000, 'y') + " */",
        "INSERT INTO L VALUES (3, '" + QByteArray(8100, 'w') + "')",
    };
    QByteArray bytes;
    for (int i = 1; i <= 480; ++i) bytes += "INSERT INTO T (ID, NOME) VALUES (" + QByteArray::number(1000 + i) + ", 'a')\r\n";
    for (const QByteArray& line : tricky) bytes += line + "\r\n";
    // A run of failures, then a run of successes, then failures mixed in.
    for (int i = 1; i <= 300; ++i) bytes += "INSERT INTO T (ID, NOME) VALUES (" + QByteArray::number(1000 + i) + ", 'de novo')\r\n";
    for (int i = 1; i <= 300; ++i)
        bytes += "INSERT INTO T (ID, NOME) VALUES (" + QByteArray::number(i % 9 == 0 ? 1000 + i : 2000 + i) + ", 'b')\r\n";
    return bytes;
}

}  // namespace

// The run gives the same database, error list, labels and query text whether
// lines go several to a round trip or one each.
TEST_F(SqlTab, LinesSentSeveralToARoundTripKeepTheFateTheyHaveAlone) {
    db.exec(QStringList{
        "CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY)",
        "CREATE TABLE CHILD (ID INTEGER NOT NULL PRIMARY KEY, P INTEGER REFERENCES P)",
        "ALTER TABLE T ADD CONSTRAINT NOME_CHECADO CHECK (NOME <> 'checado' OR ID <> 22)",
        "CREATE TABLE L (ID INTEGER, S VARCHAR(8190))",
    });
    writeFile(file("dificil.sql"), trickyScript());

    struct Outcome {
        QStringList t, p, child, l, commits, screen;
        QString memo, label15, query;
        bool active;
    };
    auto run = [&](bool batching) {
        db::ScriptLines::setBatching(batching ? db::ScriptLines::Batching::Always : db::ScriptLines::Batching::Never);
        ScreenLog screen(m());
        runScript(file("dificil.sql"));
        db::ScriptLines::setBatching(db::ScriptLines::Batching::Auto);
        return Outcome{tableT(db), rows(db, "SELECT ID FROM P"), rows(db, "SELECT ID, P FROM CHILD ORDER BY ID"),
                       rows(db, "SELECT ID, S FROM L ORDER BY ID"), rows(db, "SELECT ULTIMO FROM COMMITS ORDER BY ULTIMO"), screen.entries, m().memo->toPlainText(),
                       m().Label15->text(), m().qryScript.sqlText(), m().qryScript.active()};
    };
    const Outcome alone = run(false);
    db.exec(QStringList{"DELETE FROM CHILD", "DELETE FROM P", "DELETE FROM T", "DELETE FROM L", "DELETE FROM COMMITS"});
    const Outcome batched = run(true);

    EXPECT_EQ(batched.t, alone.t);
    EXPECT_EQ(batched.p, alone.p);
    EXPECT_EQ(batched.child, alone.child);
    EXPECT_EQ(batched.l, alone.l);
    EXPECT_EQ(batched.commits, alone.commits);
    EXPECT_EQ(batched.screen, alone.screen);
    EXPECT_TRUE(batched.memo == alone.memo) << "error lists differ";
    EXPECT_EQ(batched.label15, alone.label15);
    EXPECT_EQ(batched.query, alone.query);
    EXPECT_EQ(batched.active, alone.active);

    // What running alone gives, so the comparison is not between two empty runs.
    EXPECT_EQ(alone.child, (QStringList{"1|5", "2|5"}));
    EXPECT_TRUE(alone.memo.startsWith("INSERT INTO CHILD (ID, P) VALUES (1, 5)\n")) << alone.memo.left(300).toStdString();
    EXPECT_EQ(alone.memo.count('\n') + 1, 300 + 33 + 11);
    EXPECT_EQ(alone.l, (QStringList{"2|longa", "3|" + QString(8100, 'w')}));
    EXPECT_FALSE(alone.t.contains("22|checado"));
}
