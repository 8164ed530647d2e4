// Batching over a slow network, in one run: the loopback server reached
// through a relay in this process that holds every chunk of bytes it reads,
// in either direction, for 0.5 ms before passing it on. A request and its
// answer then take about 1 ms more, as over a real network; a chunk is
// whatever one read of the socket returns, so a round trip is delayed once
// each way however many packets it has.
//  - replaying N INSERT lines, a commit every 500 (the script runner of the
//    SQL tab): lines several to a round trip vs one round trip a line, and
//    `isql-fb -i` committing every 500 through the same relay;
//  - the same replay straight to the loopback server, for scale;
//  - renumbering N rows (the walk of "Processar"): rows several to a round
//    trip vs one round trip a row, through the relay and straight.
// Prints seconds, lines/s and the ratios; these are not goals. Needs the
// loopback server (scripts/fb-server.sh env), and runs on the Firebird 5 one
// too when its settings are given (scripts/fb5-server.sh env). Sizes are
// larger with QUARVO_BENCH_FULL=1. Each target says whether the wire was
// compressed (the client's WireCompression setting).

#include "replaylines.h"
#include "servers.h"
#include "support/testdb.h"
#include "walktiming.h"

#include "db/query.h"
#include "db/scriptlines.h"
#include "ops/script.h"
#include "ops/walks.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quarvo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// A TCP relay on 127.0.0.1 (a port the system picks) to the server's port on
// 127.0.0.1. Each connection gets one thread per direction, a delay line:
// a chunk read at time t is written on at t + delay, in order, so bytes that
// follow each other closely are not held longer than the delay.
class DelayRelay {
public:
    DelayRelay(uint16_t serverPort, std::chrono::microseconds delay) : serverPort_(serverPort), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("relay: cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~DelayRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
        acceptor_.join();
        ::close(listener_);
        std::lock_guard lock(mutex_);
        for (auto& link : links_) {
            {
                std::lock_guard l(link->mutex);
                if (link->open) {
                    ::shutdown(link->client, SHUT_RDWR);  // wakes both directions
                    ::shutdown(link->server, SHUT_RDWR);
                }
            }
            link->up.join();
            link->down.join();
        }
    }

    uint16_t port() const { return port_; }

private:
    struct Link {
        int client = -1, server = -1;
        std::thread up, down;
        std::mutex mutex;
        bool open = true;
        int running = 2;  // directions still pumping; the last one closes both sockets
    };

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    static void noDelay(int fd) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // no Nagle wait on top of ours
    }

    void acceptLoop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                std::fprintf(stderr, "relay: accept failed (errno %d)\n", errno);
                return;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = loopback(serverPort_);
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                std::fprintf(stderr, "relay: cannot reach the server on port %u\n", unsigned(serverPort_));
                if (server >= 0) ::close(server);
                ::close(client);
                continue;
            }
            noDelay(client);
            noDelay(server);
            std::lock_guard lock(mutex_);
            auto link = std::make_unique<Link>();
            link->client = client;
            link->server = server;
            Link* l = link.get();
            link->up = std::thread([this, l] { pump(*l, l->client, l->server); });
            link->down = std::thread([this, l] { pump(*l, l->server, l->client); });
            links_.push_back(std::move(link));
        }
    }

    // Reads `from` and writes to `to` what was read `delay_` earlier. At the
    // end of `from` the rest still goes out, then `to` is shut for writing.
    void pump(Link& link, int from, int to) {
        struct Chunk {
            Clock::time_point due;
            std::vector<char> bytes;
        };
        std::deque<Chunk> line;
        bool ended = false, broken = false;
        std::vector<char> buffer(1 << 16);
        while (!broken) {
            auto now = Clock::now();
            while (!line.empty() && line.front().due <= now) {
                const std::vector<char>& b = line.front().bytes;
                for (size_t sent = 0; sent < b.size() && !broken;) {
                    const ssize_t n = ::send(to, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
                    if (n > 0) sent += size_t(n);
                    else if (!(n < 0 && errno == EINTR)) broken = true;
                }
                line.pop_front();
                now = Clock::now();
            }
            if (broken || (ended && line.empty())) break;
            timespec wait{}, *timeout = nullptr;
            if (!line.empty()) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(line.front().due - now).count();
                wait.tv_sec = ns / 1000000000;
                wait.tv_nsec = ns % 1000000000;
                timeout = &wait;
            }
            pollfd p{from, short(ended ? 0 : POLLIN), 0};
            const int ready = ::ppoll(&p, 1, timeout, nullptr);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0 || ended) continue;
            const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                line.push_back({Clock::now() + delay_, std::vector<char>(buffer.begin(), buffer.begin() + n)});
            } else if (n == 0 || errno != EINTR) {
                ended = true;
            }
        }
        std::lock_guard lock(link.mutex);
        if (broken) ::shutdown(from, SHUT_RD);
        else ::shutdown(to, SHUT_WR);
        if (--link.running == 0) {
            ::close(link.client);
            ::close(link.server);
            link.open = false;
        }
    }

    uint16_t serverPort_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Link>> links_;
};

