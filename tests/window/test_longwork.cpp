// Long work through the real window: the progress window and "Cancelar" for
// each kind of operation, what the database holds after a stop, the run
// again to its end, and a window that keeps painting while work goes on.
// Stops land deterministically: at a given count (set before the work
// starts), or in the server while the statement waits for a row that another
// attachment holds.

#include "db/connection.h"
#include "db/table.h"
#include "ops/progress.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::test::WindowTest;
using quarvo::test::scriptedDialogs;

namespace {

constexpr int rows = 3000;

QString cancelled(const QString& text) { return ops::cancelledCaption + ": " + text; }

using quarvo::test::RowLock;

class LongWork : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db.exec(QStringList{
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N BIGINT, S VARCHAR(12))",
            QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                           "INSERT INTO T VALUES (:I, 0, :I); I = I + 1; END END")
                .arg(rows)});
        connect({});
        browse("T");
        sortBy("ID");
        scriptedDialogs().forgetWork();
    }
    void renumber(const QString& from) {
        m.chkRepress->setChecked(true);
        m.edtCampo->setText("N");
        m.edtValor->setText(from);
        w.click(m.btnProcessar);
    }
    QString sumN() { return seen("SELECT SUM(N) FROM T"); }
};

// Stopped at row 1.000, the renumbering undoes what it did: the transaction
// and the grid hold what they held; run again, it numbers every row.
TEST_F(LongWork, RenumberingStoppedUndoesItself) {
    pending("UPDATE T SET N = 5 WHERE ID = 2");
    scriptedDialogs().cancelWorkAt(1000).press(MsgButton::Ok);
    renumber("1");
    EXPECT_EQ(boxes(), QStringList{cancelled("A operação foi interrompida após 1.000 registros. As alterações que ela "
                                             "fez foram desfeitas: a transação está como estava antes dela.")});
    EXPECT_EQ(scriptedDialogs().workStarted(), QStringList{"Processar"});
    EXPECT_EQ(sumN(), "5");
    EXPECT_EQ(committed("SELECT SUM(N) FROM T"), "0");
    ASSERT_EQ(m.DBDados->model()->rowCount(), m.dtstable.rowCount());
    EXPECT_EQ(m.dtstable.data(m.dtstable.index(1, 1)).toString(), "5");

    renumber("1");
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committed("SELECT SUM(N) FROM T"), QString::number(rows * (rows + 1) / 2));
}

// An undo that outlasts the box's wait: the box says it is underway, once,
// and the handler still returns only when the undo has ended.
TEST_F(LongWork, StoppedWalkBoxMayShowWhileItsUndoRuns) {
    struct Restore {
        ~Restore() { scriptedDialogs().setUndoingBoxDelay(-1); }
    } restore;
    scriptedDialogs().setUndoingBoxDelay(0);
    pending("UPDATE T SET N = 5 WHERE ID = 2");
    scriptedDialogs().cancelWorkAt(2000).press(MsgButton::Ok);
    renumber("1");
    const QString underway = cancelled("A operação foi interrompida após 2.000 registros. As alterações que ela fez "
                                       "estão sendo desfeitas, para que a transação fique como estava antes dela; o "
                                       "programa espera o fim disso antes de continuar.");
    const QString ended = cancelled("A operação foi interrompida após 2.000 registros. As alterações que ela fez "
                                    "foram desfeitas: a transação está como estava antes dela.");
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0] == underway || shown[0] == ended) << shown[0].toStdString();
    EXPECT_EQ(sumN(), "5");
    EXPECT_EQ(m.dtstable.data(m.dtstable.index(1, 1)).toString(), "5");
    EXPECT_EQ(m.dtstable.data(m.dtstable.index(2, 1)).toString(), "0");
}

TEST_F(LongWork, StrZerosStoppedUndoesItself) {
    m.edtCampo->setText("S");
    m.edtZeros->setText("8");
    scriptedDialogs().cancelWorkAt(10).press(MsgButton::Ok);
    w.click(m.Button5);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(seen("SELECT COUNT(*) FROM T WHERE S STARTING WITH '0'"), "0");
    w.click(m.Button5);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committed("SELECT COUNT(*) FROM T WHERE CHAR_LENGTH(S) = 8"), QString::number(rows));
}

