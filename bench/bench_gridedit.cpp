// Editing in the grid against the bulk paths it stands beside, in one run,
// each case with its goal line:
//   paste-100k-server: pasting one column into 100,000 rows through the
//     loopback server (the copied text read, the rows posted several to a
//     round trip) and committing, against the same rows renumbered by the
//     batched walk and committed (goal: at most 1.3 of its time).
//   bench_gridedit [rows]
// The server cases need the loopback server's settings (scripts/fb-server.sh
// env) in the environment.

#include "support/testdb.h"
#include "walktiming.h"

#include "common/formats.h"
#include "common/tsv.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "ops/clipboard.h"
#include "ops/walks.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace quarvo;

namespace {

int rowCount = 100000;
constexpr int runs = 2;

double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void check(db::Connection& c, int64_t last) {
    db::Query q(c);
    q.setSql(QString("SELECT COUNT(*) FROM WALK WHERE COD = ID + %1").arg(last - rowCount + 1));
    q.open();
    const int64_t right = q.field(0).asLargeInt();
    q.close();
    if (right != rowCount) {
        std::fprintf(stderr, "only %lld of %d rows hold what was written\n", static_cast<long long>(right), rowCount);
        std::exit(1);
    }
}

std::unique_ptr<db::Table> openWalk(db::Connection& c) {
    auto t = std::make_unique<db::Table>(c);
    t->setTableName("WALK");
    t->setIndexFieldNames("ID");
    t->open();
    return t;
}

// Column COD numbered from `first`, as a spreadsheet copies one column, then
// pasted from the first row and committed.
double pasteOnce(db::Connection& c, int64_t first) {
    QString text;
    text.reserve(rowCount * 8);
    for (int64_t i = 0; i < rowCount; ++i) text += QString::number(first + i) + u'\n';
    const std::unique_ptr<db::Table> t = openWalk(c);
    ops::Progress silent;
    const double took = seconds([&] {
        const QList<QStringList> lines = tsvRows(text);
        const ops::PastePlan plan = ops::planBlock(lines, 0, t->fieldByName("COD").index(), t->fieldCount(), rowCount);
        ops::pasteRows(*t, plan, silent);
        c.commit();
    });
    t->close();
    check(c, first + rowCount - 1);
    return took;
}

double renumberOnce(db::Connection& c, int64_t first) {
    const std::unique_ptr<db::Table> t = openWalk(c);
    ops::Progress silent;
    const double took = seconds([&] {
        ops::renumber(*t, "COD", QString::number(first), silent);
        c.commit();
    });
    t->close();
    check(c, first + rowCount - 1);
    return took;
}

// Best of `runs` each, the two sides alternating, after one unmeasured run of
// each; every run writes values the rows did not hold.
std::pair<double, double> compare(const std::function<double(int64_t)>& ours,
                                  const std::function<double(int64_t)>& base) {
    int64_t first = 1;
    ours(first++);
    base(first++);
    double a = 1e99, b = 1e99;
    for (int r = 0; r < runs; ++r) {
        for (bool mine : {r % 2 == 0, r % 2 != 0}) {
            if (mine)
                a = std::min(a, ours(first++));
            else
                b = std::min(b, base(first++));
        }
    }
    return {a, b};
}

void goal(const char* name, double ratio, double target) {
    std::printf("goal %s: %.2f (target <= %.2f) %s\n", name, ratio, target, ratio <= target ? "ok" : "OVER");
    std::fflush(stdout);
}

// ---- the cases --------------------------------------------------------------

void pasteThroughServer() {
    if (!test::haveTestServer()) {
        std::printf("no loopback server (export scripts/fb-server.sh env): paste-100k-server skipped\n");
        return;
    }
    db::Connection c;
    c.setDatabase(test::serverDatabase());
    c.setPassword(test::testServerPassword());
    std::printf("preparing %d rows on the server...\n", rowCount);
    std::fflush(stdout);
    bench::fillWalk(c, rowCount);
    const auto [paste, walk] = compare([&](int64_t first) { return pasteOnce(c, first); },
                                       [&](int64_t first) { return renumberOnce(c, first); });
    std::printf("paste %d rows via server and commit: %.3f s / batched renumbering and commit %.3f s\n", rowCount,
                paste, walk);
    if (rowCount == 100000)
        goal("paste-100k-server", paste / walk, 1.3);
    else
        std::printf("paste %d rows via server: %.2f (the goal is measured at 100000 rows)\n", rowCount, paste / walk);
}

struct Case {
    const char* name;
    void (*run)();
};

const Case cases[] = {
    {"paste-100k-server", pasteThroughServer},
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    AjustaFormatos();
    if (argc > 1) rowCount = std::atoi(argv[1]);
    for (const Case& c : cases) {
        std::printf("-- %s\n", c.name);
        std::fflush(stdout);
        c.run();
    }
    return 0;
}
