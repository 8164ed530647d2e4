#pragma once
// The test side of the dialog layer: every message box, file dialog and
// password prompt the program asks for is recorded and answered from a queue
// that the test fills beforehand. A request with no answer queued fails the
// test (with the box's text) and is answered with Cancel, No or nothing; an
// answer still queued when the test ends fails it too.
//
// A fresh ScriptedDialogs is installed before every test of a program that
// links this file and checked after it; scriptedDialogs() is the current one.

#include "app/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

namespace quarvo::test {

struct DialogRecord {
    enum Kind { Message, OpenFile, SaveFile, Password };
    Kind kind = Message;
    QString caption;  // message caption, file dialog title, prompt caption
    QString text;     // message text, prompt label
    app::MsgIcon icon = app::MsgIcon::None;
    app::MsgButtons buttons;
    app::MsgButton defaultButton = app::MsgButton::NoButton;
    QString filter;
    QString initialDir;
    QString defaultExt;
    QString fileName;
};

class ScriptedDialogs final : public app::DialogProvider {
public:
    ScriptedDialogs();   // installs itself
    ~ScriptedDialogs();  // puts the previous provider back

    // Answers, used in the order queued.
    ScriptedDialogs& press(app::MsgButton button);
    ScriptedDialogs& chooseFile(const QString& path);
    ScriptedDialogs& cancelFile();
    ScriptedDialogs& typePassword(const QString& password);
    ScriptedDialogs& cancelPassword();
    // Answers every message box for which no answer is queued, for tests that
    // check the boxes afterwards rather than foresee each one. The function
    // may also act at that moment (the box shows where a run is).
    using Responder = std::function<app::MsgButton(const DialogRecord&)>;
    ScriptedDialogs& respond(Responder responder);

    // Long work, answered apart from the boxes, one answer per piece of work
    // in order; work with no answer queued runs to its end. The progress
    // window shows at once unless a delay is set.
    ScriptedDialogs& cancelWorkAt(qint64 done);  // "Cancelar" as the count reaches `done`
    ScriptedDialogs& cancelStatement();          // "Cancelar" while a statement runs in the server
    // Runs on the GUI thread while the window is up and the work goes on.
    ScriptedDialogs& duringWork(std::function<void(app::WorkMonitor&)> action);
    void setProgressDelay(int ms) { progressDelay_ = ms; }
    // Stopped work that undoes its changes: by default its box waits for the
    // end of the undo, so the box tells the outcome.
    void setUndoingBoxDelay(int ms) { undoingBoxDelay_ = ms; }
    // The titles of the work started and of the progress windows shown.
    const QStringList& workStarted() const { return workStarted_; }
    const QStringList& progressShown() const { return progressShown_; }
    void forgetWork() {
        workStarted_.clear();
        progressShown_.clear();
    }

    const QList<DialogRecord>& records() const { return records_; }
    // The recorded requests, leaving none behind.
    QList<DialogRecord> take();
    qsizetype pending() const { return answers_.size(); }
    // Fails the running test for every answer not used, and drops them.
    void verifyAllUsed();

    app::MsgButton message(const app::MessageRequest& request) override;
    std::optional<QString> fileDialog(const app::FileDialogRequest& request) override;
    std::optional<QString> password(const app::PasswordRequest& request) override;
    int progressDelay() const override { return progressDelay_; }
    int undoingBoxDelay() const override { return undoingBoxDelay_; }
    void workStarting(const app::ProgressRequest& request, app::WorkMonitor& work) override;
    void progress(const app::ProgressRequest& request, app::WorkMonitor& work) override;

private:
    struct FileAnswer { std::optional<QString> path; };
    struct PasswordAnswer { std::optional<QString> password; };
    using Answer = std::variant<app::MsgButton, FileAnswer, PasswordAnswer>;

    template <class T>
    std::optional<T> next(const DialogRecord& record);

    app::DialogProvider* previous_ = nullptr;
    QList<Answer> answers_;
    QList<DialogRecord> records_;
    Responder responder_;

    struct WorkAnswer {
        qint64 cancelAt = -1;
        bool cancelStatement = false;
        std::function<void(app::WorkMonitor&)> action;
    };
    QList<WorkAnswer> workAnswers_;
    std::optional<WorkAnswer> currentWork_;
    int progressDelay_ = 0;
    int undoingBoxDelay_ = -1;
    QStringList workStarted_;
    QStringList progressShown_;
};

ScriptedDialogs& scriptedDialogs();

// "caption | text | icon | buttons", for messages that show what was asked.
QString describe(const DialogRecord& record);

}  // namespace quarvo::test
