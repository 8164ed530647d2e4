// The test harness itself: fresh embedded databases, the script splitter and
// the loopback server that scripts/test.sh starts.

#include "support/testdb.h"

#include "db/connection.h"
#include "db/error.h"
#include "db/query.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace quarvo;
using quarvo::test::TestDatabase;

// Two databases are alive at once so that their folders can be compared. The inner block then
// destroys both, which lets the last two checks see what is left on disk.
TEST(TestDatabaseTest, FreshFileInItsOwnFolderAndGoneAfterwards)
{
    // Declared outside the block because the paths are still needed once the object that reported
    // them is gone.
    QString path, folder;
    {
        TestDatabase a;
        TestDatabase b;
        path = a.path();
        folder = a.folder();
        EXPECT_TRUE(QFileInfo(a.path()).isFile());
        EXPECT_EQ(QFileInfo(a.path()).absolutePath(), QFileInfo(a.folder()).absoluteFilePath());
        EXPECT_NE(a.folder(), b.folder());
        EXPECT_EQ(a.scalar("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE").trimmed(), "UTF8");
        EXPECT_EQ(a.scalar("SELECT MON$PAGE_SIZE FROM MON$DATABASE"), "8192");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(TestDatabaseTest, RowRoundTripsThroughScriptAndOtherConnection)
{
    TestDatabase db;
    // The last INSERT has no closing semicolon and holds one inside its literal. Cutting at every
    // semicolon would break that statement in two.
    db.exec("CREATE TABLE CLIENTES (\n"
            "  CODIGO INTEGER NOT NULL PRIMARY KEY,\n"
            "  NOME VARCHAR(40));\n"
            "INSERT INTO CLIENTES VALUES (1, 'Conceição');\n"
            "INSERT INTO CLIENTES VALUES (2, 'fim; sem ponto e vírgula no fim da linha')\n");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM CLIENTES"), "2");

    // What exec() committed is there for an independent connection.
    db::Connection conn;
    conn.setDatabase(db.path());
    conn.open();
    db::Query q(conn);
    q.setSql("SELECT NOME FROM CLIENTES ORDER BY CODIGO");
    q.open();
    q.first();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asString(), QStringLiteral("Conceição"));
    q.next();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asString(), QStringLiteral("fim; sem ponto e vírgula no fim da linha"));
}

TEST(TestDatabaseTest, ScalarWithoutRowThrows)
{
    TestDatabase db;
    // The condition is false for every row, so the query is valid but returns nothing. That must
    // be an exception, not an empty string that looks like a value.
    EXPECT_THROW(db.scalar("SELECT 1 FROM RDB$DATABASE WHERE 1 = 0"), std::runtime_error);
    EXPECT_THROW(db.exec(QStringList{"SELECT FROM NOWHERE"}), db::DbError);
}

TEST(TestDatabaseTest, SplitScript)
{
    // A semicolon ends a statement only at the end of a line, trailing blanks allowed: "C;  "
    // closes the second one. Outer blanks go, the inner line break and indent stay, and D counts
    // without a terminator.
    EXPECT_EQ(TestDatabase::splitScript("A;\n\n  B\n  C;  \nD"), (QStringList{"A", "B\n  C", "D"}));
    EXPECT_EQ(TestDatabase::splitScript("  \n"), QStringList{});
}

TEST(TestServer, RowRoundTripsThroughLoopbackServerWithPassword)
{
    REQUIRE_TEST_SERVER();
    const QString database = test::serverDatabase();
    EXPECT_TRUE(database.startsWith(test::testServer() + ':')) << database.toStdString();

    {
        db::Connection conn;
        conn.setDatabase(database);
        conn.setPassword(test::testServerPassword());
        conn.open();
        db::Query q(conn);
        q.setSql("CREATE TABLE PEDIDOS (NUMERO INTEGER NOT NULL PRIMARY KEY, OBS VARCHAR(40))");
        q.execSql();
        // Firebird lets statements use a new table only after its CREATE is committed, so the
        // INSERT below depends on this.
        conn.commit();
        q.setSql("INSERT INTO PEDIDOS VALUES (7, 'Entregar após às 14h')");
        q.execSql();
        conn.commit();
        // MON$ATTACHMENTS can list other connections too; the filter keeps this one, so the join
        // yields a single row.
        q.setSql("SELECT OBS, MON$REMOTE_PROTOCOL FROM PEDIDOS CROSS JOIN MON$ATTACHMENTS "
                 "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
        q.open();
        q.first();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.field(0).asString(), QStringLiteral("Entregar após às 14h"));
        EXPECT_TRUE(q.field(1).asString().startsWith("TCP"));  // really over the network
    }

    // The file is in the server's data folder, and the server checks passwords.
    const QString path = database.mid(database.indexOf(':') + 1);
    // Cutting after the first colon turns "host:/dir/x.fdb" into "/dir/x.fdb".
    EXPECT_TRUE(path.startsWith(test::testServerDir())) << path.toStdString();
    db::Connection wrong;
    wrong.setDatabase(database);
    wrong.setPassword(test::testServerPassword() + "x");
    try {
        wrong.open();
        // Without this, an open() that succeeds would let the test pass unnoticed.
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const db::DbError& e) {
        // SQLSTATE 28000 means refused credentials, so an unreachable server or absent file does
        // not count.
        EXPECT_EQ(e.sqlState(), "28000") << e.message().toStdString();
    }
}
