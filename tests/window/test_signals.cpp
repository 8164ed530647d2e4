// SIGTERM, SIGINT and SIGHUP sent to the running program (the real start-up,
// offscreen, connected through the embedded engine with a change not yet
// committed): each ends it soon, as closing its window does. The settings
// file is written, the change is undone, and the exit status tells which
// signal it was.

#include "support/mainwindow.h"
#include "support/testdb.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

using quarvo::test::ConfigFileGuard;
using quarvo::test::TestDatabase;

namespace {

TEST(Signals, EachEndsTheProgramAsClosingTheWindowDoes) {
    const struct {
        int signo;
        bool connected;
    } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}, {SIGINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + (c.connected ? ", connected" : ", not connected"));
        const ConfigFileGuard config;  // the child lives in the same folder
        TestDatabase db;
        db.exec(QStringList{"CREATE TABLE T (V INTEGER)", "INSERT INTO T VALUES (1)"});

        QProcess program;
        program.setProgram(QStringLiteral(QUARVO_SIGNAL_CHILD));
        program.setArguments({c.connected ? db.path() : QString()});
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        ASSERT_TRUE(program.waitForStarted());
        QByteArray said;
        while (!said.contains('\n') && program.waitForReadyRead(60000)) said += program.readAllStandardOutput();
        ASSERT_EQ(said, "ready\n");

        QElapsedTimer elapsed;
        elapsed.start();
        ::kill(pid_t(program.processId()), c.signo);
        // A second or two on an idle machine; the margin is for a loaded one.
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        ASSERT_TRUE(ended) << "still running after the signal";
        EXPECT_LT(elapsed.elapsed(), 10000);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 128 + c.signo);
        EXPECT_EQ(ConfigFileGuard::read(), QByteArray("servidor-do-teste:\r\n"));
        EXPECT_EQ(db.scalar("SELECT V FROM T"), "1");
    }
}

}  // namespace
