// Editing in the grid against the bulk paths it stands beside, in one run,
// each case with its goal line:
//   paste-100k-server: pasting one column into 100,000 rows through the
//     loopback server (the copied text read, the rows posted several to a
//     round trip) and committing, against the same rows renumbered by the
//     batched walk and committed (goal: at most 1.3 of its time).
//   edits-10k-embedded: 10,000 single-cell edits, each typed into the grid's
//     model and posted as leaving the row posts it (UPDATE ... RETURNING of
//     the changed column), embedded, against a bare prepared UPDATE ...
//     WHERE key executed for each row (goal: at most 1.5 of its time).
//   open-first-screen: "Abrir Arquivo" on a 1,000,000-row table until the
//     first screen's cells are drawn (every role the view asks for), with the
//     table's model editable against the same model showing only, as the
//     grid did before it edited (goal: at most 1.05 of its time).
//   bench_gridedit [rows]
// The server cases need the loopback server's settings (scripts/fb-server.sh
// env) in the environment.

#include "support/testdb.h"
#include "walktiming.h"

#include "common/formats.h"
#include "common/tsv.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/table.h"
#include "ops/clipboard.h"
#include "ops/walks.h"
#include "db/fb.h"
#include "db/session.h"
#include "main/gridmodel.h"

#include <QCoreApplication>
#include <cstring>
#include <vector>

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

// ---- single edits, embedded --------------------------------------------------

constexpr int singleEdits = 10000;

// Every edited row holds what was written.
void checkEdits(db::Connection& c, int64_t first) {
    db::Query q(c);
    q.setSql(QString("SELECT COUNT(*) FROM WALK WHERE ID < %1 AND COD = ID + %2").arg(singleEdits).arg(first));
    q.open();
    const int64_t right = q.field(0).asLargeInt();
    q.close();
    if (right != singleEdits) {
        std::fprintf(stderr, "only %lld of %d edited rows hold what was written\n", static_cast<long long>(right),
                     singleEdits);
        std::exit(1);
    }
}

double gridEdits(db::Connection& c, int64_t first) {
    db::Table t(c);
    t.setTableName("WALK");
    t.setIndexFieldNames("ID");
    t.open();
    GridModel model(t);
    model.setEditableTable(&t);
    const int cod = t.fieldByName("COD").index();
    // The rows are read before the clock starts: the bare loop reads none.
    t.moveTo(singleEdits - 1);
    model.applyPendingChanges();
    const double took = seconds([&] {
        for (int i = 0; i < singleEdits; ++i) {
            model.writeCell(model.index(i, cod), QString::number(first + i));
            t.postReadingBack();
        }
    });
    t.close();
    c.commit();
    checkEdits(c, first);
    return took;
}

double bareUpdates(db::Connection& c, int64_t first) {
    db::detail::Session& s = c.session();
    db::fb::Status st;
    const QByteArray sql = "UPDATE WALK SET COD = ? WHERE ID = ?";
    const double took = seconds([&] {
        db::fb::Ref<db::fb::IStatement> stmt(s.att()->prepare(&st, s.tra(), unsigned(sql.size()), sql.constData(), 3, 0));
        db::fb::Ref<db::fb::IMessageMetadata> in(stmt->getInputMetadata(&st));
        std::vector<uint8_t> msg(in->getMessageLength(&st), 0);
        for (int i = 0; i < singleEdits; ++i) {
            const int32_t value = int32_t(first + i), id = i;
            std::memcpy(msg.data() + in->getOffset(&st, 0), &value, sizeof value);
            std::memcpy(msg.data() + in->getOffset(&st, 1), &id, sizeof id);
            stmt->execute(&st, s.tra(), in.get(), msg.data(), nullptr, nullptr);
        }
    });
    c.commit();
    checkEdits(c, first);
    return took;
}

void singleEditsEmbedded() {
    test::TestDatabase file;
    db::Connection c;
    c.setDatabase(file.path());
    bench::fillWalk(c, std::max(rowCount, singleEdits));
    const auto [ours, bare] = compare([&](int64_t first) { return gridEdits(c, first); },
                                      [&](int64_t first) { return bareUpdates(c, first); });
    std::printf("%d single-cell edits posted from the grid: %.3f s / bare prepared UPDATE %.3f s\n", singleEdits, ours,
                bare);
    goal("edits-10k-embedded", ours / bare, 1.5);
}

// ---- the first screen of a large table ----------------------------------------

constexpr int firstScreenRows = 40;

double firstScreen(db::Connection& c, bool editable) {
    return seconds([&] {
        db::Table t(c);
        t.setTableName("BIG");
        t.open();
        GridModel model(t);
        if (editable) model.setEditableTable(&t);
        model.fetchMore({});
        for (int r = 0; r < firstScreenRows && r < model.rowCount(); ++r)
            for (int col = 0; col < model.columnCount(); ++col)
                for (int role : {Qt::DisplayRole, Qt::TextAlignmentRole, Qt::BackgroundRole})
                    (void)model.data(model.index(r, col), role), (void)model.flags(model.index(r, col));
        t.close();
    });
}

void openFirstScreen() {
    test::TestDatabase file;
    db::Connection c;
    c.setDatabase(file.path());
    bench::runCommitted(c, "CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), VALOR NUMERIC(15,4), "
                           "DATA DATE, OBS VARCHAR(100))");
    bench::runCommitted(c, "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 1000000) DO BEGIN"
                           " INSERT INTO BIG VALUES (:I, 'nome ' || :I, :I / 7.0, DATE '2020-01-01' + MOD(:I, 900),"
                           " 'obs'); I = I + 1; END END");
    double a = 1e99, b = 1e99;
    firstScreen(c, true);
    firstScreen(c, false);
    for (int r = 0; r < 15; ++r) {
        a = std::min(a, firstScreen(c, true));
        b = std::min(b, firstScreen(c, false));
    }
    std::printf("first screen of 1,000,000 rows: editable %.4f s / showing only %.4f s\n", a, b);
    goal("open-first-screen", a / b, 1.05);
}

struct Case {
    const char* name;
    void (*run)();
};

const Case cases[] = {
    {"paste-100k-server", pasteThroughServer},
    {"edits-10k-embedded", singleEditsEmbedded},
    {"open-first-screen", openFirstScreen},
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
