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

// Connects a signal to a handler method of `receiver` through the guard; the
// handler takes the signal's first arguments, or none.
template <class Sender, class Signal, class Receiver, class... Args>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)(Args...)) {
    return QObject::connect(sender, signal, receiver, [sender, receiver, handler](Args... args) {
        {
            const HandlerEvents::Running running;
            guarded(sender, [&] { (receiver->*handler)(args...); });
        }
        emit handlerEvents().handlerFinished();
    });
}

}  // namespace quarvo::app
