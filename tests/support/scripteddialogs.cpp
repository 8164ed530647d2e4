/*
 * Stands in for the application's dialog provider, so that message boxes, file dialogs, password
 * prompts and progress displays are answered from what a test queued beforehand. Box, file and
 * password requests are recorded and draw on one shared queue, so answers must be queued in the
 * order the program asks. Long work has a queue of its own, read when the work starts and acted on
 * while its progress is shown. A GoogleTest listener gives each test a fresh instance and fails
 * the test at its end if answers are left over.
 */
#include "support/scripteddialogs.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace quarvo::test {

namespace {

QString iconName(app::MsgIcon icon) {
    switch (icon) {
    case app::MsgIcon::Information: return QStringLiteral("Information");
    case app::MsgIcon::Warning: return QStringLiteral("Warning");
    case app::MsgIcon::Question: return QStringLiteral("Question");
    case app::MsgIcon::Critical: return QStringLiteral("Critical");
    case app::MsgIcon::None: break;
    }
    return QStringLiteral("None");
}

// The order is fixed however the flags were combined: No with Yes gives "Yes+No", and an empty set
// gives an empty string.
QString buttonNames(app::MsgButtons buttons) {
    QStringList names;
    if (buttons.testFlag(app::MsgButton::Ok)) names << QStringLiteral("OK");
    if (buttons.testFlag(app::MsgButton::Cancel)) names << QStringLiteral("Cancel");
    if (buttons.testFlag(app::MsgButton::Yes)) names << QStringLiteral("Yes");
    if (buttons.testFlag(app::MsgButton::No)) names << QStringLiteral("No");
    return names.join('+');
}

// One ScriptedDialogs per test, so no real dialog can ever block a test run.
class DialogScriptListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { current = std::make_unique<ScriptedDialogs>(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        // Checked before the reset, while the leftovers still exist and a failure still counts
        // against this test.
        if (current) current->verifyAllUsed();
        current.reset();
    }
    static inline std::unique_ptr<ScriptedDialogs> current;
};

// Set during static initialisation, so the listener is in place before main() runs the tests.
// GoogleTest owns it after Append() and deletes it.
const bool listenerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DialogScriptListener);
    return true;
}();

}  // namespace

QString describe(const DialogRecord& r) {
    switch (r.kind) {
    case DialogRecord::Message:
        return QStringLiteral("message box \"%1\" | \"%2\" | %3 | %4")
            .arg(r.caption, r.text, iconName(r.icon), buttonNames(r.buttons));
    case DialogRecord::OpenFile:
    case DialogRecord::SaveFile:
        return QStringLiteral("%1 dialog (filter \"%2\", file \"%3\")")
            .arg(r.kind == DialogRecord::OpenFile ? "open" : "save", r.filter, r.fileName);
    case DialogRecord::Password:
        return QStringLiteral("password prompt \"%1\" | \"%2\"").arg(r.caption, r.text);
    }
    return {};
}

// Creates an instance on demand when called outside a running test, where the listener holds none.
ScriptedDialogs& scriptedDialogs() {
    (void)listenerInstalled;
    if (!DialogScriptListener::current) DialogScriptListener::current = std::make_unique<ScriptedDialogs>();
    return *DialogScriptListener::current;
}

// Takes over as provider for as long as the object lives; the one it replaced is kept for the
// destructor to put back.
ScriptedDialogs::ScriptedDialogs() { previous_ = app::setDialogProvider(this); }

ScriptedDialogs::~ScriptedDialogs() { app::setDialogProvider(previous_); }

