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
#include <QFileInfo>
#include <QTest>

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
    EXPECT_EQ(m.DBDados->geometry(), QRect(0, 250, m.width(), m.height() - 250));
    EXPECT_FALSE(m.pnlMemo->isVisible());
    EXPECT_EQ(m.memo->toPlainText(), "memo");
    EXPECT_EQ(m.btncon->text(), "Conectar");
    EXPECT_EQ(m.edtServer->text(), "");  // the embedded engine by default
    EXPECT_FALSE(m.dtbSuporte.connected());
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
