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

QString testServer() { return env("QUARVO_TEST_SERVER"); }
QString testServerDir() { return env("QUARVO_TEST_SERVER_DIR"); }
QString testServerPassword() { return env("QUARVO_TEST_PASSWORD"); }

bool haveTestServer()
{
    return !testServer().isEmpty() && !testServerDir().isEmpty() && !testServerPassword().isEmpty();
}

bool testServerRequired() { return env("QUARVO_REQUIRE_SERVER") == "1"; }

QString serverDatabase()
{
    if (!haveTestServer()) throw std::runtime_error("no test server configured (QUARVO_TEST_SERVER)");
    QString dir = testServerDir();
    if (dir.endsWith('/')) dir.chop(1);
    const QString name = QStringLiteral("%1-%2.fdb")
                             .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                  QUuid::createUuid().toString(QUuid::Id128));
    const QString database = testServer() + ':' + dir + '/' + name;
    db::Connection::createDatabase(database, QStringLiteral("SYSDBA"), testServerPassword());
    return database;
}

}  // namespace quarvo::test
