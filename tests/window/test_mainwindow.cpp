// Start-up, the settings file, the activation rule and the failure report,
// through the real windows on the offscreen platform.

#include "app/UFuncoes.h"
#include "app/application.h"
#include "common/textfile.h"
#include "dialogs/ufrmEmpty.h"
#include "support/mainwindow.h"
#include "support/scripteddialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace quarvo;
using quarvo::app::MsgButton;
using quarvo::app::MsgIcon;
using quarvo::test::AppWindows;
using quarvo::test::ConfigFileGuard;
using quarvo::test::DialogRecord;
using quarvo::test::scriptedDialogs;

namespace {

const char* const fileMarker = "texto antes da ativacao";

void expectErrorBox(const DialogRecord& r, const QString& message) {
    EXPECT_EQ(r.kind, DialogRecord::Message);
    EXPECT_EQ(r.caption, "Erro de sistema");
    EXPECT_EQ(r.text, message);
    EXPECT_EQ(r.icon, MsgIcon::None);
    EXPECT_EQ(r.buttons, app::MsgButtons(MsgButton::Ok));
}

}  // namespace

TEST(StartUp, CreatesTheThreeWindowsInOrderAndShowsTheMainOneOnArquivo) {
    ConfigFileGuard config;
    AppWindows w;

    ASSERT_EQ(app::forms().size(), 3);
    EXPECT_EQ(app::forms()[0], frmQuarvo);
    EXPECT_EQ(app::forms()[1], Form1);
    EXPECT_EQ(app::forms()[2], Funcoes);
    EXPECT_EQ(app::mainForm(), frmQuarvo);
    EXPECT_EQ(Form1->windowTitle(), "Empty em Todas as Tabelas");
    EXPECT_EQ(Funcoes->windowTitle(), "Funcoes");

    w.show();
    TfrmQuarvo& m = w.main();
    EXPECT_EQ(m.windowTitle(), "Ib Quarvo = 05/02/2020");
    EXPECT_TRUE(m.isMaximized());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_FALSE(Funcoes->isVisible());

    QStringList tabs;
    for (int i = 0; i < m.PageControl1->count(); ++i) tabs << m.PageControl1->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Arquivo", "Grava Campo", "Cruzar Campo", "+  -  * / ", "Scripst Sql"}));
    EXPECT_EQ(m.PageControl1->currentWidget(), m.TabArquivo);
    EXPECT_EQ(m.PageControl1->height(), 250);
    EXPECT_EQ(m.PageControl1->width(), m.width());
    // The grid takes the space between the tabs and the status line.
    ASSERT_TRUE(m.sbStatus->isVisible());
    EXPECT_EQ(m.sbStatus->geometry().bottom(), m.height() - 1);
    EXPECT_EQ(m.DBDados->geometry(), QRect(0, 250, m.width(), m.sbStatus->y() - 250));
    EXPECT_FALSE(m.pnlMemo->isVisible());
    EXPECT_EQ(m.memo->toPlainText(), "memo");
    EXPECT_EQ(m.btncon->text(), "Conectar");
    EXPECT_EQ(m.edtServer->text(), "");  // the embedded engine by default
    EXPECT_FALSE(m.dtbSuporte.connected());

    QTest::keyClicks(m.EDToRDEM, "nome, id desc");
    EXPECT_EQ(m.EDToRDEM->text(), "NOME, ID DESC");
}

// The first line of Config.txt by the text-file rules, and the file written
// back at closing as that one line ended by CR LF.
struct ConfigCase {
    const char* name;
    QByteArray file;         // empty name: no file at all
    QString box;             // the server box after the first activation
    QByteArray writtenBack;  // Config.txt after closing
};

class ConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFile, FirstLineFillsTheServerBoxAndClosingWritesItBack) {
    const ConfigCase& c = GetParam();
    ConfigFileGuard config;
    AppWindows w;
    w.main().edtServer->setText(fileMarker);
    if (QByteArray(c.name) != "missing") ConfigFileGuard::write(c.file);

    w.show();
    EXPECT_EQ(w.main().edtServer->text(), c.box);
    EXPECT_EQ(w.main().PageControl1->currentWidget(), w.main().TabArquivo);

    EXPECT_TRUE(w.main().close());
    EXPECT_FALSE(w.main().isVisible());
    EXPECT_EQ(ConfigFileGuard::read(), c.writtenBack);
}

