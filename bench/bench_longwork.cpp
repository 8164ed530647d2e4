// Long work: what progress reporting and stopping cost, in one run.
//  - renumbering 200,000 rows through the window's runner (worker thread,
//    progress window) with the progress reported at every row vs the same
//    run with the operation's reports going nowhere: goal <= 1.02;
//  - "Cancelar" latency, from the click on the progress window's button to
//    the "Operação cancelada" box: a renumbering walk (goal <= 200 ms) and a
//    2,000,000-row UPDATE (goal <= 1 s), embedded and through the loopback
//    servers (when scripts/fb-server.sh env, and scripts/fb5-server.sh env
//    for Firebird 5, are exported). An UPDATE that ends before the click
//    lands is tried again on a table twice as large.
// Sizes are smaller unless QUARVO_BENCH_FULL=1.

#include "servers.h"
#include "support/testdb.h"

#include "app/dialogs.h"
#include "app/startup.h"
#include "common/formats.h"
#include "db/query.h"
#include "db/table.h"
#include "main/longwork.h"
#include "main/uFrmQuarvo.h"
#include "ops/walks.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace quarvo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The program's own progress window; "Cancelar" is clicked once the work has
// counted `atDone` rows, or once a statement has run in the server for
// `after` seconds (never, when both are negative), and the cancel box is
// timed. A count, not a time, so that the walk is stopped half-way whatever
// the machine's pace.
class Clicker final : public app::DialogProvider {
public:
    Clicker() : qt_((app::setDialogProvider(nullptr), &app::dialogs())) { app::setDialogProvider(this); }
    ~Clicker() override { app::setDialogProvider(nullptr); }

    double after = -1;
    qint64 atDone = -1;
    double latency = -1;

    app::MsgButton message(const app::MessageRequest& r) override {
        if (r.caption == QStringLiteral("Operação cancelada") && clicked_) {
            latency = seconds(clickedAt_);
            return app::MsgButton::Ok;
        }
        std::fprintf(stderr, "unexpected message \"%s\": %s\n", qPrintable(r.caption), qPrintable(r.text));
        std::exit(1);
    }
    std::optional<QString> fileDialog(const app::FileDialogRequest&) override { std::exit(1); }
    std::optional<QString> password(const app::PasswordRequest&) override { std::exit(1); }
    void workStarting(const app::ProgressRequest&, app::WorkMonitor&) override {
        started_ = Clock::now();
        clicked_ = false;
    }
    void progress(const app::ProgressRequest& r, app::WorkMonitor& work) override {
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const bool due = (atDone >= 0 && work.done() >= atDone) ||
                             (after >= 0 && work.statementRunning() && seconds(started_) >= after);
            if (!due) return;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != "frmProgresso" || !top->isVisible()) continue;
                poll.stop();
                clickedAt_ = Clock::now();
                clicked_ = true;
                top->findChild<QPushButton*>("btnCancelar")->click();
            }
        });
        poll.start();
        qt_->progress(r, work);
    }

private:
    app::DialogProvider* qt_;
    Clock::time_point started_, clickedAt_;
    bool clicked_ = false;
};

void run(db::Connection& c, const QString& sql) {
    db::Query q(c);
    q.setSql(sql);
    q.execSql();
    c.commit();
}

