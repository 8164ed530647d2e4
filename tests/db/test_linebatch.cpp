// Lines several to a round trip (Query::executeLines): each line has its own
// fate, the run stops at the first failure with the lines before it done and
// the failed one undone entirely, text arrives as written, and lines too long
// for one round trip are left to run alone.

#include "support/faults.h"
#include "support/testdb.h"

#include "db/query.h"
#include "db/scriptlines.h"

#include <gtest/gtest.h>

using namespace quarvo;
using namespace quarvo::db;
using namespace quarvo::test;

namespace {

class LineBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec(QStringList{
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER, S VARCHAR(8191))",
            // A line that updates several rows and is refused at the last must change none.
            "CREATE EXCEPTION E_REFUSED 'refused'",
            "CREATE TRIGGER T_BU FOR T BEFORE UPDATE AS BEGIN IF (NEW.N = 99) THEN EXCEPTION E_REFUSED; END",
        });
        conn.setDatabase(db.path());
    }
    QString rows() {
        Query q(conn);
        q.setSql("SELECT LIST(ID || '=' || COALESCE(N, '') || ':' || COALESCE(S, ''), ',') FROM (SELECT * FROM T ORDER BY ID)");
        q.open();
        return q.field(0).asString();
    }
    TestDatabase db;
    Connection conn;
};

// The lines of each run as "index code state" for its failures, then "stop
// index code" when it stopped before a line it could not run.
QString outcome(const Query::LinesRun& r) {
    QStringList parts{QString::number(r.settled)};
    for (const Query::LineFailure& f : r.failed) parts << QString("%1 %2 %3").arg(f.line).arg(f.gdsCode).arg(f.sqlState);
    if (r.notRun) parts << QString("stop %1 %2 %3").arg(r.notRun->line).arg(r.notRun->gdsCode).arg(r.notRun->sqlState);
    return parts.join(" | ");
}

constexpr int uniqueKey = 335544665, dsqlError = 335544569, userException = 335544517, arith = 335544321;
constexpr int inputMismatch = 335544927;

TEST_F(LineBatchTest, EachFailureChangesNothingAndIsToldWithItsCode) {
    Query q(conn);
    q.setSql("SELECT 1 FROM RDB$DATABASE");
    EXPECT_EQ(outcome(q.executeLines({"INSERT INTO T VALUES (1, 1, 'a')", "INSERT INTO T VALUES (2, 2, 'b')",
                                      "INSERT INTO T VALUES (3, 3, 'c');"})),
              "3");
    EXPECT_EQ(rows(), "1=1:a,2=2:b,3=3:c");

    // The third line's first row changes, its second is refused: the whole
    // line is undone, and the lines after the failures still run.
    EXPECT_EQ(outcome(q.executeLines({"UPDATE T SET N = 10 WHERE ID = 1", "INSERT INTO T VALUES (4, 4, 'd')",
                                      "UPDATE T SET N = CASE ID WHEN 2 THEN 20 ELSE 99 END WHERE ID IN (2, 3)",
                                      "INSERT INTO T VALUES (1, 0, 'dup')", "UPDATE NOTABLE SET X = 1",
                                      "UPDATE T SET N = N / 0", "INSERT INTO T VALUES (5, 5, 'e')"})),
              QString("7 | 2 %1 HY000 | 3 %2 23000 | 4 %3 42S02 | 5 %4 22012").arg(userException).arg(uniqueKey).arg(dsqlError).arg(arith));
    EXPECT_EQ(rows(), "1=10:a,2=2:b,3=3:c,4=4:d,5=5:e");

    // A line the round trip cannot run as written stops it before that line,
    // which has not run; the lines before it stay done.
    EXPECT_EQ(outcome(q.executeLines({"INSERT INTO T VALUES (6, 6, 'f')", "INSERT INTO T VALUES (1, 1, 'dup')",
                                      "UPDATE T SET N = ? WHERE ID = 1", "INSERT INTO T VALUES (7, 7, 'g')"})),
              QString("2 | 1 %1 23000 | stop 2 %2 42000").arg(uniqueKey).arg(inputMismatch));
    EXPECT_EQ(rows(), "1=10:a,2=2:b,3=3:c,4=4:d,5=5:e,6=6:f");

    // The query's own text and result are left alone.
    EXPECT_EQ(q.sqlText(), "SELECT 1 FROM RDB$DATABASE");
    conn.rollback();
    EXPECT_EQ(rows(), "");
}

