/*
 * Makes writes fail or block on demand and says what the tables should then hold. A test arms a
 * refusal by adding a row to FALHA, which the schema's triggers consult, runs one of the write
 * paths through the window, and compares tableT with what expectedT derives from the starting
 * rows. For waits and lost connections, LockHolder keeps a row locked from another attachment,
 * WhenBlocked acts once the window's statement hangs, and PrivateServer runs a server that can be
 * halted without touching the shared one.
 */
#include "support/faults.h"

#include "db/connection.h"
#include "db/query.h"
#include "dialogs/ufrmEmpty.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <stdexcept>
#include <unistd.h>

namespace quarvo::test {

QString plain(const QString& text) { return QGuiApplication::applicationDisplayName() + ": " + text; }

using app::MsgButton;

// ---- schema and switches ----------------------------------------------------

QStringList faultSchema() {
    // A row refusal fails the statement itself, at the row whose ID is listed. A commit refusal
    // takes two steps: an update or delete in T or U marks its transaction through the context
    // variable RECUSAR, and the commit trigger raises if it finds the mark. A transaction that
    // only inserts into FALHA is not marked, so arming the fault can itself be committed.
    QStringList s = {
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER, S VARCHAR(100), Z VARCHAR(20), "
        "X BLOB SUB_TYPE 0)",
        "CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY)",
        "CREATE TABLE FALHA (TIPO VARCHAR(10) NOT NULL, ID INTEGER)",
        "CREATE EXCEPTION E_FALHA 'recusado'",
        "CREATE TRIGGER T_LINHA FOR T ACTIVE BEFORE UPDATE OR DELETE AS BEGIN "
        "IF (EXISTS (SELECT 1 FROM FALHA WHERE TIPO = 'LINHA' AND ID = OLD.ID)) THEN "
        "EXCEPTION E_FALHA 'linha ' || OLD.ID || ' recusada'; END",
        "CREATE TRIGGER T_MARCA FOR T ACTIVE AFTER UPDATE OR DELETE AS DECLARE R INTEGER; BEGIN "
        "IF (EXISTS (SELECT 1 FROM FALHA WHERE TIPO = 'COMMIT')) THEN "
        "R = RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END",
        "CREATE TRIGGER U_MARCA FOR U ACTIVE AFTER UPDATE OR DELETE AS DECLARE R INTEGER; BEGIN "
        "IF (EXISTS (SELECT 1 FROM FALHA WHERE TIPO = 'COMMIT')) THEN "
        "R = RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END",
        // Cleared before refusing: a retaining rollback keeps the context.
        "CREATE TRIGGER RECUSA_COMMIT ACTIVE ON TRANSACTION COMMIT AS DECLARE R INTEGER; BEGIN "
        "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN BEGIN "
        "R = RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', NULL); "
        "EXCEPTION E_FALHA 'commit recusado'; END END",
    };
    // One arg fills every %1, so row 3 is (3, 3, 'v3', '3', 'texto 3'). initialT spells out the
    // same rows and has to change together with this line.
    for (int i = 1; i <= 5; ++i)
        s << QStringLiteral("INSERT INTO T VALUES (%1, %1, 'v%1', '%1', 'texto %1')").arg(i);
    s << "INSERT INTO U VALUES (1)" << "INSERT INTO U VALUES (2)";
    return s;
}

// Only T has the row trigger, so the ID is one of T's; rows of U cannot be refused this way.
void armRowRefusal(const TestDatabase& db, int id) {
    db.exec({QStringLiteral("INSERT INTO FALHA VALUES ('LINHA', %1)").arg(id)});
}

// The ID stays null because the marking triggers look at TIPO alone.
void armCommitRefusal(const TestDatabase& db) { db.exec({QStringLiteral("INSERT INTO FALHA VALUES ('COMMIT', NULL)")}); }

// The column order here fixes the indexes that setColumn uses: 0 is ID, 1 is N, 2 is S, 3 is Z and
// 4 is X.
QStringList tableT(const TestDatabase& db) { return db.rows("SELECT ID, N, S, Z, X FROM T ORDER BY ID"); }
QStringList tableU(const TestDatabase& db) { return db.rows("SELECT ID FROM U ORDER BY ID"); }

QStringList initialT() {
    QStringList t;
    for (int i = 1; i <= 5; ++i) t << QStringLiteral("%1|%1|v%1|%1|texto %1").arg(i);
    return t;
}

QStringList initialU() { return {"1", "2"}; }

// ---- the window -------------------------------------------------------------

FaultWindow::FaultWindow(const TestDatabase& database) : TestWindow(database) {
    // A maximized or full-screen state is left first, so that the fixed size below applies.
    m().setWindowState(Qt::WindowNoState);
    m().resize(1232, 643);
}

void FaultWindow::browse(const QString& table) {
    // Set before the table opens, so that grid row 2 is ID 3, as the paths that click a cell
    // expect. The values expected of renumber also hold only in ID order.
    sortBy(QStringLiteral("ID"));
    TestWindow::browse(table);
}

// ---- the write paths --------------------------------------------------------

namespace {

QStringList parts(const QString& row) { return row.split(u'|'); }

// Builds the expected change of one column. The value function receives the whole row as it was,
// so one column can be derived from another: copying N into S turns "3|3|v3|3|texto 3" into
// "3|3|3|3|texto 3". Rows are split at the bar, so test values must not contain one.
std::function<std::optional<QString>(const QString&)> setColumn(int column,
                                                                std::function<QString(const QStringList&)> value) {
    return [column, value](const QString& row) -> std::optional<QString> {
        QStringList p = parts(row);
        p[column] = value(p);
        return p.join(u'|');
    };
}

const QList<int> allRows = {1, 2, 3, 4, 5};

// The process id keeps test processes running side by side from overwriting each other's script,
// while repeated calls within one process name the same file.
QString scriptFile() { return QDir::temp().filePath(QStringLiteral("quarvo-faults-%1.sql").arg(getpid())); }

}  // namespace

// Each entry pairs the clicks that perform a write with the change it should make to a row (no
// value means the row is deleted) and the IDs it touches. The list is built on the first call and
// lives until the program ends, so references into it stay valid.
const QList<WritePath>& writePaths() {
    static const QList<WritePath> paths = {
        {"set value",
         [](FaultWindow& f) {
             f.m().chkRepress->setChecked(false);
             f.m().edtArquivo->setEditText("T");
             f.m().edtCampo->setText("S");
             f.m().edtValor->setText("novo");
             f.w.click(f.m().btnProcessar);
         },
         setColumn(2, [](const QStringList&) { return QStringLiteral("novo"); }), allRows},
        {"renumber",
         [](FaultWindow& f) {
             f.m().chkRepress->setChecked(true);
             f.m().edtCampo->setText("N");
             // Numbering starts at 100, so ID 1 gets 100 and ID 5 gets 104, which the expected
             // change writes as 99 + ID.
             f.m().edtValor->setText("100");
             f.w.click(f.m().btnProcessar);
             // Set value and renumber share one button and this box picks between them, so it is
             // cleared again for a path run later in the same window.
             f.m().chkRepress->setChecked(false);
         },
         setColumn(1, [](const QStringList& p) { return QString::number(99 + p[0].toInt()); }), allRows},
        {"Str Zeros",
         [](FaultWindow& f) {
             f.m().edtCampo->setText("Z");
             // Width 4 turns '3' into '0003'. The expected change simply puts three zeros in
             // front, which is right only while the starting values of Z have one character.
             f.m().edtZeros->setText("4");
             f.w.click(f.m().Button5);
         },
         setColumn(3, [](const QStringList& p) { return QStringLiteral("000") + p[3]; }), allRows},
        {"Cruzar Campo",
         [](FaultWindow& f) {
             f.m().rbdInteger->setChecked(true);
             f.m().rbpString->setChecked(true);
             f.m().edtdoCampo->setText("N");
             f.m().pCampo->setText("S");
             f.w.click(f.m().SpeedButton4);
         },
         setColumn(2, [](const QStringList& p) { return p[1]; }), allRows},
        {"arithmetic",
         [](FaultWindow& f) {
             f.m().edtArquivo->setEditText("T");
             f.m().Edit1->setText("N");
             // Adding makes a repeated run visible: N of row 3 is 1003 after one run and 2003
             // after two, where setting a fixed value would look the same both times.
             f.m().Edit2->setText("1000");
             f.m().opMais->setChecked(true);
             f.w.click(f.m().SpeedButton5);
         },
         setColumn(1, [](const QStringList& p) { return QString::number(p[1].toInt() + 1000); }), allRows},
        {"Eliminar Registros Filtrados",
         [](FaultWindow& f) {
             // ID 1 is left outside the filter, so a delete that ignored the filter would show up
             // as a missing row.
             f.m().edtFiltro->setText("ID >= 2");
             f.w.click(f.m().btnAtiva);
             f.w.click(f.m().SpeedButton1);
         },
         [](const QString&) -> std::optional<QString> { return std::nullopt; }, {2, 3, 4, 5}},
        {"Empty na Tabela", [](FaultWindow& f) { f.w.click(f.m().SpeedButton7); },
         [](const QString&) -> std::optional<QString> { return std::nullopt; }, allRows},
        {"Empty todas tabelas", [](FaultWindow& f) { f.emptyTables({"T", "U"}); },
         [](const QString&) -> std::optional<QString> { return std::nullopt; }, allRows, true},
        // The panel's "Confirma" posts into the open transaction; the commit
        // button then makes it durable.
        {"text panel Confirma",
         [](FaultWindow& f) {
             f.clickCell(2, 4);  // ID 3, X
             if (f.m().pnlMemo->isHidden()) ADD_FAILURE() << "the text panel did not open";
             f.m().memo->setPlainText("novo texto");
             f.w.click(f.m().btnConfMemo);
             f.w.click(f.m().SpeedButton9);
         },
         setColumn(4, [](const QStringList&) { return QStringLiteral("novo texto"); }), {3}},
        // The grid: a cell typed into and the row left (posted into the open
        // transaction), then the commit button.
        {"grid edit",
         [](FaultWindow& f) {
             f.clickCell(2, 2);  // ID 3, S
             // The first key goes to the grid to open the cell's editor and also supplies the "n";
             // the rest is typed into whichever widget has the focus by then, giving "novo".
             QTest::keyClick(f.m().DBDados, Qt::Key_N);
             if (QWidget* editor = QApplication::focusWidget(); editor && editor != f.m().DBDados) {
                 QTest::keyClicks(editor, "ovo");
                 QTest::keyClick(editor, Qt::Key_Return);
             } else {
                 ADD_FAILURE() << "no editor opened";
             }
             QTest::keyClick(f.m().DBDados, Qt::Key_Down);
             settle();
             f.w.click(f.m().SpeedButton9);
         },
         setColumn(2, [](const QStringList&) { return QStringLiteral("novo"); }), {3}},
        {"grid delete",
         [](FaultWindow& f) {
             f.clickCell(2, 1);  // ID 3
             QTest::keyClick(f.m().DBDados, Qt::Key_Delete, Qt::ControlModifier);
             settle();
             f.w.click(f.m().SpeedButton9);
         },
         [](const QString&) -> std::optional<QString> { return std::nullopt; }, {3}},
        {"Execute Comando SQL",
         [](FaultWindow& f) {
             f.m().memoscript->setPlainText("UPDATE T SET N = N + 1000");
             f.w.click(f.m().Button2);
         },
         setColumn(1, [](const QStringList& p) { return QString::number(p[1].toInt() + 1000); }), allRows},
        {"script runner",
         [](FaultWindow& f) {
             QFile file(scriptFile());
             if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) ADD_FAILURE() << "cannot write the script";
             // One statement per row, so a refusal at ID 3 hits the third statement, with two
             // ahead of it in the file, unlike the single UPDATE of the path above.
             for (int i = 1; i <= 5; ++i) file.write(QStringLiteral("UPDATE T SET N = N + 1000 WHERE ID = %1\n").arg(i).toUtf8());
             file.close();
             f.m().edtEnd->setText(scriptFile());
             f.w.click(f.m().Button3);
             // The file goes as soon as the click returns, so the runner must have finished
             // reading it by then.
             QFile::remove(scriptFile());
         },
         setColumn(1, [](const QStringList& p) { return QString::number(p[1].toInt() + 1000); }), allRows},
    };
    return paths;
}

