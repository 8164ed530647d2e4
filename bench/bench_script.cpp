// The script runner of the SQL tab against Firebird's own isql, in one run:
// replaying a file of 100,000 distinct INSERT lines into a fresh database,
// through the real main window (offscreen, "Execute Script SQL") and through
// `isql-fb -q -i` on the same statements. Embedded for both, then, when the
// loopback server is configured (QUARVO_TEST_SERVER...), the server for both.
// Prints each side's best time and the ratio. The window commits every 500
// lines, as the runner must; a third side, isql-fb committing every 500 lines
// too, shows the cost of the statements alone with the same commits, and is
// the server goal's measure: isql-fb takes at least 4x as long through the
// server (each loopback server given: Firebird 3, and Firebird 5 when
// scripts/fb5-server.sh env is exported). Embedded, where the engine's own
// work per line is nearly all the time, the goal is against the floor: a bare
// IAttachment::execute loop over the same lines with the same commits, which
// ours takes at most 1.1x as long as; the isql ratio is for information.

#include "replaylines.h"
#include "servers.h"
#include "support/testdb.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "app/startup.h"
#include "db/fb.h"
#include "db/scriptlines.h"
#include "db/query.h"
#include "main/uFrmQuarvo.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace quarvo;
using Clock = std::chrono::steady_clock;

namespace {

int lineCount = 100000;  // a first argument sets another count
constexpr int runs = 2;

// The same statements for all: one a line for the window; ended by ';' for
// isql, committed at the end or also after every 500th.
void writeScripts(const QString& ours, const QString& theirs, const QString& theirsBatched) {
    QFile a(ours), b(theirs), c(theirsBatched);
    if (!a.open(QIODevice::WriteOnly) || !b.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly))
        qFatal("cannot write the scripts");
    for (int i = 1; i <= lineCount; ++i) {
        const QByteArray line = bench::insertLine(i);
        a.write(line + "\r\n");
        b.write(line + ";\n");
        c.write(line + (i % 500 == 0 ? ";\nCOMMIT;\n" : ";\n"));
    }
    b.write("COMMIT;\n");
    c.write("COMMIT;\n");
}

// Answers every box with OK and remembers what it said; anything but the
// closing message means the run did not do what it should.
class Answers final : public app::DialogProvider {
public:
    QStringList said;
    app::MsgButton message(const app::MessageRequest& r) override {
        said << r.text;
        return app::MsgButton::Ok;
    }
    std::optional<QString> fileDialog(const app::FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> password(const app::PasswordRequest&) override { return std::nullopt; }
};

// A fresh database of the kind being measured, with the table made.
struct Target {
    QString database;  // connection string
    QString password;  // empty for the embedded engine
};

QString scalar(const Target& t, const QString& sql) {
    db::Connection c;
    c.setDatabase(t.database);
    c.setPassword(t.password);
    c.open();
    db::Query q(c);
    q.setSql(sql);
    q.open();
    return q.field(0).asString();
}

void prepare(const Target& t) {
    db::Connection c;
    c.setDatabase(t.database);
    c.setPassword(t.password);
    c.open();
    db::Query q(c);
    q.setSql(bench::replayTable);
    q.execSql();
    c.commit();
}

void expectAllRows(const Target& t, const char* who) {
    const QString n = scalar(t, "SELECT COUNT(*) FROM BENCH");
    if (n != QString::number(lineCount)) {
        std::fprintf(stderr, "%s left %s rows instead of %d\n", who, qPrintable(n), lineCount);
        std::exit(1);
    }
}

double ourRun(const Target& t, const QString& script, Answers& answers) {
    app::createForms();
    TfrmQuarvo& m = *frmQuarvo;
    m.show();
    m.dtbSuporte.setPassword(t.password);
    m.edtAlias->setText(t.database);
    m.btncon->click();
    m.PageControl1->setCurrentWidget(m.TabSheet4);
    QApplication::processEvents();
    m.edtEnd->setText(script);
    answers.said.clear();

    const auto t0 = Clock::now();
    m.Button3->click();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    const bool clean = answers.said == QStringList{"Processo Concluido"} && m.memo->toPlainText().isEmpty();
    if (!clean) {
        std::fprintf(stderr, "the window's run was not clean: %s | errors: %s\n",
                     qPrintable(answers.said.join(" / ")), qPrintable(m.memo->toPlainText().left(500)));
        std::exit(1);
    }
    app::destroyForms();
    expectAllRows(t, "the window");
    return seconds;
}

double isqlRun(const Target& t, const QString& script) {
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ISC_USER");
    env.remove("ISC_PASSWORD");
    if (!t.password.isEmpty()) env.insert("ISC_PASSWORD", t.password);  // not on the command line
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);