TEST_F(LineBatchTest, ManyLinesTextAndLengths) {
    Query q(conn);
    // More lines than one round trip takes, of every declared length, with
    // quotes, accents and characters outside Windows-1252.
    QStringList lines;
    QStringList expected;
    for (int i = 1; i <= 700; ++i) {
        const QString text = QString("l%1 'ção' € 𝄞 ").arg(i) + QString(i * 11 % 8000, QChar(u'x'));
        QString quoted = text;
        quoted.replace("'", "''");
        lines << QString("INSERT INTO T VALUES (%1, %1, '%2')").arg(i).arg(quoted);
        expected << text;
    }
    // The longest line that still fits, and the first that does not.
    QString longest = "INSERT INTO T VALUES (0, 0, '')";
    longest.insert(longest.size() - 2, QString(8191 - longest.size(), QChar(u'y')));
    ASSERT_EQ(longest.size(), 8191);
    EXPECT_TRUE(Query::fitsLineBatch(longest));
    EXPECT_FALSE(Query::fitsLineBatch(longest + " "));
    EXPECT_FALSE(Query::fitsLineBatch(QString("INSERT INTO T VALUES (9, 9, 'a')") + QChar(0) + "junk"));
    // A block would run it before learning it returns values.
    EXPECT_FALSE(Query::fitsLineBatch("INSERT INTO T VALUES (9, 9, 'a') returning ID"));
    lines.prepend(longest);

    ASSERT_EQ(outcome(q.executeLines(lines)), QString::number(lines.size()));
    Query check(conn);
    check.setSql("SELECT ID, S FROM T ORDER BY ID");
    check.open();
    EXPECT_EQ(check.field(1).asString().size(), 8191 - 31);
    int n = 0;
    for (check.next(); !check.eof(); check.next()) {
        ++n;
        ASSERT_EQ(check.field(0).asInteger(), n);
        ASSERT_EQ(check.field(1).asString(), expected[n - 1]) << "row " << n;
    }
    EXPECT_EQ(n, 700);
}

TEST(LineBatchServer, DatabaseStringsThatNameAServer) {
    const std::pair<const char*, bool> cases[] = {
        {"/var/lib/dados.fdb", false}, {"dados.fdb", false}, {"localhost:/var/dados.fdb", true},
        {"127.0.0.1/3050:/d.fdb", true}, {"inet://localhost/d.fdb", true}, {"servidor:apelido", true},
    };
    for (const auto& [text, server] : cases) {
        Connection c;
        c.setDatabase(text);
        EXPECT_EQ(c.throughServer(), server) << text;
    }
}

// Through the server, where lines go several to a round trip by themselves:
// the same failures and rows as one line at a time.
using LineBatchServers = OnEachServer;

