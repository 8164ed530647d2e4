/*
 * Holds the program's window list, remembers which top-level window was active before, and reports
 * the exceptions caught by guarded. Such an exception becomes text in exceptionMessage and goes on
 * to handleException, which calls the installed handler or, without one, shows a message box.
 * Registering a form also starts the activation tracker, and the order of registration decides
 * which form mainForm returns.
 */
#include "app/application.h"

#include "app/dialogs.h"
#include "common/error.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace quarvo::app {

namespace {

QList<QWidget*> formList;
ExceptionHandler exceptionHandler;
std::function<void()> beforeHandler;

// Remembers which top-level window was active before the current one. An
// application-wide filter sees the activation before the window itself does,
// so while a window handles its own activation, `previous` is the one before.
class ActivationTracker : public QObject {
public:
    QPointer<QWidget> current;
    QPointer<QWidget> previous;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) {
                // The old value must move over before it is overwritten. Going from a form to a
                // message box and back leaves the box in previous and the form in current.
                previous = current;
                current = w;
            }
        }
        return false;
    }
};

ActivationTracker* tracker() {
    // The application object owns the tracker; once it has deleted it, the QPointer reads null and
    // a later application gets a new one.
    static QPointer<ActivationTracker> instance;
    if (!instance && QCoreApplication::instance()) {
        instance = new ActivationTracker;
        instance->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(instance);
    }
    return instance;
}

}  // namespace

void registerForm(QWidget* form) {
    tracker();
    formList.append(form);
}

void unregisterForm(QWidget* form) { formList.removeAll(form); }

const QList<QWidget*>& forms() { return formList; }

QWidget* mainForm() { return formList.isEmpty() ? nullptr : formList.constFirst(); }

bool previousActiveWasOtherForm(const QWidget* self) {
    const ActivationTracker* t = tracker();
    if (!t || !t->previous || t->previous == self) return false;
    return formList.contains(t->previous.data());
}

HandlerEvents& handlerEvents() {
    static HandlerEvents events;
    return events;
}

void setBeforeHandler(std::function<void()> settle) { beforeHandler = std::move(settle); }

void runBeforeHandler() {
    if (beforeHandler) beforeHandler();
}

void setExceptionHandler(ExceptionHandler handler) { exceptionHandler = std::move(handler); }

// Nothing may escape from here: guarded is noexcept and calls this inside its catch block, so a
// second exception would end the program.
void handleException(QObject* sender, const QString& message) {
    try {
        if (exceptionHandler)
            exceptionHandler(sender, message);
        else
            messageBox(QGuiApplication::applicationDisplayName(), message, MsgIcon::Critical,
                       MsgButton::Ok, MsgButton::Ok);
    } catch (...) {
        // The report itself failed; there is nobody left to tell.
    }
}

// Throws the stored exception again to sort it by type; e must not be null.
QString exceptionMessage(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const quarvo::Error& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("Erro desconhecido");
}

}  // namespace quarvo::app
