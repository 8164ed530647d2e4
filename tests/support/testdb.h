#pragma once
// Databases for tests: a fresh embedded database file in a temporary folder,
// and fresh databases on the loopback servers that scripts/test.sh starts.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace quarvo::db { class Connection; }

namespace quarvo::test {

// A database a test writes: a fresh file of the embedded engine (UTF8, page
// size 8192) in a new temporary folder, a fresh database on the run's
// loopback server, or a given one (connection string and SYSDBA's password).
// Every read and write goes through a connection of its own, closed on
// return, so it sees only committed work of other connections. The folder
// (and the file in it) goes when the object goes.
class TestDatabase {
public:
    // A fresh embedded file.
    TestDatabase();
    // The same with another default character set ("NONE" for none).
    explicit TestDatabase(const QString& charset);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    static std::unique_ptr<TestDatabase> embedded(const QString& charset = QStringLiteral("UTF8"));
    // Needs the server (see REQUIRE_TEST_SERVER); throws without one.
    static std::unique_ptr<TestDatabase> onServer();
    static std::unique_ptr<TestDatabase> onServer(const QString& database, const QString& password);

    // The connection string (for an embedded file, its path).
    const QString& database() const { return database_; }
    // An embedded database's file; as a plain path it is its connection string.
    const QString& path() const { return database_; }
    const QString& password() const { return password_; }
    // A temporary folder for other files the test needs; goes with the object.
    QString folder() const;

    std::unique_ptr<db::Connection> connect() const;
    // Runs each statement and commits after each one (DDL must be committed
    // before other statements can use it; PSQL as separate list items).
    void exec(const QStringList& statements) const;
    void exec(std::initializer_list<QString> statements) const { exec(QStringList(statements)); }
    // A script: a statement ends with a line that ends with ';'. Fine for
    // DDL and DML; give EXECUTE BLOCK and other PSQL as a list instead.
    void exec(const QString& script) const;
    // Every row of the query as "a|b|c" (null as "null").
    QStringList rows(const QString& sql) const;
    // The first column of the first row as text; throws when there is no row.
    QString scalar(const QString& sql) const;
    // The same as the raw bytes the program receives (for a cast to OCTETS:
    // the bytes stored).
    QByteArray bytes(const QString& sql) const;

    static QStringList splitScript(const QString& script);

private:
    struct Remote {};
    TestDatabase(Remote, const QString& database, const QString& password);
    // The first column of the first row, read in a connection of its own.
    template <class Read> auto firstValue(const QString& sql, Read read) const;

