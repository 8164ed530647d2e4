/*
 * Works the program's main window as an operator would, setting its edits and clicking its
 * buttons, then reads back what its connection, table and grid model hold. Boxes that come up on
 * the way go to scriptedDialogs(), and boxes() takes them from there. pending() and seen() run on
 * the window's own connection and so share its uncommitted work, whereas committedValues() reads
 * through TestDatabase and finds only what was committed.
 */
#include "support/windowfixture.h"

#include "db/connection.h"
#include "db/field.h"
#include "db/query.h"
#include "db/table.h"
#include "dialogs/ufrmEmpty.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace quarvo::test {

void settle() {
    // Handling an event may post further ones, so one pass may not be enough; the fixed count ends
    // even when events keep coming, and does not wait for timers due later.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// ---- the window -------------------------------------------------------------

TestWindow::TestWindow(const TestDatabase& database) : db(database) { w.show(); }

bool TestWindow::connect() {
    m().edtAlias->setText(db.database());
    m().dtbSuporte.setPassword(db.password());
    w.click(m().btncon);
    return m().dtbSuporte.connected();
}

bool TestWindow::browse(const QString& table) {
    m().edtArquivo->setEditText(table);
    w.click(m().btnAbrir);
    return m().Table.active();
}

void TestWindow::filter(const QString& condition) {
    m().edtFiltro->setText(condition);
    w.click(m().btnAtiva);
}

void TestWindow::sortBy(const QString& columns) {
    m().EDToRDEM->setText(columns);
    w.click(m().Ordem);
}

QStringList TestWindow::boxes() {
    QStringList out;
    for (const DialogRecord& r : scriptedDialogs().take()) out << r.caption + ": " + r.text;
    return out;
}

void TestWindow::answerEverything() {
    scriptedDialogs().respond([](const DialogRecord& r) {
        // A box offering Ok gets Ok, even beside Cancel; one with Yes and No gets Yes.
        return r.buttons.testFlag(app::MsgButton::Ok) ? app::MsgButton::Ok : app::MsgButton::Yes;
    });
}

void TestWindow::pending(const QString& statement) {
    db::Query q(m().dtbSuporte);
    q.setSql(statement);
    q.execSql();
}

QString TestWindow::seen(const QString& sql) {
    db::Query q(m().dtbSuporte);
    q.setSql(sql);
    q.open();
    // No row gives a null string here, where TestDatabase::scalar() would throw.
    QString value = q.eof() ? QString() : q.field(0).asString();
    q.close();
    return value;
}

QStringList TestWindow::seenRows(const QString& sql) { return rowsOf(m().dtbSuporte, sql); }

// The id changes when the window attaches anew, so comparing two tells whether it reconnected.
QString TestWindow::attachmentId() { return seen(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")); }

QStringList TestWindow::grid(int columns) {
    settle();
    QStringList out;
    const QAbstractItemModel* model = &m().dtstable;
    const int n = columns > 0 ? columns : model->columnCount();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList values;
        for (int c = 0; c < n; ++c) values << model->index(r, c).data().toString();
        out << values.join(u'|');
    }
    return out;
}

void TestWindow::clickCell(int row, int column) {
    settle();
    QTableView* view = m().DBDados;
    const QModelIndex index = view->model()->index(row, column);
    if (!index.isValid()) {
        ADD_FAILURE() << "no cell " << row << "," << column;
        return;
    }
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    settle();
}

void TestWindow::clickTitle(int column) {
    settle();
    QHeaderView* titles = m().DBDados->horizontalHeader();
    if (column < 0 || column >= titles->count()) {
        ADD_FAILURE() << "no title " << column;
        return;
    }
    // The title in sight, as the operator would scroll to it.
    const QModelIndex cell = m().DBDados->model()->index(0, column);
    // With no rows there is no cell to scroll to, and the click goes to where the title already
    // is.
    if (cell.isValid()) m().DBDados->scrollTo(cell);
    const QPoint centre(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2,
                        titles->viewport()->height() / 2);
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, centre);
    settle();
}

void TestWindow::emptyTables(const std::function<void(TForm1&)>& act) {
    bool shown = false;
    QTimer poll;  // the dialog is modal: it is worked from its own loop once shown
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!Form1 || !Form1->isVisible()) return;
        // Stopped before act(), whose clicks may run the event loop and would let the timer fire a
        // second time.
        poll.stop();
        shown = true;
        act(*Form1);
        // A dialog still open would keep the click on SpeedButton8 from returning, so it is
        // reported and closed.
        if (Form1->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            Form1->reject();
        }
    });
    poll.start();
    w.click(m().SpeedButton8);
    poll.stop();
    if (!shown) ADD_FAILURE() << "the table-selection dialog was not shown";
}

void TestWindow::emptyTables(const QStringList& tables) { emptyTables(checkAndEmpty(tables)); }

std::function<void(TForm1&)> TestWindow::checkAndEmpty(const QStringList& tables) {
    // The names are copied, since the function may run after the caller's list is gone.
    return [tables](TForm1& d) {
        for (const QString& t : tables) {
            const auto found = d.itemLista->findItems(t, Qt::MatchExactly);
            if (found.size() != 1) ADD_FAILURE() << "no item " << t.toStdString();
            for (QListWidgetItem* item : found) item->setCheckState(Qt::Checked);
        }
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    };
}

// ---- the fixture ------------------------------------------------------------

namespace {

// Called from the constructor, which cannot skip a test; onServer() without arguments would throw
// there, so haveTestServer() is asked first.
std::unique_ptr<TestDatabase> freshDatabase(bool onServer) {
    if (!onServer) return TestDatabase::embedded();
    // Without a server SetUp skips the test before the database is used.
    return haveTestServer() ? TestDatabase::onServer() : TestDatabase::onServer({}, {});
}

}  // namespace

// The order counts: db refers to what database_ owns, and win is built on db.
WindowTest::WindowTest(Where where)
    : where_(where), database_(freshDatabase(where == Where::Server)), db(*database_), win(db) {}

void WindowTest::SetUp() {
    if (where_ == Where::Server) REQUIRE_TEST_SERVER();
}

void WindowTest::connect(const QString& script) {
    if (!script.isEmpty()) db.exec(script);
    // The message is built only on failure, so after a success the boxes stay recorded for the
    // test. A failure returns from this method only, not from the test body.
    ASSERT_TRUE(win.connect()) << boxes().join('\n').toStdString();
}

void WindowTest::browse(const QString& table) { ASSERT_TRUE(win.browse(table)) << boxes().join('\n').toStdString(); }

QString WindowTest::committedValues(const QString& table, const QString& column) const {
    QStringList out;
    // Rows 1|a and 2|null give 1=a 2=null; the second section() keeps any bar inside the value.
    // The table needs an ID column.
    for (const QString& row : db.rows(QStringLiteral("SELECT ID, %2 FROM %1 ORDER BY ID").arg(table, column)))
        out << row.section(u'|', 0, 0) + u'=' + row.section(u'|', 1);
    return out.join(u' ');
}

// Caption and text joined as boxes() joins them, for comparing with its lines.
QString systemError(const QString& message) { return QStringLiteral("Erro de sistema: ") + message; }

QString refusedCommit() {
    return QGuiApplication::applicationDisplayName() +
           QStringLiteral(": Transação não efetuada, será revertida, favor tentar novamente.");
}

}  // namespace quarvo::test