const WritePath& writePath(const char* name) {
    // Names are compared as text, not as pointers. An unknown name throws, so a misspelt one
    // cannot pass as a path that did nothing.
    for (const WritePath& p : writePaths())
        if (QString::fromLatin1(p.name) == QString::fromLatin1(name)) return p;
    throw std::runtime_error(std::string("no write path ") + name);
}

// Computes the rows a path should leave when it reached only the IDs in applied; the others are
// copied unchanged. For "grid delete" with {3} and the initial rows, IDs 1, 2, 4 and 5 remain. An
// empty list describes a write that was undone completely.
QStringList expectedT(const WritePath& path, const QList<int>& applied, const QStringList& from) {
    QStringList out;
    for (const QString& row : from) {
        if (!applied.contains(parts(row)[0].toInt())) {
            out << row;
            continue;
        }
        if (auto changed = path.change(row)) out << *changed;
    }
    return out;
}

// ---- a lock held by another attachment --------------------------------------

LockHolder::LockHolder(const TestDatabase& db, const QString& statement) : conn_(db.connect()) {
    // The statement is left uncommitted on purpose: its row locks last until this connection's
    // transaction ends.
    db::Query q(*conn_);
    q.setSql(statement);
    q.execSql();
}

LockHolder::~LockHolder() {
    // The join comes first because the thread uses conn_, and because destroying a thread that is
    // still joinable would end the process.
    if (releaser_.joinable()) releaser_.join();
    try {
        // Covers a test that never released the lock. Errors are swallowed, since an exception
        // must not leave a destructor.
        if (conn_ && conn_->connected()) conn_->rollback();
    } catch (...) {
    }
}

