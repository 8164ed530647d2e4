#include "app/application.h"
#include "app/startup.h"

#include <QApplication>
#include <QWidget>

namespace {

// Qt does not let exceptions cross its event loop; any that a handler let
// through is reported like every other failure.
class QuarvoApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        bool result = false;
        quarvo::app::guarded(receiver, [&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

}  // namespace

int main(int, char** argv) {
    // The program reads no command line: Qt sees only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QuarvoApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Quarvo"));

    quarvo::app::createForms();
    quarvo::app::mainForm()->showMaximized();
    const int code = QApplication::exec();
    quarvo::app::destroyForms();
    return code;
}
