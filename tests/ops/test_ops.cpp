// The operations without the window: stopped part-way through the progress
// interface, they keep exactly what they say they kept, and run again to
// their end afterwards. Statements are stopped in the server while they wait
// for a row that another attachment holds, so the stop always lands mid-run.

#include "db/connection.h"
#include "db/query.h"
#include "db/table.h"
#include "ops/progress.h"
#include "ops/statements.h"
#include "ops/walks.h"
#include "support/testdb.h"

#include <QStringList>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace quarvo;
using quarvo::test::TestDatabase;

namespace {

constexpr int rows = 2000;

// Asks for the stop when the count reaches `at`; records what it is told.
class StopAt : public ops::Progress {
public:
    explicit StopAt(int64_t at = INT64_MAX) : at_(at) {}
    void begin(const QString& what, int64_t total) override { began << QStringLiteral("%1 %2").arg(what).arg(total); }
    bool stopRequested(int64_t done) override {
        last = done;
        return done >= at_;
    }
    void tell(const QString& text) override { told << text; }
    QStringList began, told;
    int64_t last = -1;

private:
    int64_t at_;
};

// "Cancelar" from another thread while the statement runs in the server.
class CancelStatement : public ops::Progress {
public:
    void statementStarted(db::Connection& c) override {
        ++statements;
        canceller_ = std::thread([&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            c.cancelOperation();
        });
    }
    void statementEnded() override {
        if (canceller_.joinable()) canceller_.join();
    }
    int statements = 0;

private:
    std::thread canceller_;
};

using quarvo::test::RowLock;

class Ops : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec(QStringList{
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N BIGINT, S VARCHAR(12))",
            "CREATE TABLE A (ID INTEGER)", "CREATE TABLE B (ID INTEGER)", "CREATE TABLE C (ID INTEGER)",
            QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                           "INSERT INTO T VALUES (:I, 0, :I); I = I + 1; END "
                           "INSERT INTO A VALUES (1); INSERT INTO B VALUES (2); INSERT INTO C VALUES (3); END")
                .arg(rows)});
        conn.setDatabase(db.path());
        conn.setUser(QStringLiteral("SYSDBA"));
        conn.open();
        table.setTableName(QStringLiteral("T"));
        table.setIndexFieldNames(QStringLiteral("ID"));
        table.open();
    }
    // Through the operation's own connection: its open transaction included.
    QString seen(const QString& sql) {
        db::Query q(conn);
        q.setSql(sql);
        q.open();
        const QString v = q.field(0).asString();
        q.close();
        return v;
    }
    void pending(const QString& statement) {
        db::Query q(conn);
        q.setSql(statement);
        q.execSql();
    }

    TestDatabase db;
    db::Connection conn;
    db::Table table{conn};
    db::Query sql{conn};
};