void LockHolder::release(bool commit) {
    commit ? conn_->commit() : conn_->rollback();
}

void LockHolder::releaseAfter(int milliseconds, bool commit) {
    // Returns at once, so the caller can go on to run into the lock. Use it once per holder:
    // assigning over a joinable thread ends the process. Until the thread is done, the connection
    // belongs to it.
    releaser_ = std::thread([this, milliseconds, commit] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        try {
            release(commit);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the lock holder could not end its transaction: " << e.what();
        }
    });
}

// ---- acting while the window waits ------------------------------------------

WhenBlocked::WhenBlocked(const TestDatabase& db, const QString& attachmentId, std::function<void()> action) {
    // The database is captured by reference and must outlive this object. The action runs on this
    // thread, not on the one driving the window.
    watcher_ = std::thread([this, &db, attachmentId, action] {
        try {
            auto c = db.connect();
            db::Query q(*c);
            // A statement of the window's attachment that stays running.
            q.setSql(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = %1 "
                                    "AND MON$STATE = 1")
                         .arg(attachmentId));
            // Three busy polls in a row, about 100 ms apart, count as blocked, so short statements
            // are not mistaken for a wait: busy, busy, idle, busy counts 1, 2, 0, 1.
            int seen = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                q.open();
                const bool running = q.field(0).asInteger() > 0;
                q.close();
                c->commit();  // a fresh monitoring snapshot each time
                seen = running ? seen + 1 : 0;
                if (seen >= 3) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            c->close();
            // Being stopped or running out of time ends the watch without the action, and acted_
            // is not set.
            if (stop_ || seen < 3) return;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "watching the window's attachment failed: " << e.what();
            return;
        }
        // Set before the call, so it tells that the action was started, not that it has finished.
        acted_ = true;
        action();
    });
}