    mutable std::unique_ptr<QTemporaryDir> dir_;
    QString database_;
    QString password_;
};

// Every row of an open query as "a|b|c" (null as "null").
QStringList rowsOf(db::Connection& connection, const QString& sql);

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

// The loopback servers scripts/test.sh starts: the Firebird 3 server always,
// a Firebird 5, 4 and 2.5 server when QUARVO_FB5_RUNTIME, QUARVO_FB4_RUNTIME
// and QUARVO_FB25_RUNTIME name runtime tarballs.
enum class ServerTarget { Firebird3, Firebird5, Firebird4, Firebird25 };

// The server's address ("localhost/3063"), its data folder and the SYSDBA
// password: for Firebird 3 from QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR
// and QUARVO_TEST_PASSWORD, for the others from QUARVO_TEST_FB<V>_SERVER,
// QUARVO_TEST_FB<V>_SERVER_DIR and QUARVO_TEST_FB<V>_PASSWORD (V = 5, 4,
// 25); empty when not set.
QString testServer(ServerTarget target = ServerTarget::Firebird3);
QString testServerDir(ServerTarget target = ServerTarget::Firebird3);
QString testServerPassword(ServerTarget target = ServerTarget::Firebird3);
bool haveTestServer(ServerTarget target = ServerTarget::Firebird3);
// A missing server is a failure, not a skip: for Firebird 3 when
// QUARVO_REQUIRE_SERVER=1, for the others when their QUARVO_FB<V>_RUNTIME is set.
bool testServerRequired(ServerTarget target = ServerTarget::Firebird3);
// Why a test of that server cannot run here (for the skip or the failure).
std::string missingServerReason(ServerTarget target);

// Creates a fresh database file through the server in its data folder and
// returns its connection string ("localhost/3063:/.../name.fdb"); `dialect`
// 1 makes a database of SQL dialect 1, as legacy databases are.
QString serverDatabase(ServerTarget target = ServerTarget::Firebird3, int dialect = 3);

// What the suites rely on that a server version has or lacks; a test that
// needs a feature its target lacks skips with the reason
// (REQUIRE_TEST_SERVER_WITH). Extend the table in testdb.cpp as the program
// learns to work with what an older server lacks.
enum class ServerFeature {
    // Connecting, browsing, filtering and ordering a table.
    Browse,
    // The program's write paths as the suites drive them: bulk operations,
    // walks, the grid's posts, the replay, the history with undo, the fault
    // cases (BOOLEAN, identity columns and Firebird 3's PSQL in fixtures).
    WritePaths,
    // INT128, DECFLOAT, wide NUMERIC, TIME/TIMESTAMP WITH TIME ZONE.
    NewTypes,
    // A read-committed statement that waited for a row lock whose holder then
    // commits: Firebird 3 fails it with an update conflict; Firebird 4 and
    // later (ReadConsistency, on by default) run it again on the new rows.
    ReadConsistency,
};
bool serverHas(ServerTarget target, ServerFeature feature);
std::string serverLacks(ServerTarget target, ServerFeature feature);

inline bool restartsAfterCommittedLock(ServerTarget target) { return serverHas(target, ServerFeature::ReadConsistency); }

// "Firebird3", "Firebird5", "Firebird4", "Firebird25": for test names and
// benchmark lines.
const char* serverTargetName(ServerTarget target);
// Every target, for INSTANTIATE_TEST_SUITE_P (a missing server skips its
// instances with the reason, and so does a feature a test needs that its
// server lacks).
inline auto serverTargets()
{
    return ::testing::Values(ServerTarget::Firebird3, ServerTarget::Firebird5, ServerTarget::Firebird4,
                             ServerTarget::Firebird25);
}
// The targets that have a feature, for suites that are only about it.
std::vector<ServerTarget> serverTargetsWith(ServerFeature feature);
inline std::string serverTargetParamName(const ::testing::TestParamInfo<ServerTarget>& info)
{
    return serverTargetName(info.param);
}

// A test run once per server target: GetParam() is the target.
class OnEachServer : public ::testing::TestWithParam<ServerTarget> {
protected:
    ServerTarget target() const { return GetParam(); }
};

// A parameterised test run once per server target and case: target() and
// param(); instantiate with onEachServer(cases) and onEachServerName(name).
template <class Case>
class OnEachServerWith : public ::testing::TestWithParam<std::tuple<ServerTarget, Case>> {
protected:
    ServerTarget target() const { return std::get<0>(this->GetParam()); }
    const Case& param() const { return std::get<1>(this->GetParam()); }
};

template <class Generator>
auto onEachServer(Generator cases) { return ::testing::Combine(serverTargets(), cases); }

// The test name "<target>_<case name>" from a function naming the case.
template <class Case, class Name>
auto onEachServerName(Name name)
{
    return [name](const ::testing::TestParamInfo<std::tuple<ServerTarget, Case>>& info) {
        return std::string(serverTargetName(std::get<0>(info.param))) + "_" +
               std::string(name(std::get<1>(info.param)));
    };
}

}  // namespace quarvo::test

// At the start of a test (or SetUp) that needs a loopback server with a
// feature: skips the test when that server lacks the feature or is not
// configured, or fails it when one is required.
#define REQUIRE_TEST_SERVER_WITH(target, feature)                                         \
    do {                                                                                  \
        if (!::quarvo::test::serverHas(target, feature))                                  \
            GTEST_SKIP() << ::quarvo::test::serverLacks(target, feature);                 \
        if (!::quarvo::test::haveTestServer(target)) {                                    \
            if (::quarvo::test::testServerRequired(target))                               \
                FAIL() << ::quarvo::test::missingServerReason(target);                    \
            GTEST_SKIP() << ::quarvo::test::missingServerReason(target);                  \
        }                                                                                 \
    } while (0)
// The same for the program's write paths, which most server tests drive.
#define REQUIRE_TEST_SERVER_OF(target) REQUIRE_TEST_SERVER_WITH(target, ::quarvo::test::ServerFeature::WritePaths)
#define REQUIRE_TEST_SERVER() REQUIRE_TEST_SERVER_OF(::quarvo::test::ServerTarget::Firebird3)
#define REQUIRE_TEST_FB5_SERVER() REQUIRE_TEST_SERVER_OF(::quarvo::test::ServerTarget::Firebird5)