// "Soma Campo" and "Conta Registros" stopped: the total box keeps its text,
// and so do the times of the count.
TEST_F(LongWork, SumAndCountStoppedLeaveTheTotal) {
    m.edtCampo->setText("ID");
    m.rbInteger->setChecked(true);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(m.SpeedButton2), static_cast<QAbstractButton*>(m.SpeedButton3)}) {
        m.edtSoma->setText("anterior");
        m.Label12->setText("fim anterior");
        scriptedDialogs().cancelWorkAt(500).press(MsgButton::Ok);
        w.click(button);
        EXPECT_EQ(boxes(), QStringList{cancelled("A operação foi interrompida após 500 registros; o total não foi alterado.")});
        EXPECT_EQ(m.edtSoma->text(), "anterior");
        EXPECT_EQ(m.Label12->text(), "fim anterior");
    }
    w.click(m.SpeedButton2);
    EXPECT_EQ(m.edtSoma->text(), QString::number(rows * (rows + 1) / 2));
    w.click(m.SpeedButton3);
    EXPECT_EQ(m.edtSoma->text(), QString::number(rows));
    EXPECT_NE(m.Label12->text(), "fim anterior");
    // Work that ends before the window could show shows none: the titles of
    // the work started are what is certain.
    EXPECT_EQ(scriptedDialogs().workStarted(),
              (QStringList{"Soma Campo", "Conta Registros", "Soma Campo", "Conta Registros"}));
}

// One statement, stopped in the server while it waits for a held row: the
// server undoes it, nothing is committed, and pending work stays pending.
TEST_F(LongWork, StatementStoppedInTheServerChangesNothing) {
    pending("UPDATE T SET N = 9 WHERE ID = 1");
    {
        RowLock lock(db.database(), "UPDATE T SET S = S WHERE ID = 2000");
        scriptedDialogs().cancelStatement().press(MsgButton::Ok);
        m.chkRepress->setChecked(false);
        m.edtArquivo->setEditText("T");
        m.edtCampo->setText("S");
        m.edtValor->setText("novo");
        w.click(m.btnProcessar);
        EXPECT_EQ(boxes(), QStringList{cancelled(ops::statementCancelledMessage())});
        EXPECT_EQ(seen("SELECT COUNT(*) FROM T WHERE S = 'novo'"), "0");
        EXPECT_EQ(seen("SELECT N FROM T WHERE ID = 1"), "9");
        EXPECT_EQ(committed("SELECT N FROM T WHERE ID = 1"), "0");
        lock.release();
    }
    w.click(m.btnProcessar);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committed("SELECT COUNT(*) FROM T WHERE S = 'novo'"), QString::number(rows));
    EXPECT_EQ(committed("SELECT N FROM T WHERE ID = 1"), "9");
}

// A filter slow in the server, stopped there: the grid keeps the rows it
// showed; the filter can then be switched off and on again.
TEST_F(LongWork, FilterStoppedInTheServerKeepsTheRowsShown) {
    m.edtFiltro->setText("(SELECT COUNT(*) FROM T A, T B, T C WHERE A.N + B.N + C.N = 1) = 0");
    scriptedDialogs().cancelStatement().press(MsgButton::Ok);
    w.click(m.btnAtiva);
    EXPECT_EQ(boxes(), QStringList{cancelled(ops::rereadCancelledMessage())});
    EXPECT_EQ(scriptedDialogs().workStarted(), QStringList{"Ativa"});
    EXPECT_EQ(m.dtstable.data(m.dtstable.index(0, 0)).toString(), "1");
    EXPECT_EQ(m.Table.fieldByName("ID").asString(), "1");

    m.edtFiltro->setText("ID > 2990");
    w.click(m.btnAtiva);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.Table.fieldByName("ID").asString(), "2991");
    w.click(m.btnDesativa);
    EXPECT_EQ(m.Table.fieldByName("ID").asString(), "1");
}

// The copy commits each row: stopped, the rows it committed stay, and the
// box gives their number.
TEST_F(LongWork, CopyStoppedKeepsTheCommittedRows) {
    filter("ID <= 300");
    m.rbdInteger->setChecked(true);
    m.rbpInteger->setChecked(true);
    m.edtdoCampo->setText("ID");
    m.pCampo->setText("N");
    scriptedDialogs().cancelWorkAt(120).press(MsgButton::Ok);
    w.click(m.SpeedButton4);
    EXPECT_EQ(boxes(), QStringList{cancelled("A cópia foi interrompida após 120 registros. Os 120 registros gravados "
                                             "e confirmados (commit) permanecem no banco.")});
    EXPECT_EQ(committed("SELECT COUNT(*) || '/' || MAX(ID) FROM T WHERE N = ID"), "120/120");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM T WHERE N = ID"), "120");
    w.click(m.SpeedButton4);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committed("SELECT COUNT(*) FROM T WHERE N = ID"), "300");
}

