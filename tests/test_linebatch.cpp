// Lines several to a round trip (Query::executeLines): each line has its own
// fate, the run stops at the first failure with the lines before it done and
// the failed one undone entirely, text arrives as written, and lines too long
// for one round trip are left to run alone.

#include "support/testdb.h"

#include "db/dataset.h"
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
    TempDatabase db;
    Connection conn;
};

TEST_F(LineBatchTest, StopsAtTheFirstFailureWhichChangesNothing) {
    Query q(conn);
    q.setSql("SELECT 1 FROM RDB$DATABASE");
    EXPECT_EQ(q.executeLines({"INSERT INTO T VALUES (1, 1, 'a')", "INSERT INTO T VALUES (2, 2, 'b')",
                              "INSERT INTO T VALUES (3, 3, 'c');"}),
              3);
    EXPECT_EQ(rows(), "1=1:a,2=2:b,3=3:c");

    // The third line's first row changes, its second is refused: the whole line is undone.
    EXPECT_EQ(q.executeLines({"UPDATE T SET N = 10 WHERE ID = 1", "INSERT INTO T VALUES (4, 4, 'd')",
                              "UPDATE T SET N = CASE ID WHEN 2 THEN 20 ELSE 99 END WHERE ID IN (2, 3)",
                              "INSERT INTO T VALUES (5, 5, 'e')"}),
              2);
    EXPECT_EQ(rows(), "1=10:a,2=2:b,3=3:c,4=4:d");

    // A failure at the first line: nothing done.
    EXPECT_EQ(q.executeLines({"INSERT INTO T VALUES (1, 0, 'dup')", "INSERT INTO T VALUES (6, 6, 'f')"}), 0);
    EXPECT_EQ(q.executeLines({"UPDATE NOTABLE SET X = 1", "INSERT INTO T VALUES (6, 6, 'f')"}), 0);
    EXPECT_EQ(rows(), "1=10:a,2=2:b,3=3:c,4=4:d");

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
    lines.prepend(longest);

    ASSERT_EQ(q.executeLines(lines), lines.size());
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
TEST(LineBatchServer, SameFatesAsOneLineAtATime) {
    REQUIRE_TEST_SERVER();
    QStringList lines;
    for (int i = 1; i <= 400; ++i) {
        lines << QString("INSERT INTO T VALUES (%1, %2)").arg(i % 13 == 0 ? 1 : i).arg(i);  // 13, 26, ... repeat ID 1
        if (i % 50 == 0) lines << "UPDATE T SET N = N / 0 WHERE ID = 2" << QString("UPDATE T SET N = -N WHERE ID = %1").arg(i);
        if (i == 200) lines << "INSERT INTO T VALUES (9999, 1) RETURNING ID";
    }
    auto run = [&](ScriptLines::Batching mode, QStringList& failed) {
        const QString database = serverDatabase();
        Connection c;
        c.setDatabase(database);
        c.setPassword(testServerPassword());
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

}  // namespace