const bool full = qEnvironmentVariable("QUARVO_BENCH_FULL") == "1";
// The server whose cases are running.
test::ServerTarget target = test::ServerTarget::Firebird3;

// ---- script replay ---------------------------------------------------------

// The same statements for both: one a line for ours; ended by ';' with a
// COMMIT after every 500th for isql.
void writeScripts(int lines, const QString& ours, const QString& theirs) {
    QFile a(ours), b(theirs);
    if (!a.open(QIODevice::WriteOnly) || !b.open(QIODevice::WriteOnly)) fail("cannot write the scripts");
    for (int i = 1; i <= lines; ++i) {
        const QByteArray line = bench::insertLine(i);
        a.write(line + "\r\n");
        b.write(line + (i % 500 == 0 ? ";\nCOMMIT;\n" : ";\n"));
    }
    b.write("COMMIT;\n");
}

db::Connection* connect(db::Connection& c, const QString& database) {
    c.setDatabase(database);
    c.setPassword(test::testServerPassword(target));
    c.open();
    return &c;
}

void exec(const QString& database, const QString& sql) {
    db::Connection c;
    connect(c, database);
    db::Query q(c);
    q.setSql(sql);
    q.execSql();
    c.commit();
}

QString scalar(const QString& database, const QString& sql) {
    db::Connection c;
    connect(c, database);
    db::Query q(c);
    q.setSql(sql);
    q.open();
    return q.field(0).asString();
}

// A fresh database on the server with the table made: the connection
// string straight to the server and the one through the relay.
struct Target {
    QString direct, relayed;
};

Target freshTarget(uint16_t relayPort, const char* table) {
    const QString direct = test::serverDatabase(target);
    const QString path = direct.mid(test::testServer(target).size() + 1);
    Target t{direct, QStringLiteral("127.0.0.1/%1:%2").arg(relayPort).arg(path)};
    exec(direct, table);
    return t;
}

void expectRows(const QString& database, int rows, const char* who) {
    const QString n = scalar(database, "SELECT COUNT(*) FROM BENCH");
    if (n != QString::number(rows)) fail(QStringLiteral("%1 left %2 rows instead of %3").arg(who, n).arg(rows));
}

class Failures final : public ops::ScriptEvents {
public:
    QStringList lines;
    void failed(const QStringList& l) override { lines << l; }
};

double replay(const QString& database, const QString& script, int lines) {
    db::Connection c;
    connect(c, database);
    db::Query q(c);
    Failures failures;
    ops::Progress silent;
    const auto t0 = Clock::now();
    ops::runScript(q, script, failures, silent);
    const double s = seconds(t0);
    if (!failures.lines.isEmpty()) fail("the replay failed lines: " + failures.lines.first());
    expectRows(database, lines, "the replay");
    return s;
}

