// The history of changes against the same work without it, in one run, each
// case with its goal line:
//   set-value: "Grava Campo" setting a column on every row of a 1,000,000-row
//     table and committing, with its rows recorded against the plain UPDATE
//     (goal: at most 1.4 of its time), embedded and through each server;
//   empty: "Empty na Tabela" of 1,000,000 rows with history against the
//     plain DELETE (goal: at most 1.8), embedded and through the first server;
//   undo: undoing that set value and committing against the set value itself
//     (goal: at most 1.5), through each server;
//   memory: peak resident memory of the set value with history and its undo
//     on 1,000,000 rows against 100,000 rows (goal: at most 1.2), each in a
//     child process of its own so that no case inherits another's memory.
//
//   bench_history [rows [small]]      1000000 and 100000 by default
// The server cases need scripts/fb-server.sh env (and fb5-server.sh env for
// the second target) in the environment.

#include "peakmemory.h"
#include "servers.h"
#include "support/testdb.h"

#include "db/connection.h"
#include "db/query.h"
#include "db/rawrows.h"
#include "history/history.h"
#include "ops/history/entrytext.h"
#include "ops/history/keeper.h"
#include "ops/history/setrecording.h"
#include "ops/history/settle.h"
#include "ops/history/undo.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace quarvo;

namespace {

struct Target {
    QString label;
    QString database;
    QString password;
};

double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void goal(const QString& name, double ratio, double target) {
    std::printf("goal %s: %.2f (target <= %.2f) %s\n", qPrintable(name), ratio, target, ratio <= target ? "ok" : "OVER");
    std::fflush(stdout);
}

std::unique_ptr<db::Connection> connect(const Target& t) {
    auto c = std::make_unique<db::Connection>();
    c->setDatabase(t.database);
    c->setPassword(t.password);
    c->open();
    return c;
}

void run(db::Connection& c, const QString& sql) {
    db::Query q(c);
    q.setSql(sql);
    q.execSql();
    c.commit();
}

// Reads every row once (and collects the garbage of rows changed before).
void readAll(db::Connection& c) {
    db::RowStream rows(c, "SELECT COUNT(*) FROM T");
    db::RawRow r;
    while (rows.next(r)) {
    }
    c.commit();
}

void fill(db::Connection& c, int64_t rows) {
    run(c, QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                          "INSERT INTO T VALUES (:I, :I, 'linha ' || :I); I = I + 1; END END")
               .arg(rows));
}

void makeTable(const Target& t, int64_t rows) {
    auto c = connect(t);
    run(*c, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, S VARCHAR(30))");
    fill(*c, rows);
    // A first pass reads every row once, so no case pays for it alone.
    readAll(*c);
}

// The history keeps what the connection commits.
struct Keeper : db::TransactionListener {
    history::Store* store = nullptr;
    void transactionEnded(bool committed) override { store->transactionEnded(committed); }
};

struct Session {
    std::unique_ptr<db::Connection> conn;
    std::unique_ptr<history::Store> store;
    Keeper keeper;
    explicit Session(const Target& t) : conn(connect(t)) {
        store = std::make_unique<history::Store>(conn->database());
        keeper.store = store.get();
        conn->addTransactionListener(&keeper);
    }
    ~Session() { conn->removeTransactionListener(&keeper); }
    void setValue(int value, bool withHistory) {
        ops::Progress p;
        ops::HistoryScope j{store.get(), !withHistory};
        ops::recordedUpdate(*conn, j, "Grava Campo", "T", "V", QStringLiteral("V= '%1'").arg(value), std::nullopt, p);
        conn->commit();
    }
    void empty(bool withHistory) {
        ops::Progress p;
        ops::HistoryScope j{store.get(), !withHistory};
        ops::recordedDelete(*conn, j, "Empty na Tabela", "T", std::nullopt, p);
        conn->commit();
    }
    void undoNewest() {
        ops::Progress p;
        const auto out = ops::undoEntry(*conn, *store, store->entries().front().id, p);
        if (!out.conflicts.empty()) {
            std::fprintf(stderr, "undo met %zu conflicts\n", out.conflicts.size());
            std::exit(1);
        }
        ops::keepUndo(*conn, out);
        conn->commit();
    }
};

void setValueCase(const Target& t, int64_t rows) {
    Session s(t);
    int value = 1000;
    s.setValue(value++, true);  // unmeasured: every row read and written once
    s.setValue(value++, false);
    double with = 1e99, without = 1e99;
    for (int r = 0; r < 2; ++r) {
        for (bool history : {r % 2 == 0, r % 2 != 0}) {
            const double took = seconds([&] { s.setValue(value++, history); });
            (history ? with : without) = std::min(history ? with : without, took);
        }
    }
    std::printf("set-value %s, %lld rows: with history %.2f s, without %.2f s\n", qPrintable(t.label),
                static_cast<long long>(rows), with, without);
    goal(QStringLiteral("set value with history, %1").arg(t.label), with / without, 1.4);
}

