// A walk's posts several rows to a round trip against one row per round
// trip, in one run: renumbering 200,000 rows (ops::renumber over the browsed
// table, as "Processar" runs it) through the loopback server, batched vs one
// row at a time (goal: at most 0.33 of its time), and embedded, where a walk
// keeps one execute per row, both ways for information.
//   bench_walkbatch [rows [rows-per-trip ...]]
// Rows per trip given after the count are each timed through the server too,
// to show where the time per row stops falling. The server cases need the
// loopback server's settings (scripts/fb-server.sh env) in the environment,
// and run on the Firebird 5 server too when its settings are there
// (scripts/fb5-server.sh env).

#include "servers.h"
#include "support/testdb.h"
#include "walktiming.h"

#include "common/formats.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "ops/walks.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace quarvo;

namespace {

int rowCount = 200000;
constexpr int runs = 2;

void fill(db::Connection& c) { bench::fillWalk(c, rowCount); }

// Best of `runs` each, the two sides alternating; a first run of each is not
// measured (it leaves the back versions every later run finds).
std::pair<double, double> compare(db::Connection& c) {
    bench::renumberOnce(c, rowCount, db::Batching::Always);
    bench::renumberOnce(c, rowCount, db::Batching::Never);
    double batched = 1e99, alone = 1e99;
    for (int r = 0; r < runs; ++r) {
        for (bool b : {r % 2 == 0, r % 2 != 0}) {
            double& best = b ? batched : alone;
            best = std::min(best, bench::renumberOnce(c, rowCount, b ? db::Batching::Always : db::Batching::Never));
        }
    }
    return {batched, alone};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    AjustaFormatos();
    if (argc > 1) rowCount = std::atoi(argv[1]);
    const char* rowsText = rowCount == 200000 ? "200000" : nullptr;

    {
        test::TestDatabase db;
        db::Connection c;
        c.setDatabase(db.path());
        std::printf("preparing %d rows (embedded)...\n", rowCount);
        std::fflush(stdout);
        fill(c);
        const auto [batched, alone] = compare(c);
        std::printf("renumber %d rows embedded: batched %.3f s / one row per execute %.3f s = %.2f "
                    "(for information: embedded walks keep one execute per row)\n",
                    rowCount, batched, alone, batched / alone);
        std::fflush(stdout);
    }

    for (const test::ServerTarget target : bench::benchServers()) {
        const char* where = bench::serverLabel(target);
        const QString database = test::serverDatabase(target);
        db::Connection c;
        c.setDatabase(database);
        c.setPassword(test::testServerPassword(target));
        std::printf("preparing %d rows on the %s...\n", rowCount, where);
        std::fflush(stdout);
        fill(c);
        for (int i = 2; i < argc; ++i) {
            const int trip = std::atoi(argv[i]);
            bench::renumberOnce(c, rowCount, db::Batching::Always, trip);
            double best = 1e99;
            for (int r = 0; r < runs; ++r)
                best = std::min(best, bench::renumberOnce(c, rowCount, db::Batching::Always, trip));
            std::printf("  %4d rows per round trip: %.3f s (%.0f rows/s)\n", trip, best, rowCount / best);
            std::fflush(stdout);
        }
        const auto [batched, alone] = compare(c);
        const double ratio = batched / alone;
        std::printf("renumber %d rows via %s: batched %.3f s / one row per round trip %.3f s\n", rowCount, where,
                    batched, alone);
        if (rowsText)
            std::printf("goal renumber %s rows via %s: %.2f (target <= 0.33) %s\n", rowsText, where, ratio,
                        ratio <= 0.33 ? "ok" : "OVER");
        else
            std::printf("renumber %d rows via %s: %.2f (the goal is measured at 200000 rows)\n", rowCount, where,
                        ratio);
        std::fflush(stdout);
    }
    return 0;
}