// The two walks that commit at their end leave the open transaction as it
// was before them, including work of its own that was pending, and the
// browsed table shows the values the database holds.
TEST_F(Ops, StoppedWalksUndoTheirOwnChangesOnly) {
    struct Case {
        const char* name;
        std::function<void(ops::Progress&)> run;
        QString check, done;
    };
    const std::vector<Case> cases{
        {"renumber", [&](ops::Progress& p) { ops::renumber(table, "N", "10", p); },
         "SELECT SUM(N) FROM T", QString::number(int64_t(rows) * 9 + int64_t(rows) * (rows + 1) / 2)},
        {"zeros", [&](ops::Progress& p) { ops::padWithZeros(table, "S", "6", p); },
         "SELECT COUNT(*) FROM T WHERE CHAR_LENGTH(S) = 6", QString::number(rows)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pending("UPDATE T SET S = '7' WHERE ID = 1");  // the transaction's own, from before
        const QString before = seen(c.check);
        StopAt stop(700);
        try {
            c.run(stop);
            FAIL() << "not stopped";
        } catch (const ops::Cancelled& e) {
            EXPECT_EQ(e.message(), "A operação foi interrompida após 700 registros. As alterações que ela fez foram "
                                   "desfeitas: a transação está como estava antes dela.");
        }
        EXPECT_EQ(stop.last, 700);
        EXPECT_EQ(seen(c.check), before);
        EXPECT_EQ(seen("SELECT S FROM T WHERE ID = 1"), "7");
        ASSERT_TRUE(table.active());
        table.first();
        EXPECT_EQ(table.fieldByName("S").asString(), "7");
        EXPECT_EQ(table.fieldByName("N").asString(), "0");

        conn.rollback();
        table.close();  // its rows came from the transaction just undone
        table.open();
        StopAt none;
        c.run(none);
        EXPECT_EQ(none.began, QStringList{"registros -1"});
        EXPECT_EQ(seen(c.check), c.done);
        conn.rollback();
        table.close();
        table.open();
    }
}

TEST_F(Ops, StoppedReadsGiveNoTotal) {
    StopAt stop(5);
    EXPECT_THROW(ops::sumColumn(table, "ID", ops::SumKind::Integer, stop), ops::Cancelled);
    EXPECT_THROW(ops::countRows(table, stop), ops::Cancelled);
    StopAt none;
    EXPECT_EQ(ops::sumColumn(table, "ID", ops::SumKind::Integer, none), QString::number(rows * (rows + 1) / 2));
    EXPECT_EQ(ops::countRows(table, none), rows);
    EXPECT_EQ(none.last, rows - 1);
}

// Set value, arithmetic, delete: the server undoes the statement and the
// operation says nothing was changed; nothing is committed and the
// transaction goes on. Run again with the row free, each completes.
TEST_F(Ops, StatementsStoppedInTheServerChangeNothing) {
    const ops::StatementTarget target{sql, table, std::nullopt};
    struct Case {
        const char* name;
        std::function<void(ops::Progress&)> run;
        QString check, done;
    };
    const std::vector<Case> cases{
        {"set value", [&](ops::Progress& p) { ops::setColumnValue(target, "T", "S", "novo", p); },
         "SELECT COUNT(*) FROM T WHERE S = 'novo'", QString::number(rows)},
        {"arithmetic", [&](ops::Progress& p) { ops::applyArithmetic(target, "T", "N", ops::Arithmetic::Subtract, "-3", p); },
         "SELECT SUM(N) FROM T", QString::number(rows * 3)},
        {"delete", [&](ops::Progress& p) { ops::deleteRows(target, p); }, "SELECT COUNT(*) FROM T", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = db.scalar(c.check);
        RowLock lock(db.path(), "UPDATE T SET S = S WHERE ID = 1500");
        CancelStatement cancel;
        try {
            c.run(cancel);
            FAIL() << "not stopped";
        } catch (const ops::Cancelled& e) {
            EXPECT_EQ(e.message(), ops::statementCancelledMessage());
        }
        EXPECT_EQ(cancel.statements, 1);
        EXPECT_EQ(seen(c.check), before);
        EXPECT_EQ(db.scalar(c.check), before);
        lock.release();
        StopAt none;
        c.run(none);
        EXPECT_TRUE(none.told.isEmpty());
        EXPECT_EQ(db.scalar(c.check), c.done);
    }
}

// A cancel that reaches the server while nothing runs is dropped, and
// clearing one that is not pending is harmless: the work goes on.
TEST_F(Ops, ACancelBetweenStatementsStopsNothing) {
    conn.cancelOperation();
    pending("UPDATE T SET N = 2 WHERE ID = 1");
    conn.clearPendingCancel();
    pending("UPDATE T SET N = N + 1 WHERE ID = 1");
    conn.commit();
    EXPECT_EQ(db.scalar("SELECT N FROM T WHERE ID = 1"), "3");
}

TEST_F(Ops, EmptyingTablesStopsBetweenTablesOrInTheServer) {
    QStringList started;
    auto starting = [&](const QString& name) { started << name; };
    StopAt stop(1);
    try {
        ops::emptyTables(sql, table, {"A", "B", "C"}, starting, stop);
        FAIL() << "not stopped";
    } catch (const ops::Cancelled& e) {
        EXPECT_EQ(e.message(), "Tabelas esvaziadas e confirmadas (commit): A.\nTabelas não tocadas: B, C.");
    }
    EXPECT_EQ(started, QStringList{"A"});
    EXPECT_EQ(db.scalar("SELECT (SELECT COUNT(*) FROM A) || (SELECT COUNT(*) FROM B) || (SELECT COUNT(*) FROM C) FROM RDB$DATABASE"), "011");

    {
        RowLock lock(db.path(), "UPDATE C SET ID = ID");
        CancelStatement cancel;
        try {
            ops::emptyTables(sql, table, {"B", "C"}, starting, cancel);
            FAIL() << "not stopped";
        } catch (const ops::Cancelled& e) {
            EXPECT_EQ(e.message(), "Tabelas esvaziadas e confirmadas (commit): B.\nTabelas não tocadas: C.");
        }
        EXPECT_EQ(db.scalar("SELECT (SELECT COUNT(*) FROM B) || (SELECT COUNT(*) FROM C) FROM RDB$DATABASE"), "01");
        lock.release();
    }
    StopAt none;
    ops::emptyTables(sql, table, {"C", "T"}, starting, none);
    EXPECT_EQ(db.scalar("SELECT (SELECT COUNT(*) FROM C) || (SELECT COUNT(*) FROM T) FROM RDB$DATABASE"), "00");
    EXPECT_EQ(none.began, QStringList{"tabelas 2"});
}

TEST(OpsText, ProgressLine) {
    EXPECT_EQ(ops::progressText("registros", 12345, 100000, 5000), "12.345 de 100.000 registros · 0:05 · 2.469 registros/s");
    EXPECT_EQ(ops::progressText("linhas", 40, -1, 100), "40 linhas · 0:00");
    EXPECT_EQ(ops::progressText("", 0, -1, 61000), "Comando em execução no servidor · 1:01");
    EXPECT_EQ(ops::countText(-1234567), "-1.234.567");
}

}  // namespace