// The script runner stops after the current line: the lines up to the last
// commit stay, the later ones are undone, and the box says where to resume.
// Run again whole, the lines already in fail and are listed; the rest go in.
TEST_F(LongWork, ScriptStoppedKeepsTheCommittedLines) {
    db.exec(QStringList{"CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY)"});
    QFile file(db.folder() + "/script.sql");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 1200; ++i) file.write(QByteArray("INSERT INTO L VALUES (") + QByteArray::number(i) + ");\r\n");
    file.close();
    pending("UPDATE T SET N = 4 WHERE ID = 3");  // pending before the run: the first commit takes it
    m.edtEnd->setText(file.fileName());
    scriptedDialogs().cancelWorkAt(700).press(MsgButton::Ok);
    w.click(m.Button3);
    EXPECT_EQ(boxes(), QStringList{cancelled(
                           "O script foi interrompido após a linha 700 de 1.200. As linhas até a linha 500 foram "
                           "confirmadas (commit) e permanecem no banco; as linhas executadas depois disso foram "
                           "desfeitas. Para continuar, retome a partir da linha 501.")});
    EXPECT_EQ(committed("SELECT COUNT(*) || '/' || MAX(ID) FROM L"), "500/500");
    EXPECT_EQ(seen("SELECT COUNT(*) FROM L"), "500");
    EXPECT_EQ(committed("SELECT N FROM T WHERE ID = 3"), "4");
    EXPECT_EQ(m.lblatual->text(), "Linha Atual: 500");

    scriptedDialogs().press(MsgButton::Ok);
    w.click(m.Button3);
    EXPECT_EQ(boxes(), QStringList{QGuiApplication::applicationDisplayName() + ": Processo Concluido"});
    EXPECT_EQ(committed("SELECT COUNT(*) FROM L"), "1200");
    EXPECT_EQ(m.memo->toPlainText().count('\n') + 1, 500);
}

// Stopped, the export writes no file and leaves the one that was there.
TEST_F(LongWork, ExportStoppedLeavesTheFileAsItWas) {
    const QString path = db.folder() + "/planilha.xlsx";
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    before.write("antes");
    before.close();
    scriptedDialogs().chooseFile(path).press(MsgButton::Yes).cancelWorkAt(100).press(MsgButton::Ok);
    w.click(m.SpeedButton12);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[2], cancelled("A exportação foi interrompida: nenhum arquivo foi gravado, e o arquivo '" + path +
                                  "' ficou como estava."));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), "antes");
    EXPECT_EQ(QDir(db.folder()).entryList(QDir::Files), (QStringList{"planilha.xlsx", "test.fdb"}));

    scriptedDialogs().chooseFile(path).press(MsgButton::Yes).press(MsgButton::Ok);
    w.click(m.SpeedButton12);
    EXPECT_EQ(boxes().last(), "Mensagem de Informação: Arquivo '" + path + "' gerado com sucesso.");
    EXPECT_GT(QFileInfo(path).size(), 1000);
}

