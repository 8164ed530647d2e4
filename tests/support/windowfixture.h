#pragma once
// The set-up the window tests share: a fresh database (a file of the embedded
// engine, or a database on the loopback server), the main window connected to
// it and browsing a table, and the reads a test checks afterwards: the boxes
// shown, what the window's own transaction sees, what is committed, what the
// grid shows.
//
//   TestDatabase  the database (support/testdb.h)
//   TestWindow    the program's windows on a TestDatabase, driven through their controls
//   WindowTest    a gtest fixture holding both (embedded unless asked for the server)

#include "support/mainwindow.h"
#include "support/scripteddialogs.h"
#include "support/testdb.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace quarvo { class TForm1; }
namespace quarvo::db { class Connection; }

namespace quarvo::test {

// Lets pending events (posted model signals, repaints) run.
void settle();

// The program's windows on a database, the main window shown maximised.
class TestWindow {
public:
    explicit TestWindow(const TestDatabase& db);
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    TfrmQuarvo& m() const { return w.main(); }
    AppWindows w;
    const TestDatabase& db;

    // Types the connection string (and sets the server's password) and
    // presses "Conectar"; true when connected.
    bool connect();
    // Types the name into the table-name box and presses "Abrir Arquivo"; true when open.
    bool browse(const QString& table);
    // Types the condition into the filter box and presses "Ativa".
    void filter(const QString& condition);
    // Types the columns into the order box and presses "Ordem dos Dados >>>".
    void sortBy(const QString& columns);

    // The message boxes shown since the last call, as "caption: text".
    QStringList boxes();
    // Every message box from now on is answered OK (or Yes where there is no OK).
    void answerEverything();

    // Runs a statement in the window's open transaction and leaves it there.
    void pending(const QString& statement);
    // Through the window's own connection, uncommitted work included: the
    // first column of the first row (empty without a row), and every row.
    QString seen(const QString& sql);
    QStringList seenRows(const QString& sql);
    // The CURRENT_CONNECTION of the window's attachment.
    QString attachmentId();

    // The rows the browsed table's grid shows, "a|b|c" as the cells show
    // them, of the first `columns` columns (0: all).
    QStringList grid(int columns = 0);
    // Clicks a cell of the grid, as the operator would.
    void clickCell(int row, int column);
    // Clicks a column title of the grid.
    void clickTitle(int column);

    // Presses "Empty todas tabelas" and, once its dialog shows, lets `act`
    // work it; fails the test when the dialog does not show or stays open.
    void emptyTables(const std::function<void(TForm1&)>& act);
    // The same, checking the tables named and pressing "Empty ".
    void emptyTables(const QStringList& tables);
    static std::function<void(TForm1&)> checkAndEmpty(const QStringList& tables);
};

// A test with a fresh database and the main window on it, shown; nothing is
// connected yet (see connect()). Config.txt is kept aside for the test.
class WindowTest : public ::testing::Test {
public:
    enum class Where { Embedded, Server };

protected:
    // On the server, a test is skipped (or fails, see REQUIRE_TEST_SERVER)
    // when the run has none.
    explicit WindowTest(Where where = Where::Embedded);
    void SetUp() override;

    // Runs the script (see TestDatabase::exec) and connects; fails when it cannot.
    void connect(const QString& script = {});
    // Opens the table; fails when it cannot.
    void browse(const QString& table);
    void filter(const QString& condition) { win.filter(condition); }
    void sortBy(const QString& columns) { win.sortBy(columns); }

    QStringList boxes() { return win.boxes(); }
    void pending(const QString& statement) { win.pending(statement); }
    QString seen(const QString& sql) { return win.seen(sql); }
    // The same read by another connection: committed work only.
    QString committed(const QString& sql) const { return db.scalar(sql); }
    // "ID=value ..." of every row in ID order, each value as the program
    // writes it as text ("null" for a null), committed work only.
    QString committedValues(const QString& table, const QString& column) const;

private:
    Where where_;
    ConfigFileGuard config_;
    std::unique_ptr<TestDatabase> database_;

protected:
    TestDatabase& db;  // outlives the window and its connection
    TestWindow win;
    AppWindows& w = win.w;
    TfrmQuarvo& m = win.m();
};

// A failure as the application-wide report shows it.
QString systemError(const QString& message);
// The commit helper's message after a refused commit.
QString refusedCommit();

}  // namespace quarvo::test
