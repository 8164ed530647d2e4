// Faults that need a server: a row locked by another attachment (on the
// run's loopback server), and the server lost in the middle of a walk or a
// script replay (on a server of the test's own, which it stops and brings
// back). The window is driven as the operator drives it and the database is
// read back afterwards.

#include "support/windowfixture.h"
#include "history/history.h"
#include "support/faults.h"

#include <QFile>
#include <QGuiApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <QTest>

using namespace quarvo;
using namespace quarvo::test;

namespace {

const QString lockError = "Erro de sistema: Conflito de bloqueio*";

bool matches(const QString& box, const QString& pattern) {
    const qsizetype star = pattern.indexOf(u'*');
    if (star < 0) return box == pattern;
    return box.startsWith(pattern.left(star)) && box.contains(pattern.mid(star + 1));
}

void expectBoxes(const QStringList& shown, const QStringList& want) {
    bool same = shown.size() == want.size();
    for (qsizetype i = 0; same && i < shown.size(); ++i) same = matches(shown[i], want[i]);
    EXPECT_TRUE(same) << "shown:\n  " << shown.join("\n  ").toStdString() << "\nexpected:\n  "
                      << want.join("\n  ").toStdString();
}

std::string safeName(const char* name) {
    std::string n = name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// ---- a row locked by another attachment ---------------------------------------

// The lock is on row 3 of T. What each path leaves when it meets the lock and
// gives up: a statement fails whole, a walk stops at the row (the copy keeps
// the rows it committed before it), the script runner lists the line and goes on.
struct LockOutcome {
    QStringList boxes;
    QList<int> committed;
};

LockOutcome stoppedByLock(const QString& path) {
    if (path == "Cruzar Campo") return {{lockError}, {1, 2}};
    if (path == "Eliminar Registros Filtrados") return {{eliminar, certeza, lockError}, {}};
    if (path == "Empty na Tabela") return {{emptyNaTabela, certeza, lockError}, {}};
    if (path == "Empty todas tabelas") return {{emptyTodas, certeza, lockError}, {}};
    if (path == "text panel Confirma") return {{lockError, plain("Commit Executado")}, {}};
    // The row left in edit is posted again by the commit button, which waits
    // for the lock once more.
    if (path == "grid edit") return {{lockError, lockError}, {}};
    if (path == "grid delete") return {{excluir, lockError, plain("Commit Executado")}, {}};
    if (path == "script runner") return {{plain("Processo Concluido")}, {1, 2, 4, 5}};
    return {{lockError}, {}};
}

enum class Holder { KeepsPastTimeout, CommitsDuringWait, RollsBackDuringWait };

struct LockCase {
    int path;
    Holder holder;
};

std::vector<LockCase> lockCases() {
    std::vector<LockCase> cases;
    for (int p = 0; p < writePaths().size(); ++p)
        for (Holder h : {Holder::KeepsPastTimeout, Holder::CommitsDuringWait, Holder::RollsBackDuringWait})
            cases.push_back({p, h});
    return cases;
}

class LockConflict : public OnEachServerWith<LockCase> {
protected:
    void SetUp() override {
        REQUIRE_TEST_SERVER_OF(target());
        db = TestDatabase::onServer(serverDatabase(target()), testServerPassword(target()));
        db->exec(faultSchema());
        f = std::make_unique<FaultWindow>(*db);
        // Short enough for a test, long enough for the holder to end its
        // transaction while the window still waits.
        f->m().dtbSuporte.setLockTimeout(param().holder == Holder::KeepsPastTimeout ? 1 : 20);
        ASSERT_TRUE(f->connect()) << f->boxes().join('\n').toStdString();
        f->browse("T");
        ASSERT_TRUE(f->m().Table.active());
        f->boxes();
        f->answerEverything();
    }
    void TearDown() override { f.reset(); }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<FaultWindow> f;
};

TEST_P(LockConflict, ClearMessageOrGoesOnOnceReleased) {
    const WritePath& path = writePaths()[param().path];
    const Holder holder = param().holder;
    {
        LockHolder lock(*db, "UPDATE T SET N = N WHERE ID = 3");
        if (holder != Holder::KeepsPastTimeout) lock.releaseAfter(1500, holder == Holder::CommitsDuringWait);
        path.run(*f);
    }
    const QStringList shown = f->boxes();
    if (holder == Holder::RollsBackDuringWait ||
        (holder == Holder::CommitsDuringWait && restartsAfterCommittedLock(target()))) {
        // The lock went away unused, or the server ran the statement again
        // on the committed row: the path does all its work.
        const QStringList all = tableT(*db);
        EXPECT_EQ(all, expectedT(path, path.reaches)) << shown.join('\n').toStdString();
        EXPECT_EQ(tableU(*db), path.emptiesU ? QStringList{} : initialU());
        return;
    }
    // Kept past the timeout, or committed while the window waited (the row
    // changed under it): the operation gives up on that row with a message
    // that names the conflict.
    LockOutcome want = stoppedByLock(path.name);
    // The edited row stays in edit: once the holder has committed, the commit
    // button posts it again (only the column typed, over the holder's
    // change) and commits it.
    if (QString(path.name) == "grid edit" && holder == Holder::CommitsDuringWait)
        want = {{lockError, plain("Commit Executado")}, {3}};
    expectBoxes(shown, want.boxes);
    EXPECT_EQ(tableT(*db), expectedT(path, want.committed));
    EXPECT_EQ(tableU(*db), initialU());
}

std::string lockCaseName(const LockCase& c) {
    const char* holder[] = {"kept_past_timeout", "committed_during_wait", "rolled_back_during_wait"};
    return safeName(writePaths()[c.path].name) + "_" + holder[int(c.holder)];
}

INSTANTIATE_TEST_SUITE_P(EveryPath, LockConflict, onEachServer(::testing::ValuesIn(lockCases())),
                         onEachServerName<LockCase>(lockCaseName));

// ---- the server lost mid-run ---------------------------------------------------

class ServerLost : public OnEachServer {
protected:
    // One server of each kind for the suite: starting one makes its security database.
    static void TearDownTestSuite() {
        for (auto& s : servers) s.reset();
    }

    void SetUp() override {
        if (!serverHas(target(), ServerFeature::WritePaths)) GTEST_SKIP() << serverLacks(target(), ServerFeature::WritePaths);
        if (!PrivateServer::available(target())) {
            if (testServerRequired(target())) FAIL() << PrivateServer::unavailableReason(target());
            GTEST_SKIP() << PrivateServer::unavailableReason(target());
        }
        auto& own = servers[int(target())];
        if (!own) own = std::make_unique<PrivateServer>(target());
        server = own.get();
        if (!server->running()) server->resume();
        ASSERT_TRUE(server->running());
        db = TestDatabase::onServer(server->createDatabase(), server->password());
        db->exec(faultSchema());
        f = std::make_unique<FaultWindow>(*db);
        f->m().dtbSuporte.setLockTimeout(60);
        ASSERT_TRUE(f->connect()) << f->boxes().join('\n').toStdString();
        f->browse("T");
        ASSERT_TRUE(f->m().Table.active());
        f->boxes();
        f->answerEverything();
    }
    // The window goes before the server it was attached to.
    void TearDown() override { f.reset(); }

    // Runs the path while another attachment holds row 3, and stops the
    // server once the window has waited on that row for a moment.
    void loseServerDuring(const std::function<void()>& run) {
        auto lock = std::make_unique<LockHolder>(*db, "UPDATE T SET N = N WHERE ID = 3");
        WhenBlocked stopper(*db, f->attachmentId(), [this] { server->halt(); });
        run();
        EXPECT_TRUE(stopper.acted()) << "the run ended before the server was stopped";
        lock.reset();  // its attachment died with the server
    }

    // After the fault: the server comes back, "Desconectar" and "Conectar"
    // work, and the window browses again.
    void reconnectOnceBack(const std::function<void()>& whileDisconnected = {}) {
        server->resume();
        ASSERT_TRUE(server->running());
        for (int i = 0; i < 2 && f->m().btncon->text() != "Conectar"; ++i) f->w.click(f->m().btncon);
        const QStringList disconnecting = f->boxes();
        EXPECT_TRUE(disconnecting.isEmpty()) << "disconnecting a lost connection: "
                                             << disconnecting.join('\n').toStdString();
        ASSERT_EQ(f->m().btncon->text(), "Conectar");
        if (whileDisconnected) whileDisconnected();
        ASSERT_TRUE(f->connect()) << f->boxes().join('\n').toStdString();
        f->browse("T");
        EXPECT_TRUE(f->m().Table.active()) << f->boxes().join('\n').toStdString();
        EXPECT_EQ(f->gridRows().size(), 5);
    }

    static inline std::unique_ptr<PrivateServer> servers[4];
    PrivateServer* server = nullptr;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<FaultWindow> f;
};

// The copy commits row by row: rows 1 and 2 are stored when the server goes.
TEST_P(ServerLost, DuringAWalkTheCommittedRowsStay) {
    loseServerDuring([&] { writePath("Cruzar Campo").run(*f); });
    const QStringList shown = f->boxes();
    ASSERT_FALSE(shown.isEmpty()) << "the failure was not shown";
    for (const QString& box : shown) EXPECT_TRUE(box.startsWith("Erro de sistema: ")) << box.toStdString();
    reconnectOnceBack();
    EXPECT_EQ(tableT(*db), expectedT(writePath("Cruzar Campo"), {1, 2}));
}

// The renumbering commits once at the end: nothing of it is stored.
TEST_P(ServerLost, DuringARenumberingNothingIsStored) {
    loseServerDuring([&] { writePath("renumber").run(*f); });
    const QStringList shown = f->boxes();
    ASSERT_FALSE(shown.isEmpty()) << "the failure was not shown";
    reconnectOnceBack();
    EXPECT_EQ(tableT(*db), initialT());
}

// A row posted from the grid when the server goes: nothing is stored, the
// operator is told that the row's changes were not written, and the window
// can disconnect.
TEST_P(ServerLost, DuringAGridPostNothingIsStoredAndTheOperatorIsTold) {
    loseServerDuring([&] { writePath("grid edit").run(*f); });
    // Then the commit button finds the connection gone, as after any loss.
    const QStringList shown = f->boxes();
    ASSERT_EQ(shown.size(), 3) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("Erro de sistema: ") && shown[0].endsWith("não foram gravadas."))
        << shown[0].toStdString();
    EXPECT_EQ(shown.mid(1), (QStringList{refusedCommit(), plain("Commit Executado")}));
    reconnectOnceBack();
    EXPECT_EQ(tableT(*db), initialT());
}

// The history of a change the lost server never committed claims nothing:
// its entries say "não confirmada" once the window is connected again.
TEST_P(ServerLost, TheHistoryClaimsNothingThatWasNotStored) {
    for (const char* path : {"set value", "Eliminar Registros Filtrados", "renumber"}) {
        SCOPED_TRACE(path);
        loseServerDuring([&] { writePath(path).run(*f); });
        EXPECT_FALSE(f->boxes().isEmpty()) << "the failure was not shown";
        reconnectOnceBack([this] { f->m().Table.setFiltered(false); });
        EXPECT_EQ(tableT(*db), initialT());
    }
    const auto entries = f->m().historyKeeper.openedStore()->entries();
    EXPECT_EQ(entries.size(), 3u);
    for (const history::Entry& e : entries)
        EXPECT_EQ(e.state, history::State::NotApplied) << e.operation.toStdString();
}

// The replay commits every 500 lines: the first 500 are stored, nothing after.
TEST_P(ServerLost, DuringAScriptReplayTheCommittedLinesStay) {
    QTemporaryDir dir;
    const QString script = dir.filePath("replay.sql");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 600; ++i) file.write(QStringLiteral("INSERT INTO U VALUES (%1)\n").arg(100 + i).toUtf8());
    file.write("UPDATE T SET N = N + 1000 WHERE ID = 3\n");
    for (int i = 601; i <= 700; ++i) file.write(QStringLiteral("INSERT INTO U VALUES (%1)\n").arg(100 + i).toUtf8());
    file.close();
    f->m().edtEnd->setText(script);