    const auto t0 = Clock::now();
    isql.start("isql-fb", {"-q", "-bail", "-user", "SYSDBA", "-i", script, t.database});
    if (!isql.waitForFinished(-1) || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", isql.readAll().left(2000).constData());
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    expectAllRows(t, "isql-fb");
    return seconds;
}

// The floor: the same lines, each one IAttachment::execute on fbclient
// itself, a commit after every 500th, from the first line to the last commit.
double bareExecuteRun(const Target& t) {
    using namespace Firebird;
    std::vector<QByteArray> lines;
    lines.reserve(lineCount);
    for (int i = 1; i <= lineCount; ++i) lines.push_back(bench::insertLine(i));
    db::fb::Status st;
    db::fb::Ref<IProvider> prov(db::fb::master()->getDispatcher());
    db::fb::Ref<IXpbBuilder> dpb(db::fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    if (!t.password.isEmpty()) dpb->insertString(&st, isc_dpb_password, t.password.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    db::fb::Ref<IXpbBuilder> tpb(db::fb::util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
    tpb->insertTag(&st, isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
    tpb->insertTag(&st, isc_tpb_wait);
    double seconds = 0;
    try {
        db::fb::Ref<IAttachment> att(prov->attachDatabase(&st, t.database.toUtf8().constData(),
                                                          dpb->getBufferLength(&st), dpb->getBuffer(&st)));
        const auto t0 = Clock::now();
        ITransaction* tra = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
        for (int i = 0; i < lineCount; ++i) {
            att->execute(&st, tra, 0, lines[i].constData(), 3, nullptr, nullptr, nullptr, nullptr);
            if ((i + 1) % 500 == 0) {
                tra->commit(&st);
                tra = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
            }
        }
        tra->commit(&st);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        att->detach(&st);
        att.take();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the bare execute loop failed: %s\n", e.what());
        std::exit(1);
    }
    expectAllRows(t, "the bare execute loop");
    return seconds;
}

void report(const char* kind, const char* other, double ours, double theirs) {
    std::printf("%-9s window %6.2f s (%6.0f lines/s) vs %-26s %6.2f s (%6.0f lines/s): "
                "ratio %.2f, %s takes %.2fx as long (aim >= 2, at least 1) %s\n",
                kind, ours, lineCount / ours, other, theirs, lineCount / theirs, ours / theirs, "isql-fb",
                theirs / ours, theirs / ours >= 2.0 ? "ok" : (theirs / ours >= 1.0 ? "faster" : "SLOWER"));
    std::fflush(stdout);
}

// `server`: the goal is against isql-fb; embedded it is against the bare
// execute loop.
void compare(const char* kind, bool server, const std::function<Target()>& fresh, const QString& ours,
             const QString& theirs, const QString& theirsBatched, Answers& answers) {
    double best = 1e99, bestIsql = 1e99, bestBatched = 1e99, bestBare = 1e99;
    auto run = [&](double& bestOf, const std::function<double(const Target&)>& f) {
        const Target t = fresh();
        prepare(t);
        bestOf = std::min(bestOf, f(t));
    };
    double bestAlone = 1e99;
    for (int r = 0; r < runs; ++r) {
        run(best, [&](const Target& t) { return ourRun(t, ours, answers); });
        db::ScriptLines::setBatching(db::ScriptLines::Batching::Never);
        run(bestAlone, [&](const Target& t) { return ourRun(t, ours, answers); });
        db::ScriptLines::setBatching(db::ScriptLines::Batching::Auto);
        run(bestIsql, [&](const Target& t) { return isqlRun(t, theirs); });
        run(bestBatched, [&](const Target& t) { return isqlRun(t, theirsBatched); });
        if (!server) run(bestBare, bareExecuteRun);
    }
    std::printf("%-9s window, lines several to a round trip %6.2f s vs one round trip a line %6.2f s: %.2fx as fast\n",
                kind, best, bestAlone, bestAlone / best);
    report(kind, "isql-fb -i, one commit", best, bestIsql);
    report(kind, "isql-fb -i, commit per 500", best, bestBatched);
    if (server) {
        std::printf("goal replay %s: %.2f (target >= 4.0) %s\n", kind, bestBatched / best,
                    bestBatched / best >= 4.0 ? "ok" : "OVER");
    } else {
        std::printf("%-9s window %6.2f s vs bare IAttachment::execute loop, commit per 500 %6.2f s\n", kind, best,
                    bestBare);
        std::printf("goal replay %s vs bare execute loop: %.2f (target <= 1.10) %s   "
                    "[isql-fb, commit per 500, takes %.2fx as long: for information]\n",
                    kind, best / bestBare, best / bestBare <= 1.10 ? "ok" : "OVER", bestBatched / best);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc > 1) lineCount = std::max(1, QString::fromLocal8Bit(argv[1]).toInt());
    Answers answers;
    app::setDialogProvider(&answers);

    QTemporaryDir dir;
    const QString ours = dir.filePath("script.sql");
    const QString theirs = dir.filePath("script-isql.sql");
    const QString theirsBatched = dir.filePath("script-isql-500.sql");
    writeScripts(ours, theirs, theirsBatched);
    std::printf("%d INSERT lines, best of %d runs each, fresh database per run\n", lineCount, runs);

    std::vector<std::unique_ptr<test::TestDatabase>> files;
    compare("embedded", false, [&] {
        files.push_back(std::make_unique<test::TestDatabase>());
        return Target{files.back()->path(), {}};
    }, ours, theirs, theirsBatched, answers);

    for (const test::ServerTarget target : bench::benchServers()) {
        compare(bench::serverLabel(target), true,
                [target] { return Target{test::serverDatabase(target), test::testServerPassword(target)}; }, ours,
                theirs, theirsBatched, answers);
    }
    app::setDialogProvider(nullptr);
    return 0;
}