double isqlReplay(const QString& database, const QString& script, int lines) {
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ISC_USER");
    env.insert("ISC_PASSWORD", test::testServerPassword(target));  // not on the command line
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    const auto t0 = Clock::now();
    isql.start("isql-fb", {"-q", "-bail", "-user", "SYSDBA", "-i", script, database});
    if (!isql.waitForFinished(-1) || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        fail("isql-fb failed: " + QString::fromLocal8Bit(isql.readAll().left(2000)));
    const double s = seconds(t0);
    expectRows(database, lines, "isql-fb");
    return s;
}

void line(const char* what, double s, int count, const char* unit) {
    std::printf("  %-50s %8.2f s  %9.0f %s/s\n", what, s, count / s, unit);
    std::fflush(stdout);
}

void replayCases(uint16_t relayPort, const QString& folder) {
    const int lines = full ? 20000 : 4000;
    const QString ours = folder + "/script.sql", theirs = folder + "/script-isql.sql";
    writeScripts(lines, ours, theirs);
    const char* table = bench::replayTable;
    auto timed = [&](db::ScriptLines::Batching mode, bool relayed) {
        db::ScriptLines::setBatching(mode);
        const Target t = freshTarget(relayPort, table);
        const double s = replay(relayed ? t.relayed : t.direct, ours, lines);
        db::ScriptLines::setBatching(db::ScriptLines::Batching::Auto);
        return s;
    };
    std::printf("replay of %d INSERT lines, a commit every 500, fresh database each:\n", lines);
    const double directBatched = timed(db::ScriptLines::Batching::Auto, false);
    const double directAlone = timed(db::ScriptLines::Batching::Never, false);
    line("loopback, lines several to a round trip", directBatched, lines, "lines");
    line("loopback, one round trip a line", directAlone, lines, "lines");
    const double batched = timed(db::ScriptLines::Batching::Auto, true);
    const double alone = timed(db::ScriptLines::Batching::Never, true);
    const double isql = isqlReplay(freshTarget(relayPort, table).relayed, theirs, lines);
    line("+0.5 ms each way, lines several to a round trip", batched, lines, "lines");
    line("+0.5 ms each way, one round trip a line", alone, lines, "lines");
    line("+0.5 ms each way, isql-fb -i (commit per 500)", isql, lines, "lines");
    std::printf("delay replay (%s): one round trip a line takes %.1fx as long as batched (loopback %.1fx); "
                "isql-fb takes %.1fx as long\n",
                bench::serverLabel(target), alone / batched, directAlone / directBatched, isql / batched);
    std::printf("  the delay cost %.2f ms a line one at a time, %.3f ms a line batched\n",
                (alone - directAlone) * 1000 / lines, (batched - directBatched) * 1000 / lines);
    std::fflush(stdout);
}

// ---- a walk ----------------------------------------------------------------

// One renumbering of every row through its own connection, then undone.
double renumber(const QString& database, int rows, db::Batching mode) {
    db::Connection c;
    connect(c, database);
    return bench::renumberOnce(c, rows, mode);
}

void walkCases(uint16_t relayPort) {
    const int rows = full ? 20000 : 4000;
    const Target t = freshTarget(relayPort, "CREATE TABLE WALK (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER)");
    exec(t.direct, QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                                  "INSERT INTO WALK VALUES (:I, 0); I = I + 1; END END")
                       .arg(rows));
    std::printf("renumbering %d rows, undone after each run:\n", rows);
    renumber(t.direct, rows, db::Batching::Auto);  // leaves the back versions every later run finds
    const double directBatched = renumber(t.direct, rows, db::Batching::Auto);
    const double directAlone = renumber(t.direct, rows, db::Batching::Never);
    const double batched = renumber(t.relayed, rows, db::Batching::Auto);
    const double alone = renumber(t.relayed, rows, db::Batching::Never);
    line("loopback, rows several to a round trip", directBatched, rows, "rows");
    line("loopback, one round trip a row", directAlone, rows, "rows");
    line("+0.5 ms each way, rows several to a round trip", batched, rows, "rows");
    line("+0.5 ms each way, one round trip a row", alone, rows, "rows");
    std::printf("delay walk (%s): one round trip a row takes %.1fx as long as batched (loopback %.1fx)\n",
                bench::serverLabel(target), alone / batched,
                directAlone / directBatched);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (!test::haveTestServer()) {
        std::printf("no loopback server configured: set QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR and "
                    "QUARVO_TEST_PASSWORD from scripts/fb-server.sh env\n");
        return 1;
    }
    for (const test::ServerTarget t : bench::benchServers()) {
        target = t;
        const QString server = test::testServer(target);  // "localhost/3063"
        const uint16_t serverPort = uint16_t(server.mid(server.indexOf('/') + 1).toUInt());
        if (serverPort == 0) fail("cannot read the server's port from " + server);

        DelayRelay relay(serverPort, std::chrono::microseconds(500));
        std::printf("%s: relay on 127.0.0.1:%u to the server's port %u, each chunk held 0.5 ms each way\n",
                    bench::serverLabel(target), unsigned(relay.port()), unsigned(serverPort));
        QTemporaryDir folder;
        {
            const Target probe = freshTarget(relay.port(), "CREATE TABLE PROBE (ID INTEGER)");
            std::printf("  wire compressed: %s\n",
                        scalar(probe.relayed, "SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_COMPRESSED') "
                                              "FROM RDB$DATABASE") == "TRUE"
                            ? "yes"
                            : "no");
        }
        replayCases(relay.port(), folder.path());
        walkCases(relay.port());
    }
    return 0;
}