void undoCase(const Target& t, int64_t rows) {
    Session s(t);
    int value = 5000;
    double set = 1e99, undo = 1e99;
    for (int r = 0; r < 2; ++r) {
        set = std::min(set, seconds([&] { s.setValue(value++, true); }));
        undo = std::min(undo, seconds([&] { s.undoNewest(); }));
    }
    std::printf("undo %s, %lld rows: undo %.2f s, set value %.2f s\n", qPrintable(t.label),
                static_cast<long long>(rows), undo, set);
    goal(QStringLiteral("undo of the set value, %1").arg(t.label), undo / set, 1.5);
}

void emptyCase(const Target& t, int64_t rows) {
    Session s(t);
    s.empty(false);  // the table's rows go in again before each measured run
    double with = 1e99, without = 1e99;
    for (int r = 0; r < 2; ++r) {
        for (bool history : {r % 2 == 0, r % 2 != 0}) {
            // The deleted rows' garbage is collected by the fill's own pass.
            fill(*s.conn, rows);
            readAll(*s.conn);
            const double took = seconds([&] { s.empty(history); });
            (history ? with : without) = std::min(history ? with : without, took);
        }
    }
    fill(*s.conn, rows);
    std::printf("empty %s, %lld rows: with history %.2f s, without %.2f s\n", qPrintable(t.label),
                static_cast<long long>(rows), with, without);
    goal(QStringLiteral("Empty na Tabela with history, %1").arg(t.label), with / without, 1.8);
}

// In a child: the set value with history and its undo, then the peak.
int child(const Target& t) {
    Session s(t);
    s.setValue(777, true);
    s.undoNewest();
    std::printf("%ld\n", bench::peakKiB());
    return 0;
}

long childPeak(const Target& t, int64_t rows, const QString& dataHome) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {"--child", t.database, t.password, QString::number(rows)});
    p.waitForFinished(-1);
    const long kib = QString::fromLatin1(p.readAllStandardOutput()).trimmed().split('\n').last().toLong();
    if (p.exitCode() != 0 || kib <= 0) {
        std::fprintf(stderr, "memory child failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return kib;
}

void memoryCase(const QString& label, const std::function<Target()>& fresh, int64_t rows, int64_t small,
                const QString& dataHome) {
    const Target big = fresh();
    makeTable(big, rows);
    const Target little = fresh();
    makeTable(little, small);
    const long a = childPeak(big, rows, dataHome);
    const long b = childPeak(little, small, dataHome);
    std::printf("memory %s: %ld KiB at %lld rows, %ld KiB at %lld rows\n", qPrintable(label), a,
                static_cast<long long>(rows), b, static_cast<long long>(small));
    goal(QStringLiteral("peak memory of set value and undo, %1").arg(label), double(a) / double(b), 1.2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "--child") return child({QString(), args[2], args[3]});

    const int64_t rows = args.size() > 1 ? args[1].toLongLong() : 1'000'000;
    const int64_t small = args.size() > 2 ? args[2].toLongLong() : 100'000;
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QTemporaryDir files;
    int serial = 0;

    auto embedded = [&] {
        const QString path = files.path() + QStringLiteral("/h%1.fdb").arg(++serial);
        db::Connection::createDatabase(path);
        return Target{"embedded", path, {}};
    };
    std::vector<std::function<Target()>> servers;
    for (test::ServerTarget s : bench::benchServers())
        servers.push_back([s] { return Target{bench::serverLabel(s), test::serverDatabase(s), test::testServerPassword(s)}; });

    std::printf("bench_history: %lld rows (memory against %lld)\n", static_cast<long long>(rows),
                static_cast<long long>(small));
    std::fflush(stdout);

    // QUARVO_BENCH_ONLY=empty runs only the embedded "Empty na Tabela" case (for a profiler).
    if (qEnvironmentVariable("QUARVO_BENCH_ONLY") == "empty") {
        const Target t = embedded();
        makeTable(t, rows);
        emptyCase(t, rows);
        return 0;
    }
    {
        const Target t = embedded();
        makeTable(t, rows);
        setValueCase(t, rows);
        emptyCase(t, rows);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        const Target t = servers[i]();
        makeTable(t, rows);
        setValueCase(t, rows);
        undoCase(t, rows);
        if (i == 0) emptyCase(t, rows);
    }
    memoryCase("embedded", embedded, rows, small, dataHome.path());
    if (!servers.empty()) memoryCase(servers[0]().label, servers[0], rows, small, dataHome.path());
    return 0;
}
