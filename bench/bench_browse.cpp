// The table browser's grid, through the real main window (offscreen), in one
// run, as ratios:
//  - "Abrir Arquivo" on a 1,000,000-row table until the grid has painted its
//    first screen, against the same on a 1,000-row table (goal < 2);
//  - dragging the grid's scroll bar down until row 50,000 is on screen: how
//    many rows the table read for it;
//  - a walk over 200,000 rows (read only, and edit/post on every row) with the
//    grid bound to the table, including the grid catching up afterwards,
//    against the same walk on a table no grid shows (goal < 1.2).
// Embedded, then, when the loopback server is configured, over the server.

#include "support/testdb.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "app/startup.h"
#include "main/uFrmQuarvo.h"
#include "db/query.h"
#include "db/table.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <time.h>

using namespace quarvo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int bigRows = 1000000;
constexpr int smallRows = 1000;
constexpr int walkRows = 200000;
constexpr int scrollTarget = 50000;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The process's CPU time: the embedded engine works in this process, and
// unlike the wall clock it hardly moves when other programs load the machine.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Times {
    double wall = 1e99;
    double cpu = 1e99;
    void keepBest(const Times& t) {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

// No box may open: one means a step failed.
class NoDialogs final : public app::DialogProvider {
public:
    app::MsgButton message(const app::MessageRequest& r) override {
        std::fprintf(stderr, "unexpected message: %s | %s\n", qPrintable(r.caption), qPrintable(r.text));
        std::exit(1);
    }
    std::optional<QString> fileDialog(const app::FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> password(const app::PasswordRequest&) override { return std::nullopt; }
};

struct Target {
    QString database;
    QString password;
};

void fill(db::Connection& c, const QString& table, int rows) {
    db::Query q(c);
    q.setSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, NOME VARCHAR(40),"
                            " PRECO NUMERIC(15,4), DIA DATE, FOTO BLOB SUB_TYPE 0)")
                 .arg(table));
    q.execSql();
    c.commit();
    q.setSql(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                            " INSERT INTO %2 VALUES (:I, 0, 'nome ' || :I, :I * 1.5, DATEADD(MOD(:I, 3000) DAY TO"
                            " DATE '2000-01-01'), 'foto ' || :I); I = I + 1; END END")
                 .arg(rows)
                 .arg(table));
    q.execSql();
    c.commit();
}

void prepare(const Target& t) {
    db::Connection c;
    c.setDatabase(t.database);
    c.setPassword(t.password);
    c.open();
    fill(c, "GRANDE", bigRows);
    fill(c, "PEQUENA", smallRows);
    fill(c, "PASSEIO", walkRows);
}

void drain() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// "Abrir Arquivo" until the first screen is painted.
double firstScreen(TfrmQuarvo& m, const QString& table) {
    m.Table.close();
    drain();
    m.edtArquivo->setEditText(table);
    const auto t0 = Clock::now();
    m.btnAbrir->click();
    drain();
    m.DBDados->viewport()->repaint();
    const double s = since(t0);
    if (m.dtstable.rowCount() == 0) {
        std::fprintf(stderr, "%s: the grid shows no rows\n", qPrintable(table));
        std::exit(1);
    }
    return s;
}

// The operator drags the scroll bar to the bottom, again and again, until
// the row is on screen.
void scrollTo(TfrmQuarvo& m, int row) {
    QScrollBar* bar = m.DBDados->verticalScrollBar();
    while (m.dtstable.rowCount() <= row) {
        bar->setValue(bar->maximum());
        drain();
    }
    m.DBDados->scrollTo(m.dtstable.index(row, 0));
    drain();
}

// A walk as the bulk tabs do it; when `edit`, every row is changed and posted.
void walk(db::Table& t, bool edit) {
    for (t.first(); !t.eof(); t.next()) {
        if (edit) {
            t.edit();
            t.fieldByName("V").setAsInteger(t.fieldByName("ID").asInteger() + 1);
            t.post();
        } else if (t.fieldByName("V").asInteger() < 0) {
            std::exit(1);
        }
    }
}