WhenBlocked::~WhenBlocked() {
    // Raised before the join, so a watch that is still polling ends at its next check instead of
    // running to the 60-second deadline.
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
}

// ---- a server of the test's own ---------------------------------------------

namespace {

// The runtime's version as scripts/runtime-server.sh names it ("5", "4",
// "25"); empty for Firebird 3, which scripts/fb-server.sh runs.
QString runtimeVersion(ServerTarget target) {
    // The empty string for Firebird 3 doubles as a test elsewhere: it selects the script, the
    // variable names and the folder suffix.
    switch (target) {
    case ServerTarget::Firebird3: return {};
    case ServerTarget::Firebird5: return QStringLiteral("5");
    case ServerTarget::Firebird4: return QStringLiteral("4");
    case ServerTarget::Firebird25: return QStringLiteral("25");
    }
    return {};
}

// The scripts' offset of each version's port from Firebird 3's.
int portOffset(ServerTarget target) {
    switch (target) {
    case ServerTarget::Firebird3: return 0;
    case ServerTarget::Firebird5: return 2;
    case ServerTarget::Firebird4: return 4;
    case ServerTarget::Firebird25: return 6;
    }
    return 0;
}

int envNumber(const QString& name, int otherwise) {
    bool ok = false;
    const int n = qEnvironmentVariable(name.toUtf8().constData()).toInt(&ok);
    // An unset variable and one that is not a number both give the fallback.
    return ok ? n : otherwise;
}

// "QUARVO_FB_" for Firebird 3, "QUARVO_FB5_" and so on for the others.
QString variablePrefix(ServerTarget target) { return QStringLiteral("QUARVO_FB%1_").arg(runtimeVersion(target)); }

}  // namespace