TEST_P(LineBatchServers, SameFatesAsOneLineAtATime) {
    REQUIRE_TEST_SERVER_OF(target());
    QStringList lines;
    for (int i = 1; i <= 400; ++i) {
        lines << QString("INSERT INTO T VALUES (%1, %2)").arg(i % 13 == 0 ? 1 : i).arg(i);  // 13, 26, ... repeat ID 1
        if (i % 50 == 0) lines << "UPDATE T SET N = N / 0 WHERE ID = 2" << QString("UPDATE T SET N = -N WHERE ID = %1").arg(i);
        if (i == 200) lines << "INSERT INTO T VALUES (9999, 1) RETURNING ID";
    }
    auto run = [&](ScriptLines::Batching mode, QStringList& failed) {
        const QString database = serverDatabase(target());
        Connection c;
        c.setDatabase(database);
        c.setPassword(testServerPassword(target()));
        Query q(c);
        q.setSql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)");
        q.execSql();
        c.commit();
        ScriptLines::setBatching(mode);
        ScriptLines runner(q);
        ScriptLines::setBatching(ScriptLines::Batching::Auto);
        runner.failed = [&](const QString& line) { failed << line; };
        for (const QString& line : lines) runner.add(line);
        runner.flush();
        EXPECT_EQ(q.sqlText(), lines.last());
        c.commit();
        q.setSql("SELECT LIST(ID || '=' || N, ',') FROM (SELECT * FROM T ORDER BY ID)");
        q.open();
        return q.field(0).asString();
    };
    QStringList failedAlone, failedBatched;
    const QString alone = run(ScriptLines::Batching::Never, failedAlone);
    const QString batched = run(ScriptLines::Batching::Auto, failedBatched);
    EXPECT_EQ(batched, alone);
    EXPECT_EQ(failedBatched, failedAlone);
    EXPECT_EQ(failedAlone.size(), 30 + 8);  // 30 repeated IDs, 8 divisions by zero
    EXPECT_TRUE(alone.contains(",9999=1")) << alone.toStdString();
    EXPECT_TRUE(alone.contains(",50=-50,")) << alone.toStdString();
}

// A line that meets a row locked by another attachment, inside a round trip:
// whatever it meets while it waits is its fate, told once, and the lines
// after it still run. Run again once the other transaction had committed, it
// would succeed where alone it fails with the conflict (on Firebird 3; later
// servers run it again themselves).
TEST_P(LineBatchServers, ALockMetInsideARoundTripIsTheLinesFate) {
    REQUIRE_TEST_SERVER_OF(target());
    enum Holder { KeepsPastTimeout, CommitsDuringWait, RollsBackDuringWait };
    for (Holder holder : {KeepsPastTimeout, CommitsDuringWait, RollsBackDuringWait}) {
        SCOPED_TRACE(holder);
        auto db = TestDatabase::onServer(serverDatabase(target()), testServerPassword(target()));
        db->exec(faultSchema());
        Connection c;
        c.setDatabase(db->database());
        c.setPassword(db->password());
        c.setLockTimeout(holder == KeepsPastTimeout ? 1 : 20);
        Query q(c);
        QStringList lines, failed, trips;
        for (int i = 1; i <= 5; ++i) lines << QString("UPDATE T SET N = N + 1000 WHERE ID = %1").arg(i);
        {
            LockHolder lock(*db, "UPDATE T SET N = N WHERE ID = 3");
            if (holder != KeepsPastTimeout) lock.releaseAfter(1500, holder == CommitsDuringWait);
            ScriptLines::setBatching(ScriptLines::Batching::Always);
            ScriptLines runner(q);
            ScriptLines::setBatching(ScriptLines::Batching::Auto);
            runner.running = [&](const QString& line) { trips << line; };
            runner.failed = [&](const QString& line) { failed << line; };
            for (const QString& line : lines) runner.add(line);
            runner.flush();
        }
        c.commit();
        // One round trip for the five lines, none for the locked one alone.
        EXPECT_EQ(trips, QStringList{lines.last()});
        const bool ranAll = holder == RollsBackDuringWait ||
                            (holder == CommitsDuringWait && restartsAfterCommittedLock(target()));
        const QList<int> changed = ranAll ? QList<int>{1, 2, 3, 4, 5} : QList<int>{1, 2, 4, 5};
        EXPECT_EQ(failed, ranAll ? QStringList{} : QStringList{lines[2]});
        EXPECT_EQ(tableT(*db), expectedT(writePath("script runner"), changed));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LineBatchServers, serverTargets(), serverTargetParamName);

}  // namespace
