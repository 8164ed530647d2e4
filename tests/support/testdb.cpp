/*
 * Gives tests their databases and tells which Firebird servers they may use. A TestDatabase holds
 * a connection string, a password and perhaps a temporary folder, but no connection: exec, rows,
 * scalar and bytes each go through connect(), so nothing uncommitted passes from one call to the
 * next. The server half reads the environment through names built with infix(), and takes what a
 * version can do from the features table. haveTestServer() has to hold before serverDatabase() or
 * the onServer() without arguments is called, as both throw otherwise.
 */
#include "support/testdb.h"

#include "db/connection.h"
#include "db/field.h"
#include "db/query.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <stdexcept>

namespace quarvo::test {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

TestDatabase::TestDatabase() : TestDatabase(QStringLiteral("UTF8")) {}

TestDatabase::TestDatabase(const QString& charset)
    : dir_(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quarvo-test-XXXXXX"))
{
    if (!dir_->isValid())
        throw std::runtime_error("cannot make a temporary folder: " + dir_->errorString().toStdString());
    database_ = dir_->filePath("test.fdb");
    db::Connection::createDatabase(database_, QStringLiteral("SYSDBA"), {}, charset);
}

// Only stores the two strings: nothing is contacted until connect(), and dir_ stays null until
// folder() is called.
TestDatabase::TestDatabase(Remote, const QString& database, const QString& password)
    : database_(database), password_(password)
{
}

TestDatabase::~TestDatabase() = default;

std::unique_ptr<TestDatabase> TestDatabase::embedded(const QString& charset)
{
    return std::make_unique<TestDatabase>(charset);
}

std::unique_ptr<TestDatabase> TestDatabase::onServer() { return onServer(serverDatabase(), testServerPassword()); }

std::unique_ptr<TestDatabase> TestDatabase::onServer(const QString& database, const QString& password)
{
    return std::unique_ptr<TestDatabase>(new TestDatabase(Remote{}, database, password));
}

QString TestDatabase::folder() const
{
    // An embedded database already has its folder, shared with test.fdb; one on a server gets it
    // at the first call, which is why dir_ is mutable.
    if (!dir_) dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quarvo-test-XXXXXX");
    return dir_->path();
}

std::unique_ptr<db::Connection> TestDatabase::connect() const
{
    auto c = std::make_unique<db::Connection>();
    c->setDatabase(database_);
    c->setUser(QStringLiteral("SYSDBA"));
    c->setPassword(password_);
    c->open();
    return c;
}

void TestDatabase::exec(const QStringList& statements) const
{
    auto c = connect();
    db::Query q(*c);
    for (const QString& sql : statements) {
        q.setSql(sql);
        q.execSql();
        // Committed one by one, so when a statement throws, those before it stay in the database.
        c->commit();
    }
}

void TestDatabase::exec(const QString& script) const { exec(splitScript(script)); }

QStringList rowsOf(db::Connection& connection, const QString& sql)
{
    db::Query q(connection);
    q.setSql(sql);
    q.open();
    QStringList out;
    for (q.first(); !q.eof(); q.next()) {
        QStringList values;
        for (int i = 0; i < q.fieldCount(); ++i)
            values << (q.field(i).isNull() ? QStringLiteral("null") : q.field(i).asString());
        out << values.join(u'|');
    }
    q.close();
    return out;
}

// The temporary connection lives to the end of the full expression, so it outlasts rowsOf().
QStringList TestDatabase::rows(const QString& sql) const { return rowsOf(*connect(), sql); }

// The returned type is deduced, so this body has to stand before scalar() and bytes(). The reader
// runs while the query is open and must return a value of its own, because the query and the
// connection are gone when this returns.
template <class Read>
auto TestDatabase::firstValue(const QString& sql, Read read) const
{
    auto c = connect();
    db::Query q(*c);
    q.setSql(sql);
    q.open();
    q.first();
    if (q.eof()) throw std::runtime_error("no row from: " + sql.toStdString());
    return read(q.field(0));
}

QString TestDatabase::scalar(const QString& sql) const
{
    return firstValue(sql, [](db::Field& f) { return f.asString(); });
}

QByteArray TestDatabase::bytes(const QString& sql) const
{
    return firstValue(sql, [](db::Field& f) { return f.asBytes(); });
}

// No commit follows the statement: the open transaction of c_ is what keeps the rows locked after
// the local query is gone. No password is set, as for an embedded file.
RowLock::RowLock(const QString& database, const QString& statement) : c_(std::make_unique<db::Connection>())
{
    c_->setDatabase(database);
    c_->setUser(QStringLiteral("SYSDBA"));
    c_->open();
    db::Query q(*c_);
    q.setSql(statement);
    q.execSql();
}

// Defined here because the header only forward-declares db::Connection, and unique_ptr needs the
// complete type to delete it.
RowLock::~RowLock() = default;

void RowLock::release() { c_->rollback(); }

QStringList TestDatabase::splitScript(const QString& script)
{
    QStringList statements;
    QStringList lines;
    // Ends the statement gathered so far. One closing semicolon is dropped and blank text is
    // skipped, so empty lines or a lone semicolon add nothing.
    auto flush = [&] {
        QString statement = lines.join('\n').trimmed();
        if (statement.endsWith(';')) statement.chop(1);
        if (!statement.trimmed().isEmpty()) statements << statement.trimmed();
        lines.clear();
    };
    for (const QString& line : script.split('\n')) {
        lines << line;
        // Only the end of a line counts: A; B; on one line stays a single statement, A; B, and a
        // semicolon followed by a comment ends nothing.
        if (line.trimmed().endsWith(';')) flush();
    }
    // Takes a last statement that has no semicolon.
    flush();
    return statements;
}

namespace {

// The environment's names for a target: "" for Firebird 3, "FB5_", "FB4_", "FB25_".
QString infix(ServerTarget t)
{
    switch (t) {
    case ServerTarget::Firebird3: return {};
    case ServerTarget::Firebird5: return QStringLiteral("FB5_");
    case ServerTarget::Firebird4: return QStringLiteral("FB4_");
    case ServerTarget::Firebird25: return QStringLiteral("FB25_");
    }
    return {};
}

// For Firebird25 and SERVER_DIR this reads QUARVO_TEST_FB25_SERVER_DIR; for Firebird3, whose infix
// is empty, QUARVO_TEST_SERVER_DIR.
QString envOf(ServerTarget t, const char* name) { return env(("QUARVO_TEST_" + infix(t) + name).toUtf8().constData()); }

std::string label(ServerTarget t)
{
    switch (t) {
    case ServerTarget::Firebird3: return "Firebird 3";
    case ServerTarget::Firebird5: return "Firebird 5";
    case ServerTarget::Firebird4: return "Firebird 4";
    case ServerTarget::Firebird25: return "Firebird 2.5";
    }
    return {};
}

// What each server has (see ServerFeature); the reason is said when not.
struct FeatureRow {
    ServerFeature feature;
    // In the order of ServerTarget, 3, 5, 4, 2.5, not by version; the rows of the table are filled
    // by position.
    bool fb3, fb5, fb4, fb25;
    const char* lacking;
};
// A new ServerFeature needs a row here, or rowOf() throws for it.
constexpr FeatureRow features[] = {
    {ServerFeature::Browse, true, true, true, true, ""},
    {ServerFeature::WritePaths, true, true, true, false,
     "the write paths' suites use what Firebird 2.5 lacks (BOOLEAN, identity columns, Firebird 3's PSQL); "
     "they are not yet made to run there"},
    {ServerFeature::NewTypes, false, true, true, false, "INT128, DECFLOAT and the zoned types came with Firebird 4"},
    {ServerFeature::ReadConsistency, false, true, true, false, "read consistency came with Firebird 4"},
};

const FeatureRow& rowOf(ServerFeature f)
{
    for (const FeatureRow& r : features)
        if (r.feature == f) return r;
    throw std::logic_error("a server feature without a row");
}

}  // namespace

QString testServer(ServerTarget t) { return envOf(t, "SERVER"); }
QString testServerDir(ServerTarget t) { return envOf(t, "SERVER_DIR"); }
QString testServerPassword(ServerTarget t) { return envOf(t, "PASSWORD"); }

bool haveTestServer(ServerTarget t)
{
    return !testServer(t).isEmpty() && !testServerDir(t).isEmpty() && !testServerPassword(t).isEmpty();
}

bool testServerRequired(ServerTarget t)
{
    // Firebird 3 asks for exactly 1, while for the others any non-empty value will do.
    if (t == ServerTarget::Firebird3) return env("QUARVO_REQUIRE_SERVER") == "1";
    return !env(("QUARVO_" + infix(t) + "RUNTIME").toUtf8().constData()).isEmpty();
}

std::string missingServerReason(ServerTarget t)
{
    if (t == ServerTarget::Firebird3)
        return testServerRequired(t) ? "QUARVO_REQUIRE_SERVER=1 but QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR or "
                                       "QUARVO_TEST_PASSWORD is not set"
                                     : "no test server (run through scripts/test.sh)";
    const std::string runtime = "QUARVO_" + infix(t).toStdString() + "RUNTIME";
    const std::string test = "QUARVO_TEST_" + infix(t).toStdString();
    return testServerRequired(t) ? runtime + " is set but " + test + "SERVER, " + test + "SERVER_DIR or " + test +
                                       "PASSWORD is not (run through scripts/test.sh)"
                                 : "no " + label(t) + " server (" + runtime + " names no runtime tarball)";
}

const char* serverTargetName(ServerTarget t)
{
    switch (t) {
    case ServerTarget::Firebird3: return "Firebird3";
    case ServerTarget::Firebird5: return "Firebird5";
    case ServerTarget::Firebird4: return "Firebird4";
    case ServerTarget::Firebird25: return "Firebird25";
    }
    return "";
}

bool serverHas(ServerTarget t, ServerFeature f)
{
    const FeatureRow& r = rowOf(f);
    switch (t) {
    case ServerTarget::Firebird3: return r.fb3;
    case ServerTarget::Firebird5: return r.fb5;
    case ServerTarget::Firebird4: return r.fb4;
    case ServerTarget::Firebird25: return r.fb25;
    }
    return false;
}

std::string serverLacks(ServerTarget t, ServerFeature f) { return label(t) + ": " + rowOf(f).lacking; }

std::vector<ServerTarget> serverTargetsWith(ServerFeature f)
{
    std::vector<ServerTarget> targets;
    // The result keeps this order: NewTypes gives Firebird5, then Firebird4. A new target has to
    // be added to this list as well as to the switches.
    for (ServerTarget t : {ServerTarget::Firebird3, ServerTarget::Firebird5, ServerTarget::Firebird4,
                           ServerTarget::Firebird25})
        if (serverHas(t, f)) targets.push_back(t);
    return targets;
}

QString serverDatabase(ServerTarget t, int dialect)
{
    if (!haveTestServer(t)) throw std::runtime_error(missingServerReason(t));
    QString dir = testServerDir(t);
    if (dir.endsWith('/')) dir.chop(1);
    // The program's name with a random id of 32 hex digits, so that calls and test programs
    // sharing the folder do not collide.
    const QString name = QStringLiteral("%1-%2.fdb")
                             .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                  QUuid::createUuid().toString(QUuid::Id128));
    const QString database = testServer(t) + ':' + dir + '/' + name;
    // The server creates the file, so the path is one on its side. Neither this function nor
    // TestDatabase deletes it afterwards.
    db::Connection::createDatabase(database, QStringLiteral("SYSDBA"), testServerPassword(t), QStringLiteral("UTF8"),
                                   dialect);
    return database;
}

}  // namespace quarvo::test