// Ctrl+End reads the table to its real last row; stopped, the grid goes to
// the last row read.
TEST_F(LongWork, CtrlEndReachesTheRealLastRow) {
    QApplication::processEvents();
    ASSERT_LT(m.dtstable.rowCount(), rows);
    m.DBDados->setFocus();
    scriptedDialogs().cancelWorkAt(1500).press(MsgButton::Ok);
    QTest::keyClick(m.DBDados, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(boxes().size(), 1);
    // At the last row read; the grid may read its usual batch beyond it.
    const int64_t reached = m.Table.recNo();
    EXPECT_GE(reached, 1499);
    EXPECT_LT(reached, rows - 1);
    EXPECT_EQ(m.DBDados->currentIndex().row(), reached);

    QTest::keyClick(m.DBDados, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m.dtstable.rowCount(), rows);
    EXPECT_EQ(m.DBDados->currentIndex().row(), rows - 1);
    EXPECT_EQ(m.dtstable.data(m.dtstable.index(rows - 1, 0)).toString(), QString::number(rows));
    EXPECT_EQ(scriptedDialogs().workStarted(), (QStringList{"Último registro", "Último registro"}));
}

TEST_F(LongWork, QuickWorkShowsNoWindow) {
    scriptedDialogs().setProgressDelay(500);
    m.edtCampo->setText("ID");
    w.click(m.SpeedButton3);
    EXPECT_EQ(m.edtSoma->text(), QString::number(rows));
    EXPECT_EQ(scriptedDialogs().workStarted(), QStringList{"Conta Registros"});
    EXPECT_TRUE(scriptedDialogs().progressShown().isEmpty());
}

// While a walk waits for a held row, the main window still paints; the walk
// goes on once the row is free.
TEST_F(LongWork, WindowPaintsWhileAWalkRuns) {
    RowLock lock(db.database(), "UPDATE T SET N = N WHERE ID = 1500");
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    m.Label11->installEventFilter(&counter);
    bool paintedWhileRunning = false;
    scriptedDialogs().duringWork([&](app::WorkMonitor& work) {
        // Once the walk has rows behind it (it soon waits at the held row).
        QElapsedTimer waited;
        waited.start();
        while (work.done() == 0 && !work.finished() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const int before = counter.paints;
        m.Label11->setText("pintado durante o trabalho");
        while (counter.paints == before && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        paintedWhileRunning = counter.paints > before && !work.finished() && work.done() > 0;
        lock.release();
    });
    renumber("1");
    m.Label11->removeEventFilter(&counter);
    EXPECT_TRUE(paintedWhileRunning);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(committed("SELECT SUM(N) FROM T"), QString::number(rows * (rows + 1) / 2));
}

// The program's own progress window, after its delay: the work's title,
// count, bar and "Cancelar", which stops the statement in the server.
class RealProgressWindow final : public app::DialogProvider {
public:
    RealProgressWindow() {
        scripted_ = app::setDialogProvider(nullptr);
        qt_ = &app::dialogs();
        app::setDialogProvider(this);
    }
    ~RealProgressWindow() override { app::setDialogProvider(scripted_); }
    app::MsgButton message(const app::MessageRequest& r) override { return scripted_->message(r); }
    std::optional<QString> fileDialog(const app::FileDialogRequest& r) override { return scripted_->fileDialog(r); }
    std::optional<QString> password(const app::PasswordRequest& r) override { return scripted_->password(r); }
    void progress(const app::ProgressRequest& r, app::WorkMonitor& work) override { qt_->progress(r, work); }

private:
    app::DialogProvider* scripted_;
    app::DialogProvider* qt_;
};

TEST_F(LongWork, TheProgressWindowCancels) {
    RowLock lock(db.database(), "UPDATE T SET S = S WHERE ID = 10");
    scriptedDialogs().press(MsgButton::Ok);
    RealProgressWindow real;
    QString title, label, caption;
    bool busy = false;
    QElapsedTimer clock;
    qint64 shownAfter = -1;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != "frmProgresso" || !top->isVisible()) continue;
            poll.stop();
            shownAfter = clock.elapsed();
            title = top->windowTitle();
            caption = top->findChild<QPushButton*>("btnCancelar")->text();
            auto* bar = top->findChild<QProgressBar*>("pbProgresso");
            busy = bar && bar->maximum() == 0;
            label = top->findChild<QLabel*>("lblProgresso")->text();
            QTest::mouseClick(top->findChild<QPushButton*>("btnCancelar"), Qt::LeftButton);
        }
    });
    poll.start();
    clock.start();
    m.edtArquivo->setEditText("T");
    m.edtCampo->setText("S");
    m.edtValor->setText("x");
    w.click(m.btnProcessar);
    poll.stop();
    EXPECT_GE(shownAfter, 400);
    EXPECT_EQ(title, "Processar");
    EXPECT_EQ(caption, "Cancelar");
    // The change is recorded row by row in the history: the label counts
    // the rows (how many there are is not known beforehand).
    EXPECT_TRUE(busy);
    EXPECT_TRUE(QRegularExpression("^\\d+ registros · 0:0").match(label).hasMatch()) << label.toStdString();
    EXPECT_EQ(boxes(), QStringList{cancelled(ops::statementCancelledMessage())});
    EXPECT_EQ(seen("SELECT COUNT(*) FROM T WHERE S = 'x'"), "0");
    lock.release();
}

}  // namespace