// The shared servers' settings as scripts/fb-server.sh and runtime-server.sh
// default them (beside Firebird 3: its port + 2, 4 or 6, its folder + "-fb<V>").
QString PrivateServer::port(ServerTarget target) {
    // With no variables set, Firebird 5 shares 3063 + 2 = 3065 and its private server gets 4065.
    // Moving Firebird 3's port moves the other defaults with it, while a version's own variable
    // replaces its default.
    const int fb3 = envNumber(QStringLiteral("QUARVO_FB_PORT"), 3063);
    const int shared =
        runtimeVersion(target).isEmpty() ? fb3 : envNumber(variablePrefix(target) + "PORT", fb3 + portOffset(target));
    return QString::number(shared + 1000);
}

QString PrivateServer::stateDir(ServerTarget target) {
    QString dir = qEnvironmentVariable("QUARVO_FB_STATE_DIR");
    if (dir.isEmpty()) dir = QStringLiteral("/tmp/quarvo-fbserver");
    if (const QString v = runtimeVersion(target); !v.isEmpty()) {
        dir += QStringLiteral("-fb") + v;
        const QString own = qEnvironmentVariable((variablePrefix(target) + "STATE_DIR").toUtf8().constData());
        // A version's own folder replaces the derived one entirely, but the suffix below is still
        // added, which keeps the private server's files apart from the shared server's. By default
        // Firebird 2.5 ends up in /tmp/quarvo-fbserver-fb25-faults.
        if (!own.isEmpty()) dir = own;
    }
    return dir + QStringLiteral("-faults");
}