    loseServerDuring([&] { f->w.click(f->m().Button3); });
    const QStringList shown = f->boxes();
    ASSERT_FALSE(shown.isEmpty()) << "the failure was not shown";
    for (const QString& box : shown) EXPECT_TRUE(box.startsWith("Erro de sistema: ")) << box.toStdString();
    EXPECT_FALSE(shown.contains(plain("Processo Concluido")));
    reconnectOnceBack();
    EXPECT_EQ(tableT(*db), initialT());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) || ' ' || MIN(ID) || ' ' || MAX(ID) FROM U WHERE ID > 100"), "500 101 600");
}

// A paste posts into the open transaction: nothing of it is stored. The row
// it stopped at stays in edit until Esc drops it.
TEST_P(ServerLost, DuringAPasteNothingIsStored) {
    loseServerDuring([&] {
        f->clickCell(0, 1);  // N
        QGuiApplication::clipboard()->setText("11\n12\n13\n14\n15\n");
        QTest::keyClick(f->m().DBDados, Qt::Key_V, Qt::ControlModifier);
    });
    const QStringList shown = f->boxes();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("Confirmação: Colar vai alterar 5 registros")) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith("Erro de sistema: ")) << shown[1].toStdString();
    QTest::keyClick(f->m().DBDados, Qt::Key_Escape);
    reconnectOnceBack();
    EXPECT_EQ(tableT(*db), initialT());
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLost, serverTargets(), serverTargetParamName);

}  // namespace
