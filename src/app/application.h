#pragma once
// The program's own windows and its one report for failures that no handler
// catches. Handlers run inside `guarded`, so an exception never crosses Qt's
// event loop: it ends the handler and is shown, and the program goes on.

#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace quarvo::app {

// Windows created through createForm, in order; the first is the main window.
void registerForm(QWidget* form);
void unregisterForm(QWidget* form);
const QList<QWidget*>& forms();
QWidget* mainForm();

template <class T>
T* createForm(T*& reference) {
    reference = new T;
    registerForm(reference);
    return reference;
}

// True when the window that was active before the currently active one is one
// of the program's own windows other than `self` (message boxes and file
// dialogs are not).
bool previousActiveWasOtherForm(const QWidget* self);

// The application-wide report. Until a handler is installed the default report
// shows the message with the program's title and an error icon.
using ExceptionHandler = std::function<void(QObject* sender, const QString& message)>;
void setExceptionHandler(ExceptionHandler handler);
void handleException(QObject* sender, const QString& message);

// The text an exception is reported with.
QString exceptionMessage(std::exception_ptr e);

template <class F>
void guarded(QObject* sender, F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
    } catch (...) {
        handleException(sender, exceptionMessage(std::current_exception()));
    }
}

class HandlerEvents;
HandlerEvents& handlerEvents();

// Tells the windows that an operator's handler has ended, whether it
// succeeded or failed, so that what they show of the program's state (the
// status line) catches up once, whatever the handler did.
class HandlerEvents : public QObject {
    Q_OBJECT
public:
    // Handlers running now: one while a handler runs, more while a modal
    // dialog that a handler opened runs handlers of its own. Each
    // handlerFinished of a nested handler comes while this is above zero.
    int running() const { return running_; }

    struct Running {
        Running() { ++handlerEvents().running_; }
        ~Running() { --handlerEvents().running_; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    };

signals:
    void handlerFinished();

private:
    int running_ = 0;
};

// What must be settled before an operator's handler runs (the row being
// edited in the grid is posted); when it fails, the handler does not run.
// Runs for the outermost handler only.
void setBeforeHandler(std::function<void()> settle);
void runBeforeHandler();

// Runs an operator's handler as every one runs: the settling above first
// (unless the handler works on the row being edited itself), inside the
// guard, then tells the windows that it has ended. For handlers that no
// signal starts (keys the grid passes on).
template <class F>
void runHandler(QObject* sender, F&& handler, bool settleFirst = true) {
    {
        const bool outermost = handlerEvents().running() == 0;
        const HandlerEvents::Running running;
        guarded(sender, [&] {
            if (settleFirst && outermost) runBeforeHandler();
            std::forward<F>(handler)();
        });
    }
    emit handlerEvents().handlerFinished();
}

// Connects a signal to a handler method of `receiver` through the guard.
template <class Sender, class Signal, class Receiver>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)()) {
    return QObject::connect(sender, signal, receiver, [sender, receiver, handler] {
        runHandler(sender, [&] { (receiver->*handler)(); });
    });
}

}  // namespace quarvo::app