bool PrivateServer::available(ServerTarget target) {
    if (qEnvironmentVariable("QUARVO_SOURCE_DIR").isEmpty()) return false;
    if (!runtimeVersion(target).isEmpty() && !testServerRequired(target)) return false;
    // Firebird 3's server, and 2.5's, run as the firebird user: root or sudo.
    if (target != ServerTarget::Firebird3 && target != ServerTarget::Firebird25) return true;
    if (geteuid() == 0) return true;
    // With -n, sudo fails instead of asking for a password, so the check cannot hang; a missing
    // sudo also gives a nonzero result.
    return QProcess::execute(QStringLiteral("sudo"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
}

// Meant for use after available has returned false. It does not find out which need was unmet, so
// the text names them together.
std::string PrivateServer::unavailableReason(ServerTarget target) {
    if (!runtimeVersion(target).isEmpty() && !testServerRequired(target)) return missingServerReason(target);
    return target == ServerTarget::Firebird3 || target == ServerTarget::Firebird25
               ? "a private server of this version needs root (or sudo) and QUARVO_SOURCE_DIR"
               : "a private server needs QUARVO_SOURCE_DIR";
}

bool PrivateServer::script(const QString& verb, QString* output) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString version = runtimeVersion(target_);
    const QString name = version.isEmpty() ? QStringLiteral("fb-server.sh") : QStringLiteral("runtime-server.sh");
    // The scripts are the shared servers' own; these two variables point them at the private one.
    // They are set for the child process only, so port and stateDir keep computing from the shared
    // settings and the 1000 is not added again on the next call.
    env.insert(variablePrefix(target_) + "PORT", port(target_));
    env.insert(variablePrefix(target_) + "STATE_DIR", stateDir(target_));
    p.setProcessEnvironment(env);
    QStringList arguments{qEnvironmentVariable("QUARVO_SOURCE_DIR") + QStringLiteral("/scripts/") + name};
    if (!version.isEmpty()) arguments << version;
    p.start(QStringLiteral("bash"), arguments << verb);
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to end before its QProcess is destroyed.
        p.waitForFinished();
        ADD_FAILURE() << name.toStdString() << " " << verb.toStdString() << " did not finish";
        return false;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (output) *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << name.toStdString() << " " << verb.toStdString() << " failed: " << out.toStdString()
                      << QString::fromUtf8(p.readAllStandardError()).toStdString();
        return false;
    }
    return true;
}

PrivateServer::PrivateServer(ServerTarget target) : target_(target) {
    QString env;
    if (!script(QStringLiteral("start")) || !script(QStringLiteral("env"), &env)) return;
    const QString version = runtimeVersion(target);
    const QString prefix = version.isEmpty() ? QStringLiteral("QUARVO_TEST_") : "QUARVO_TEST_FB" + version + "_";
    for (const QString& line : env.split(u'\n')) {
        // Splits at the first equals sign only, so a password that contains one is kept whole.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq), value = line.mid(eq + 1).trimmed();
        if (key == prefix + QLatin1String("SERVER_DIR")) dataDir_ = value;
        if (key == prefix + QLatin1String("PASSWORD")) password_ = value;
    }
    // Both settings are needed: createDatabase builds its path from the folder and logs in with
    // the password.
    running_ = !dataDir_.isEmpty() && !password_.isEmpty();
    if (!running_) ADD_FAILURE() << "the private server gave no settings";
}

PrivateServer::~PrivateServer() { script(QStringLiteral("stop")); }

QString PrivateServer::address() const { return QStringLiteral("localhost/") + port(target_); }

QString PrivateServer::createDatabase() {
    // Gives "localhost/port:folder/id.fdb" with a new random id each time, so databases on the
    // same server do not collide.
    const QString database = address() + u':' + dataDir_ + u'/' +
                             QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".fdb");
    db::Connection::createDatabase(database, QStringLiteral("SYSDBA"), password_);
    return database;
}

void PrivateServer::halt() {
    // The flag follows the script's success. Folder and password are kept, so after resume the
    // databases are reached at the same addresses.
    if (script(QStringLiteral("halt"))) running_ = false;
}

void PrivateServer::resume() {
    if (script(QStringLiteral("resume"))) running_ = true;
}

}  // namespace quarvo::test
