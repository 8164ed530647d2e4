#include "app/startup.h"

#include "app/UFuncoes.h"
#include "app/application.h"
#include "app/signals.h"
#include "common/routines.h"
#include "dialogs/ufrmEmpty.h"
#include "main/uFrmQuarvo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <csignal>

namespace quarvo::app {

namespace {

// Qt does not let exceptions cross its event loop; any that a handler let
// through is reported like every other failure.
class QuarvoApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        bool result = false;
        guarded(receiver, [&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

}  // namespace

void installTranslations() {
    static QPointer<QTranslator> installed;  // owned by the application object
    if (installed) return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_pt_BR"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

void createForms() {
    // A file-size limit (ulimit -f) must make a write fail, so the export
    // reports it and removes its partial file, rather than end the program
    // with the session's uncommitted work.
    std::signal(SIGXFSZ, SIG_IGN);
    createForm(frmQuarvo);
    createForm(Form1);
    createForm(Funcoes);
}

void destroyForms() {
    while (!forms().isEmpty()) delete forms().constLast();
}

int runProgram(char* programName, const std::function<void()>& started) {
    // The program reads no command line: Qt sees only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QuarvoApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Quarvo"));
    // The desktop entry and icon that installing puts in place.
    QGuiApplication::setDesktopFileName(QLatin1String(applicationId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quarvo/quarvo.svg")));
    installTranslations();
    // Before any database attachment: the client library then leaves these
    // signals to the program.
    ShutdownSignals shutdownSignals;

    createForms();
    mainForm()->showMaximized();
    if (started) QTimer::singleShot(0, mainForm(), [&started] { guarded(mainForm(), started); });
    const int code = QApplication::exec();
    destroyForms();
    return code;
}

}  // namespace quarvo::app