ScriptedDialogs& ScriptedDialogs::press(app::MsgButton button) {
    answers_.append(button);
    return *this;
}
ScriptedDialogs& ScriptedDialogs::chooseFile(const QString& path) {
    answers_.append(FileAnswer{path});
    return *this;
}
// Queues an answer without a path, which fileDialog() hands on as a cancelled dialog; an empty
// queue gives the same nullopt but also fails the test.
ScriptedDialogs& ScriptedDialogs::cancelFile() {
    answers_.append(FileAnswer{});
    return *this;
}
ScriptedDialogs& ScriptedDialogs::typePassword(const QString& password) {
    answers_.append(PasswordAnswer{password});
    return *this;
}
ScriptedDialogs& ScriptedDialogs::cancelPassword() {
    answers_.append(PasswordAnswer{});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::respond(Responder responder) {
    responder_ = std::move(responder);
    return *this;
}

// Empties the list as it returns it, so a second call gives just the requests made since the
// first.
QList<DialogRecord> ScriptedDialogs::take() { return std::exchange(records_, {}); }

ScriptedDialogs& ScriptedDialogs::cancelWorkAt(qint64 done) {
    workAnswers_.append({done, false, {}});
    return *this;
}
// The -1 means no count to stop at, since workStarting() passes on only values from 0 up; the true
// makes progress() cancel once a statement runs.
ScriptedDialogs& ScriptedDialogs::cancelStatement() {
    workAnswers_.append({-1, true, {}});
    return *this;
}
ScriptedDialogs& ScriptedDialogs::duringWork(std::function<void(app::WorkMonitor&)> action) {
    workAnswers_.append({-1, false, std::move(action)});
    return *this;
}

// A count to stop at is set before the worker starts, so the stop lands
// exactly there whatever the threads' timing.
void ScriptedDialogs::workStarting(const app::ProgressRequest& request, app::WorkMonitor& work) {
    workStarted_ << request.title;
    // Drops an answer that earlier work took but never showed progress for, so it cannot act on
    // this one.
    currentWork_.reset();
    if (workAnswers_.isEmpty()) return;
    currentWork_ = workAnswers_.takeFirst();
    if (currentWork_->cancelAt >= 0) work.cancelAt(currentWork_->cancelAt);
}

void ScriptedDialogs::progress(const app::ProgressRequest& request, app::WorkMonitor& work) {
    if (!request.cancellable) {  // the undo after a stop: nothing to answer
        app::DialogProvider::progress(request, work);
        return;
    }
    progressShown_ << request.title;
    const std::optional<WorkAnswer> answer = std::exchange(currentWork_, std::nullopt);
    if (answer && answer->action) answer->action(work);
    bool cancelSent = false;
    // Keeps the caller here until the worker has finished: each round handles events for up to 5
    // ms, then sleeps 1 ms so the wait does not spin.
    while (!work.finished()) {
        if (answer && answer->cancelStatement && !cancelSent && work.statementRunning()) {
            // Into the server's execution, not before it starts.
            QThread::msleep(100);
            work.cancel();
            cancelSent = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    if (answer && answer->cancelStatement && !cancelSent)
        ADD_FAILURE() << "the work \"" << request.title.toStdString() << "\" ended before its statement could be cancelled";
}

void ScriptedDialogs::verifyAllUsed() {
    if (!workAnswers_.isEmpty()) {
        ADD_FAILURE() << workAnswers_.size() << " queued answer(s) for long work never used";
        workAnswers_.clear();
    }
    if (!answers_.isEmpty())
        ADD_FAILURE() << answers_.size() << " queued dialog answer(s) never used; requests seen: "
                      << records_.size();
    answers_.clear();
}

// The next answer when it is of the kind the request needs; otherwise the
// test fails and the request gets the "closed" answer.
template <class T>
std::optional<T> ScriptedDialogs::next(const DialogRecord& record) {
    // Recorded before the checks, so a request that goes unanswered still shows up in take().
    records_.append(record);
    if (answers_.isEmpty()) {
        ADD_FAILURE() << "unanswered " << describe(record).toStdString();
        return std::nullopt;
    }
    // A mismatched answer stays at the head of the queue: with a file answer queued, a message box
    // fails the test and a file dialog after it still gets its path.
    if (!std::holds_alternative<T>(answers_.constFirst())) {
        ADD_FAILURE() << "the next queued answer is for another kind of dialog; asked: "
                      << describe(record).toStdString();
        return std::nullopt;
    }
    return std::get<T>(answers_.takeFirst());
}

app::MsgButton ScriptedDialogs::message(const app::MessageRequest& request) {
    DialogRecord r;
    r.kind = DialogRecord::Message;
    r.caption = request.caption;
    r.text = request.text;
    r.icon = request.icon;
    r.buttons = request.buttons;
    r.defaultButton = request.defaultButton;
    // The responder is asked only once the queue is empty, so queued answers come first.
    if (answers_.isEmpty() && responder_) {
        records_.append(r);
        const app::MsgButton answer = responder_(r);
        if (request.buttons.testFlag(answer)) return answer;
        ADD_FAILURE() << "the responder chose a button the box lacks; asked: " << describe(r).toStdString();
        return app::closeButtonOf(request.buttons);
    }
    const auto answer = next<app::MsgButton>(r);
    if (!answer) return app::closeButtonOf(request.buttons);
    // The answer has already left the queue here, so the next request gets the one after it.
    if (!request.buttons.testFlag(*answer)) {
        ADD_FAILURE() << "the box has no such button; asked: " << describe(r).toStdString();
        return app::closeButtonOf(request.buttons);
    }
    return *answer;
}

std::optional<QString> ScriptedDialogs::fileDialog(const app::FileDialogRequest& request) {
    DialogRecord r;
    r.kind = request.kind == app::FileDialogKind::Open ? DialogRecord::OpenFile : DialogRecord::SaveFile;
    r.caption = request.title;
    r.filter = request.filter;
    r.initialDir = request.initialDir;
    r.defaultExt = request.defaultExt;
    r.fileName = request.fileName;
    const auto answer = next<FileAnswer>(r);
    return answer ? answer->path : std::nullopt;
}

std::optional<QString> ScriptedDialogs::password(const app::PasswordRequest& request) {
    DialogRecord r;
    r.kind = DialogRecord::Password;
    r.caption = request.caption;
    r.text = request.label;
    const auto answer = next<PasswordAnswer>(r);
    return answer ? answer->password : std::nullopt;
}

}  // namespace quarvo::test