void fill(db::Connection& c, const QString& table, int rows) {
    run(c, QString("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER, V VARCHAR(10))").arg(table));
    run(c, QString("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                   " INSERT INTO %2 VALUES (:I, 0, MOD(:I, 1000)); I = I + 1; END END")
               .arg(rows)
               .arg(table));
}

void goal(const char* what, double value, double limit, const char* unit) {
    std::printf("goal %s: %.3f%s (target <= %.3f%s) %s\n", what, value, unit, limit, unit,
                value <= limit ? "ok" : "OVER");
    std::fflush(stdout);
}

// Doubles table BIG, through a connection of its own.
void doubleBig(const QString& database, const QString& password, int& rows) {
    db::Connection c;
    c.setDatabase(database);
    c.setPassword(password);
    run(c, QString("INSERT INTO BIG SELECT ID + %1, COD, V FROM BIG").arg(rows));
    rows *= 2;
}

// The window connected to `database`, with both cancel cases measured on it.
// An UPDATE that ends before "Cancelar" lands is undone and tried again on a
// table twice as large, so that the goal is always measured.
void cancelLatencies(TfrmQuarvo& w, Clicker& clicker, const char* where, const QString& database,
                     const QString& password, int walkRows, int& updateRows) {
    const bool full = qEnvironmentVariable("QUARVO_BENCH_FULL") == "1";
    auto browse = [&](const QString& table) {
        w.edtArquivo->setEditText(table);
        w.btnAbrirClick();
    };
    char name[160];
    double worst = 0;
    for (int r = 0; r < 3; ++r) {
        browse("WALK");
        w.chkRepress->setChecked(true);
        w.edtCampo->setText("COD");
        w.edtValor->setText("1");
        clicker.after = -1;
        clicker.atDone = walkRows / 2;
        clicker.latency = -1;
        w.btnProcessarClick();
        if (clicker.latency < 0) {
            std::fprintf(stderr, "the walk ended before it could be cancelled\n");
            std::exit(1);
        }
        worst = std::max(worst, clicker.latency);
    }
    std::snprintf(name, sizeof name, "cancel walk (renumbering %d rows, %s)", walkRows, where);
    goal(name, worst * 1000, 200, " ms");

    worst = 0;
    for (int r = 0; r < 2;) {
        w.chkRepress->setChecked(false);
        w.edtArquivo->setEditText("BIG");
        w.edtCampo->setText("V");
        w.edtValor->setText("x");
        clicker.atDone = -1;
        clicker.after = full ? 1.5 : 0.6;
        clicker.latency = -1;
        w.btnProcessarClick();
        if (clicker.latency < 0) {
            if (updateRows >= 64 * 1000 * 1000) {
                std::fprintf(stderr, "the UPDATE of %d rows ended before it could be cancelled\n", updateRows);
                std::exit(1);
            }
            w.dtbSuporte.rollback();
            doubleBig(database, password, updateRows);
            std::printf("(the UPDATE ended before \"Cancelar\" landed: BIG now has %d rows)\n", updateRows);
            std::fflush(stdout);
            continue;
        }
        worst = std::max(worst, clicker.latency);
        ++r;
    }
    std::snprintf(name, sizeof name, "cancel UPDATE of %d rows (%s)", updateRows, where);
    goal(name, worst * 1000, 1000, " ms");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Clicker clicker;
    AjustaFormatos();
    const bool full = qEnvironmentVariable("QUARVO_BENCH_FULL") == "1";
    const int walkRows = full ? 200000 : 100000;
    const int updateRows = full ? 2000000 : 200000;
    int bigRows = updateRows;

    test::TestDatabase db;
    {
        db::Connection c;
        c.setDatabase(db.path());
        std::printf("preparing tables...\n");
        std::fflush(stdout);
        fill(c, "WALK", walkRows);
        fill(c, "BIG", bigRows);
    }

    app::createForms();
    TfrmQuarvo& w = *frmQuarvo;
    w.show();
    w.edtAlias->setText(db.path());
    w.btnconClick();

    // Reporting on against off, both through the runner; each run is rolled
    // back, so every run renumbers the same rows.
    {
        w.edtArquivo->setEditText("WALK");
        w.btnAbrirClick();
        double on = 1e99, off = 1e99;
        ops::Progress silent;
        auto reportingOff = [&] {
            runLongWork(w, "Processar", [&](ops::Progress&) { ops::renumber(w.Table, "COD", "1", silent); });
        };
        auto reportingOn = [&] {
            runLongWork(w, "Processar", [&](ops::Progress& p) { ops::renumber(w.Table, "COD", "1", p); });
        };
        // A first run leaves the rows with the back versions that every later
        // run finds, so it is not measured; the order alternates.
        // The rows shown came from the transaction just undone: read again.
        auto undo = [&] {
            w.dtbSuporte.rollback();
            w.btnAbrirClick();
        };
        reportingOff();
        undo();
        for (int r = 0; r < 6; ++r) {
            for (bool reporting : {r % 2 == 0, r % 2 != 0}) {
                const auto t0 = Clock::now();
                reporting ? reportingOn() : reportingOff();
                double& best = reporting ? on : off;
                best = std::min(best, seconds(t0));
                undo();
            }
        }
        char name[120];
        std::snprintf(name, sizeof name, "progress reporting, renumbering %d rows (%.3f s / %.3f s)", walkRows, on, off);
        goal(name, on / off, 1.02, "");
    }

    cancelLatencies(w, clicker, "embedded", db.path(), {}, walkRows, bigRows);

    for (const test::ServerTarget target : bench::benchServers()) {
        const QString database = test::serverDatabase(target);
        const QString password = test::testServerPassword(target);
        bigRows = updateRows;
        {
            db::Connection c;
            c.setDatabase(database);
            c.setPassword(password);
            std::printf("preparing tables on the %s...\n", bench::serverLabel(target));
            std::fflush(stdout);
            fill(c, "WALK", walkRows);
            fill(c, "BIG", bigRows);
        }
        w.btnconClick();  // disconnects
        w.edtAlias->setText(database);
        w.dtbSuporte.setPassword(password);
        w.btnconClick();
        cancelLatencies(w, clicker, bench::serverLabel(target), database, password, walkRows, bigRows);
    }
    // The windows go while the application object and the databases are
    // still there: the main window's connection closes with them.
    app::destroyForms();
    return 0;
}
