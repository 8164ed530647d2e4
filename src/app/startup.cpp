#include "app/startup.h"

#include "app/UFuncoes.h"
#include "app/application.h"
#include "app/signals.h"
#include "dialogs/ufrmEmpty.h"
#include "main/uFrmQuarvo.h"

#include <QApplication>
#include <QTimer>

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

void createForms() {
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