const QByteArray markerLine = QByteArray(fileMarker) + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigFile,
    ::testing::Values(
        ConfigCase{"missing", {}, fileMarker, markerLine},
        ConfigCase{"empty_file", "", fileMarker, markerLine},
        ConfigCase{"empty_first_line", "\r\n127.0.0.1:D:\r\n", fileMarker, markerLine},
        ConfigCase{"several_lines", "127.0.0.1:D:\r\nsegunda\r\nterceira\r\n", "127.0.0.1:D:",
                   "127.0.0.1:D:\r\n"},
        ConfigCase{"lf_only", "localhost:\nsegunda\n", "localhost:", "localhost:\r\n"},
        ConfigCase{"no_line_end", "localhost/3050:", "localhost/3050:", "localhost/3050:\r\n"},
        ConfigCase{"blanks_kept", "  127.0.0.1:C:  \r\n", "  127.0.0.1:C:  ", "  127.0.0.1:C:  \r\n"},
        ConfigCase{"lone_cr_dropped", "127.0.0.1\r:C:\r\n", "127.0.0.1:C:", "127.0.0.1:C:\r\n"},
        ConfigCase{"ctrl_z_ends_file", "localhost:\x1A" "resto\r\n", "localhost:", "localhost:\r\n"},
        ConfigCase{"bom_is_text", "\xEF\xBB\xBFlocalhost:\r\n", QString::fromUtf8("ï»¿localhost:"),
                   "\xEF\xBB\xBFlocalhost:\r\n"},
        ConfigCase{"windows_1252", "S\xE3o:\r\n", QString::fromUtf8("São:"), "S\xE3o:\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFileClosing, WritesTheOperatorsEditWithCrLf) {
    ConfigFileGuard config;
    AppWindows w;
    ConfigFileGuard::write("127.0.0.1:D:\r\n");
    w.show();
    w.main().edtServer->setText(QString::fromUtf8("localhost:/dados/Ação "));
    ASSERT_TRUE(w.main().close());
    EXPECT_EQ(ConfigFileGuard::read(), QByteArray("localhost:/dados/A\xE7\xE3o \r\n"));
}

// A settings file that cannot be written is reported, and the window closes
// anyway: the program can always be ended.
TEST(ConfigFileClosing, WriteFailureIsReportedAndTheWindowStillCloses) {
    ConfigFileGuard config;
    AppWindows w;
    ASSERT_TRUE(QDir().mkpath(ConfigFileGuard::path()));  // a folder where the file should go
    w.show();
    EXPECT_EQ(w.main().edtServer->text(), "");  // a folder is not a settings file

    scriptedDialogs().press(MsgButton::Ok);
    EXPECT_TRUE(w.main().close());
    EXPECT_FALSE(w.main().isVisible());
    const auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1);
    expectErrorBox(boxes[0], boxes[0].text);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    EXPECT_TRUE(QFileInfo(ConfigFileGuard::path()).isDir());
}

// The activation rule: reloaded when the table-selection dialog hands the
// activation back, not when some other window (a system dialog) does.
TEST(Activation, ReloadsTheServerBoxOnlyWhenAnotherProgramWindowClosed) {
    ConfigFileGuard config;
    AppWindows w;
    ConfigFileGuard::write("127.0.0.1:D:\r\n");
    w.show();
    TfrmQuarvo& m = w.main();
    ASSERT_EQ(m.edtServer->text(), "127.0.0.1:D:");

    // A window that is not one of the program's own, like a file dialog.
    m.edtServer->setText("mudado");
    m.PageControl1->setCurrentWidget(m.TabSheet2);
    {
        QDialog other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        other.hide();
        m.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m));
    }
    EXPECT_EQ(m.edtServer->text(), "mudado");
    EXPECT_EQ(m.PageControl1->currentWidget(), m.TabSheet2);

    // The table-selection dialog closing: the change is lost, Arquivo in front.
    Form1->show();
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    Form1->hide();
    m.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m));
    EXPECT_EQ(m.edtServer->text(), "127.0.0.1:D:");
    EXPECT_EQ(m.PageControl1->currentWidget(), m.TabArquivo);
}

// A failing handler shows its message under "Erro de sistema" with a single
// OK, and the program keeps working.
TEST(FailureReport, FailingHandlerIsReportedAndTheProgramGoesOn) {
    ConfigFileGuard config;
    AppWindows w;
    w.show();
    TfrmQuarvo& m = w.main();

    // Rollback with no connection: the data-access layer refuses.
    scriptedDialogs().press(MsgButton::Ok);
    w.click("SpeedButton11");
    auto boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1);
    expectErrorBox(boxes[0], boxes[0].text);
    EXPECT_FALSE(boxes[0].text.isEmpty());

    // A failure that is not one of the program's own is reported the same way.
    scriptedDialogs().press(MsgButton::Ok);
    app::guarded(&m, [] { throw std::runtime_error("falha inesperada"); });
    boxes = scriptedDialogs().take();
    ASSERT_EQ(boxes.size(), 1);
    expectErrorBox(boxes[0], "falha inesperada");

    // The window still answers: "...." works as before.
    scriptedDialogs().chooseFile("/dados/banco.fdb");
    w.click("SpeedButton6");
    EXPECT_EQ(m.edtAlias->text(), "/dados/banco.fdb");
    EXPECT_TRUE(m.isVisible());
}