Times timedWalk(TfrmQuarvo& m, db::Table& t, bool edit) {
    t.close();
    t.setTableName("PASSEIO");
    t.open();
    drain();
    const auto t0 = Clock::now();
    const double c0 = cpuSeconds();
    walk(t, edit);
    drain();  // the grid catches up here, when it shows the table
    const Times spent{since(t0), cpuSeconds() - c0};
    if (t.recNo() != walkRows - 1) {
        std::fprintf(stderr, "the walk ended on row %lld\n", static_cast<long long>(t.recNo()));
        std::exit(1);
    }
    if (&t == &m.Table && m.DBDados->currentIndex().row() != walkRows - 1) {
        std::fprintf(stderr, "the grid did not follow the walk\n");
        std::exit(1);
    }
    m.dtbSuporte.rollback();
    t.close();
    // The undone versions are cleaned up here, untimed, not by the next walk.
    m.sql.setSql("SELECT COUNT(*) FROM PASSEIO WHERE V >= 0");
    m.sql.open();
    m.sql.close();
    m.dtbSuporte.commit();
    return spent;
}

void run(const char* kind, const Target& target) {
    prepare(target);
    app::createForms();
    TfrmQuarvo& m = *frmQuarvo;
    m.showMaximized();
    m.dtbSuporte.setPassword(target.password);
    m.edtAlias->setText(target.database);
    m.btncon->click();
    drain();

    constexpr int runs = 5;
    double big = 1e99, small = 1e99;
    for (int r = 0; r < runs; ++r) {
        big = std::min(big, firstScreen(m, "GRANDE"));
        small = std::min(small, firstScreen(m, "PEQUENA"));
    }
    std::printf("%-8s first screen: %d rows %.4f s, %d rows %.4f s, ratio %.2f (goal < 2) %s\n", kind, bigRows,
                big, smallRows, small, big / small, big / small < 2 ? "ok" : "SLOW");

    firstScreen(m, "GRANDE");
    const auto t0 = Clock::now();
    scrollTo(m, scrollTarget);
    const double scrolled = since(t0);
    const long long fetched = m.Table.fetchedCount();
    std::printf("%-8s scroll to row %d: %.3f s, rows read %lld of %d (%lld beyond the row) %s\n", kind,
                scrollTarget, scrolled, fetched, bigRows, fetched - scrollTarget - 1,
                fetched < 2 * scrollTarget ? "ok" : "READS TOO MUCH");
    m.Table.close();

    for (bool edit : {false, true}) {
        db::Table bare(m.dtbSuporte);
        Times withGrid, without;
        // Best of several: the machine is shared, single walks vary by 30%.
        const int runs = edit ? 4 : 8;
        for (int r = 0; r < runs; ++r) {
            // Each side goes first every other time.
            if (r % 2 == 0) withGrid.keepBest(timedWalk(m, m.Table, edit));
            without.keepBest(timedWalk(m, bare, edit));
            if (r % 2 == 1) withGrid.keepBest(timedWalk(m, m.Table, edit));
        }
        const double ratio = withGrid.wall / without.wall;
        std::printf("%-8s walk of %d rows%s: grid bound %.3f s, no grid %.3f s, ratio %.3f (goal < 1.2) %s;"
                    " CPU %.3f s vs %.3f s, ratio %.3f\n",
                    kind, walkRows, edit ? " with edit/post" : "", withGrid.wall, without.wall, ratio,
                    ratio < 1.2 ? "ok" : "SLOW", withGrid.cpu, without.cpu, withGrid.cpu / without.cpu);
    }
    std::fflush(stdout);
    app::destroyForms();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NoDialogs dialogs;
    app::setDialogProvider(&dialogs);

    test::TestDatabase file;
    run("embedded", Target{file.path(), {}});
    if (test::haveTestServer()) {
        run("server", Target{test::serverDatabase(), test::testServerPassword()});
    } else {
        std::printf("(no loopback server configured: server case skipped; set QUARVO_TEST_SERVER, "
                    "QUARVO_TEST_SERVER_DIR and QUARVO_TEST_PASSWORD from scripts/fb-server.sh env)\n");
    }
    app::setDialogProvider(nullptr);
    return 0;
}
