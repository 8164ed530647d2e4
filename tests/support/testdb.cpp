#include "support/testdb.h"

#include "db/connection.h"
#include "db/dataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <stdexcept>

namespace quarvo::test {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

TempDatabase::TempDatabase() : TempDatabase(QStringLiteral("UTF8")) {}

TempDatabase::TempDatabase(const QString& charset) : dir_(QDir::tempPath() + "/quarvo-test-XXXXXX")
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot make a temporary folder: " + dir_.errorString().toStdString());
    path_ = dir_.filePath("test.fdb");
    db::Connection::createDatabase(path_, QStringLiteral("SYSDBA"), {}, charset);
}

void TempDatabase::exec(const QStringList& statements) const
{
    db::Connection conn;
    conn.setDatabase(path_);
    conn.setUser(QStringLiteral("SYSDBA"));
    conn.open();
    db::Query query(conn);
    for (const QString& sql : statements) {
        query.setSql(sql);
        query.execSql();
        conn.commit();
    }
}

void TempDatabase::exec(const QString& script) const { exec(splitScript(script)); }

template <class Read>
auto TempDatabase::firstValue(const QString& sql, Read read) const
{
    db::Connection conn;
    conn.setDatabase(path_);
    conn.setUser(QStringLiteral("SYSDBA"));
    conn.open();
    db::Query query(conn);
    query.setSql(sql);
    query.open();
    query.first();
    if (query.eof()) throw std::runtime_error("no row from: " + sql.toStdString());
    return read(query.field(0));
}

QString TempDatabase::scalar(const QString& sql) const
{
    return firstValue(sql, [](db::Field& f) { return f.asString(); });
}

QByteArray TempDatabase::bytes(const QString& sql) const
{
    return firstValue(sql, [](db::Field& f) { return f.asBytes(); });
}

RowLock::RowLock(const QString& database, const QString& statement) : c_(std::make_unique<db::Connection>())
{
    c_->setDatabase(database);
    c_->setUser(QStringLiteral("SYSDBA"));
    c_->open();
    db::Query q(*c_);
    q.setSql(statement);
    q.execSql();
}

RowLock::~RowLock() = default;

void RowLock::release() { c_->rollback(); }

QStringList TempDatabase::splitScript(const QString& script)
{
    QStringList statements;
    QStringList lines;
    auto flush = [&] {
        QString statement = lines.join('\n').trimmed();
        if (statement.endsWith(';')) statement.chop(1);
        if (!statement.trimmed().isEmpty()) statements << statement.trimmed();
        lines.clear();
    };
    for (const QString& line : script.split('\n')) {
        lines << line;
        if (line.trimmed().endsWith(';')) flush();
    }
    flush();
    return statements;
}

namespace {

bool isFb5(ServerTarget target) { return target == ServerTarget::Firebird5; }

}  // namespace

QString testServer(ServerTarget t) { return env(isFb5(t) ? "QUARVO_TEST_FB5_SERVER" : "QUARVO_TEST_SERVER"); }
QString testServerDir(ServerTarget t) { return env(isFb5(t) ? "QUARVO_TEST_FB5_SERVER_DIR" : "QUARVO_TEST_SERVER_DIR"); }
QString testServerPassword(ServerTarget t) { return env(isFb5(t) ? "QUARVO_TEST_FB5_PASSWORD" : "QUARVO_TEST_PASSWORD"); }

bool haveTestServer(ServerTarget t)
{
    return !testServer(t).isEmpty() && !testServerDir(t).isEmpty() && !testServerPassword(t).isEmpty();
}

bool testServerRequired(ServerTarget t)
{
    return isFb5(t) ? !env("QUARVO_FB5_RUNTIME").isEmpty() : env("QUARVO_REQUIRE_SERVER") == "1";
}

std::string missingServerReason(ServerTarget t)
{
    if (isFb5(t))
        return testServerRequired(t)
                   ? "QUARVO_FB5_RUNTIME is set but QUARVO_TEST_FB5_SERVER, QUARVO_TEST_FB5_SERVER_DIR or "
                     "QUARVO_TEST_FB5_PASSWORD is not (run through scripts/test.sh)"
                   : "no Firebird 5 server (QUARVO_FB5_RUNTIME names no runtime tarball)";
    return testServerRequired(t) ? "QUARVO_REQUIRE_SERVER=1 but QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR or "
                                   "QUARVO_TEST_PASSWORD is not set"
                                 : "no test server (run through scripts/test.sh)";
}

const char* serverTargetName(ServerTarget t) { return isFb5(t) ? "Firebird5" : "Firebird3"; }

QString serverDatabase(ServerTarget t)
{
    if (!haveTestServer(t)) throw std::runtime_error(missingServerReason(t));
    QString dir = testServerDir(t);
    if (dir.endsWith('/')) dir.chop(1);
    const QString name = QStringLiteral("%1-%2.fdb")
                             .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                  QUuid::createUuid().toString(QUuid::Id128));
    const QString database = testServer(t) + ':' + dir + '/' + name;
    db::Connection::createDatabase(database, QStringLiteral("SYSDBA"), testServerPassword(t));
    return database;
}

}  // namespace quarvo::test