// The three kinds of box the program asks through, as the scripted side sees them.
TEST(DialogLayer, PlainWarningAndQuestionBoxes) {
    struct Case {
        std::function<bool()> ask;
        MsgButton press;
        bool result;
        QString caption;
        MsgIcon icon;
        app::MsgButtons buttons;
        MsgButton defaultButton;
    };
    const QString title = QGuiApplication::applicationDisplayName();
    const app::MsgButtons yesNo = MsgButton::Yes | MsgButton::No;
    const app::MsgButtons okCancel = MsgButton::Ok | MsgButton::Cancel;
    const Case cases[] = {
        {[] { return app::Confirmacao("Pergunta?"); }, MsgButton::Yes, true, "Confirmação", MsgIcon::Question, yesNo, MsgButton::Yes},
        {[] { return app::Confirmacao("Pergunta?"); }, MsgButton::No, false, "Confirmação", MsgIcon::Question, yesNo, MsgButton::Yes},
        {[] { return app::warningOkCancel("Pergunta?"); }, MsgButton::Ok, true, "Aviso", MsgIcon::Warning, okCancel, MsgButton::Ok},
        {[] { return app::warningOkCancel("Pergunta?"); }, MsgButton::Cancel, false, "Aviso", MsgIcon::Warning, okCancel, MsgButton::Ok},
        {[] { app::showMessage("Pergunta?"); return true; }, MsgButton::Ok, true, title, MsgIcon::None, MsgButton::Ok, MsgButton::Ok},
    };
    for (const Case& c : cases) {
        scriptedDialogs().press(c.press);
        EXPECT_EQ(c.ask(), c.result);
        const auto asked = scriptedDialogs().take();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].caption, c.caption);
        EXPECT_EQ(asked[0].text, "Pergunta?");
        EXPECT_EQ(asked[0].icon, c.icon);
        EXPECT_EQ(asked[0].buttons, c.buttons);
        EXPECT_EQ(asked[0].defaultButton, c.defaultButton);
    }
}

namespace {

// Acts on the modal dialog the production side opens, once it is up; a
// dialog of another kind is closed after a while, so the test cannot hang.
template <class Dialog>
void whenShown(std::function<void(Dialog*)> act) {
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ticks] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* d = qobject_cast<Dialog*>(modal);
        if (!d && ++*ticks < 500) return;
        timer->stop();
        timer->deleteLater();
        if (d) {
            act(d);
        } else {
            ADD_FAILURE() << "the expected dialog did not open";
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
        }
    });
    timer->start(10);
}

}  // namespace

// The production side: Qt's dialogs, the button pressed as the answer, and
// closing a box without a choice as Cancel, else No.
TEST(DialogLayer, QtDialogsMapAnswersAndClosing) {
    app::DialogProvider* scripted = app::setDialogProvider(nullptr);

    whenShown<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Confirmação");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        EXPECT_EQ(box->button(QMessageBox::Cancel), nullptr);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(app::Confirmacao("Pergunta?"));

    struct Closing {
        app::MsgButtons buttons;
        MsgButton expected;
    };
    for (const Closing& c : {Closing{MsgButton::Yes | MsgButton::No, MsgButton::No},
                             Closing{MsgButton::Ok | MsgButton::Cancel, MsgButton::Cancel},
                             Closing{MsgButton::Ok, MsgButton::Ok}}) {
        whenShown<QMessageBox>([](QMessageBox* box) { box->reject(); });
        EXPECT_EQ(app::messageBox("c", "t", MsgIcon::None, c.buttons, MsgButton::Ok), c.expected);
    }

    QTemporaryDir dir;
    const QString file = dir.filePath("BANCO.FDB");
    QFile(file).open(QIODevice::WriteOnly);
    app::FileDialog dialog;
    dialog.filter = "Banco QDX|*.QDX|Banco Dados GDB|*.GDB|Banco Dados FDB|*.FDB";
    whenShown<QFileDialog>([file](QFileDialog* d) {
        // Names in either case; the operator sees only the labels.
        EXPECT_EQ(d->nameFilters(), (QStringList{"Banco QDX (*.[qQ][dD][xX])", "Banco Dados GDB (*.[gG][dD][bB])",
                                                 "Banco Dados FDB (*.[fF][dD][bB])"}));
        EXPECT_TRUE(d->testOption(QFileDialog::HideNameFilterDetails));
        EXPECT_EQ(d->selectedNameFilter(), "Banco QDX");
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();  // QFileDialog hides its override
    });
    EXPECT_TRUE(dialog.execute());
    EXPECT_EQ(dialog.fileName, file);
    whenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(dialog.execute());
    EXPECT_EQ(dialog.fileName, file);

    whenShown<QInputDialog>([](QInputDialog* d) {
        EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
        d->setTextValue("segredo");
        d->accept();
    });
    EXPECT_EQ(app::dialogs().password({"Senha", "Senha:"}), std::optional<QString>("segredo"));

    app::setDialogProvider(scripted);
}
