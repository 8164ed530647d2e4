#pragma once
// Databases for tests: a fresh embedded database file in a temporary folder,
// and fresh databases on the loopback server that scripts/test.sh starts.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quarvo::db { class Connection; }

namespace quarvo::test {

// A new database file (UTF8, page size 8192) in a new temporary folder, made
// through the embedded engine; folder and file go when the object goes.
// exec() and scalar() each use a connection of their own, closed on return,
// so they see only committed work of other connections.
class TempDatabase {
public:
    TempDatabase();
    // The same with another default character set ("NONE" for none).
    explicit TempDatabase(const QString& charset);
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    // The database file; as a plain path it is also the connection string.
    const QString& path() const { return path_; }
    // The temporary folder, for other files a test needs.
    QString folder() const { return dir_.path(); }

    // Runs each statement and commits after each one (DDL must be committed
    // before other statements can use it).
    void exec(const QStringList& statements) const;
    // A script: a statement ends with a line that ends with ';'. Fine for
    // DDL and DML; give EXECUTE BLOCK and other PSQL as a list instead.
    void exec(const QString& script) const;
    // The first column of the first row as text; throws when there is no row.
    QString scalar(const QString& sql) const;
    // The same as the raw bytes the program receives (for a cast to OCTETS:
    // the bytes stored).
    QByteArray bytes(const QString& sql) const;

    static QStringList splitScript(const QString& script);

private:
    // The first column of the first row, read in a connection of its own.
    template <class Read> auto firstValue(const QString& sql, Read read) const;

    QTemporaryDir dir_;
    QString path_;
};

// A second attachment that holds the rows `statement` locks until release()
// rolls it back (or the object goes).
class RowLock {
public:
    RowLock(const QString& database, const QString& statement);
    ~RowLock();
    RowLock(const RowLock&) = delete;
    RowLock& operator=(const RowLock&) = delete;
    void release();

private:
    std::unique_ptr<db::Connection> c_;
};

// The loopback server's address ("localhost/3063"), its data folder and the
// SYSDBA password, from QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR and
// QUARVO_TEST_PASSWORD; empty when not set.
QString testServer();
QString testServerDir();
QString testServerPassword();
bool haveTestServer();
// QUARVO_REQUIRE_SERVER=1: a missing server is a failure, not a skip.
bool testServerRequired();

// Creates a fresh database file through the server in its data folder and
// returns its connection string ("localhost/3063:/.../name.fdb").
QString serverDatabase();

}  // namespace quarvo::test

// At the start of a test (or SetUp) that needs the loopback server: skips the
// test when no server is configured, or fails it when one is required.
#define REQUIRE_TEST_SERVER()                                                               \
    do {                                                                                    \
        if (!::quarvo::test::haveTestServer()) {                                            \
            if (::quarvo::test::testServerRequired())                                       \
                FAIL() << "QUARVO_REQUIRE_SERVER=1 but QUARVO_TEST_SERVER, "                \
                          "QUARVO_TEST_SERVER_DIR or QUARVO_TEST_PASSWORD is not set";      \
            GTEST_SKIP() << "no test server (run through scripts/test.sh)";                 \
        }                                                                                   \
    } while (0)
