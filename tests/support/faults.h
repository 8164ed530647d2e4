#pragma once
// Fault injection for the paths that change data: one schema whose triggers
// refuse a commit or a row on demand, the main window driven through each
// write path, a second attachment that holds a row lock, and a loopback
// server of the test's own that can be stopped mid-run and brought back.

#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"
#include "support/windowfixture.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace quarvo::db { class Connection; }

namespace quarvo::test {

// The questions the bulk tabs ask before they change data, as the boxes show them.
inline const QString eliminar = "Aviso: Deseja Eliminar estes Registros ? ? ?";
inline const QString emptyNaTabela = "Aviso: Deseja Executar Empty na Tabela ? ? ?";
inline const QString emptyTodas = "Aviso: Deseja Executar Empty em todas as Tabelas ? ? ?";
inline const QString certeza = "Aviso: Tem Certeza ? ? ?";
inline const QString excluir = "Aviso: Excluir registro?";
// A plain message box's text, after the caption the dialog layer puts first.
QString plain(const QString& text);

// T (five rows) and U (two rows), and the switches in FALHA that make the
// triggers refuse: a row 'LINHA' with an ID refuses any update or delete of
// that row of T; a row 'COMMIT' refuses the commit of every transaction that
// changed T or U (ON TRANSACTION COMMIT, so COMMIT RETAINING too).
QStringList faultSchema();
void armRowRefusal(const TestDatabase& db, int id);
void armCommitRefusal(const TestDatabase& db);

// The rows of T as committed, "ID|N|S|Z|X" in ID order, and the IDs of U.
QStringList tableT(const TestDatabase& db);
QStringList tableU(const TestDatabase& db);
// T as the fixture creates it.
QStringList initialT();
QStringList initialU();

// The window connected to a database with the fault schema, browsing T in ID order.
class FaultWindow : public TestWindow {
public:
    // The window at a fixed size, so that the grid shows the same rows each run.
    explicit FaultWindow(const TestDatabase& db);
    // Opens the table sorted by ID.
    void browse(const QString& table);
    // The rows the grid shows, "ID|N|S|Z"; and T's rows as the window's own
    // transaction reads them, the same way.
    QStringList gridRows() { return grid(4); }
    QStringList seenRows() { return TestWindow::seenRows(QStringLiteral("SELECT ID, N, S, Z FROM T ORDER BY ID")); }
};

// One path that changes data, driven through the window the way the
// operator would; every question is answered by answerEverything().
struct WritePath {
    const char* name;
    std::function<void(FaultWindow&)> run;
    // What the path does to a row of T when it succeeds ("ID|N|S|Z|X" in,
    // the row after it out; nullopt: deleted). Rows it does not reach stay.
    std::function<std::optional<QString>(const QString&)> change;
    // The IDs of T it reaches when it succeeds.
    QList<int> reaches;
    bool emptiesU = false;
};
const QList<WritePath>& writePaths();
const WritePath& writePath(const char* name);

// T as it is after the path changed exactly the rows given, starting from
// the fixture's rows or from the rows given.
QStringList expectedT(const WritePath& path, const QList<int>& applied, const QStringList& from = initialT());

// A second attachment that changes a row of T and keeps the change
// uncommitted, holding the row's lock until release().
class LockHolder {
public:
    LockHolder(const TestDatabase& db, const QString& statement);
    ~LockHolder();
    // Ends the holding transaction after the given delay, on a thread of its
    // own (so the window can be waiting meanwhile).
    void releaseAfter(int milliseconds, bool commit);
    void release(bool commit);

private:
    std::unique_ptr<db::Connection> conn_;
    std::thread releaser_;
};

// Waits on a thread of its own until the window's attachment has a statement
// running for at least the given time (it waits for a lock), then runs the
// action. Joined on destruction.
class WhenBlocked {
public:
    WhenBlocked(const TestDatabase& db, const QString& attachmentId, std::function<void()> action);
    ~WhenBlocked();
    bool acted() const { return acted_; }

private:
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> acted_{false};
};

// A loopback server of the test's own, through scripts/fb-server.sh (or
// scripts/runtime-server.sh for Firebird 5, 4 and 2.5) with a port and state folder apart
// from the run's shared server (that one is never disturbed): started fresh
// by the constructor, halted and resumed by the test, always stopped by the
// destructor (and by the fixture cleanup tests in tests/CMakeLists.txt
// should the program die).
class PrivateServer {
public:
    explicit PrivateServer(ServerTarget target = ServerTarget::Firebird3);
    ~PrivateServer();
    bool running() const { return running_; }
    QString address() const;  // "localhost/port"
    const QString& password() const { return password_; }
    // A fresh database through the server, in its data folder.
    QString createDatabase();
    void halt();    // the server process ends; the data stays
    void resume();  // the same server back, same data and password

    // Whether this machine can run it (Firebird 3 and 2.5: root or sudo
    // without a password; the others: a runtime in QUARVO_FB<V>_RUNTIME), and why not.
    static bool available(ServerTarget target = ServerTarget::Firebird3);
    static std::string unavailableReason(ServerTarget target);
    // The shared server's port + 1000, its state folder + "-faults".
    static QString port(ServerTarget target = ServerTarget::Firebird3);
    static QString stateDir(ServerTarget target = ServerTarget::Firebird3);

private:
    bool script(const QString& verb, QString* output = nullptr);
    ServerTarget target_;
    bool running_ = false;
    QString password_;
    QString dataDir_;
};

}  // namespace quarvo::test
