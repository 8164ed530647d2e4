#pragma once
// The one way the program talks to the operator modally: message boxes, file
// dialogs and the password prompt. Windows call the functions below; the
// provider behind them shows real Qt dialogs, and tests install a scripted one
// that records every request and answers it.

#include <QFlags>
#include <QString>
#include <optional>

namespace quarvo::app {

enum class MsgIcon { None, Information, Warning, Question, Critical };

enum class MsgButton { NoButton = 0x0, Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };
Q_DECLARE_FLAGS(MsgButtons, MsgButton)

struct MessageRequest {
    QString caption;
    QString text;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButton::Ok;
    MsgButton defaultButton = MsgButton::Ok;
};

// The button that closing the box without a choice stands for: Cancel, else
// No, else the only button there is.
MsgButton closeButtonOf(MsgButtons buttons);

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    QString title;       // empty: the dialog's own
    QString filter;      // "Label|*.ext|Label2|*.ext2"
    QString initialDir;  // empty: the folder of fileName, else the current one
    QString defaultExt;  // without the dot; added when the name has none
    QString fileName;    // the name confirmed last time, offered again
};

struct PasswordRequest {
    QString caption;
    QString label;
};

// A piece of long work as its progress window sees it, from the GUI thread
// while a worker thread does the work.
class WorkMonitor {
public:
    virtual ~WorkMonitor() = default;
    virtual bool finished() const = 0;
    // What is being done, the count so far (and the total when known), the
    // time it has taken and the rate.
    virtual QString progressText() const = 0;
    virtual qint64 done() const = 0;
    virtual qint64 total() const = 0;  // below zero: not known
    // "Cancelar": the work stops at its next safe point; a statement running
    // in the server is stopped there.
    virtual void cancel() = 0;
    // The same click, landing when the count reaches `done`.
    virtual void cancelAt(qint64 done) = 0;
    // A single statement is running in the server.
    virtual bool statementRunning() const = 0;
};

struct ProgressRequest {
    QString title;  // the caption of the button that started the work
    // False while stopped work undoes its changes: that cannot be stopped.
    bool cancellable = true;
};

// What shows the dialogs. The program's own is built on Qt's dialogs.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // How long work runs before its progress window shows, in milliseconds.
    virtual int progressDelay() const { return 500; }
    // How long stopped work may take to undo its changes before its box
    // shows anyway, saying that the undo is underway; below zero, the box
    // waits for the end of the undo.
    virtual int undoingBoxDelay() const { return 60; }
    // Work is about to start on its worker thread; nothing shows yet.
    virtual void workStarting(const ProgressRequest& request, WorkMonitor& work) { (void)request, (void)work; }
    // The modal progress window; returns when the work has finished. By
    // default nothing shows: the events are handled until then.
    virtual void progress(const ProgressRequest& request, WorkMonitor& work);
    virtual MsgButton message(const MessageRequest& request) = 0;
    // The chosen path, or nothing when the operator cancelled.
    virtual std::optional<QString> fileDialog(const FileDialogRequest& request) = 0;
    // Typed with a masked echo; nothing when cancelled.
    virtual std::optional<QString> password(const PasswordRequest& request) = 0;
};

DialogProvider& dialogs();
// Installs a provider (nullptr: the Qt one) and returns the one it replaces.
DialogProvider* setDialogProvider(DialogProvider* provider);

// "Label|*.ext|Label2|*.a;*.b" -> "Label (*.ext);;Label2 (*.a *.b)". With
// anyCase each pattern matches its letters in either case ("*.FDB" ->
// "*.[fF][dD][bB]"): file names on Linux are case-sensitive, and a pattern
// written in capitals would hide every lower-case file.
QString qtNameFilters(const QString& filter, bool anyCase = false);
// One wildcard pattern matching its letters in either case; a pattern that
// already holds a character set is left as it is.
QString anyCasePattern(const QString& pattern);

MsgButton messageBox(const QString& caption, const QString& text, MsgIcon icon,
                     MsgButtons buttons, MsgButton defaultButton);

// The plain message: the program's title as caption, no icon, OK.
void showMessage(const QString& text);
// Warning with OK and Cancel, OK the default; true only for OK.
bool warningOkCancel(const QString& text);
// "Confirmação" with Yes and No, Yes the default; true only for Yes.
bool Confirmacao(const QString& question);

// A file dialog that lives as long as its owner and remembers the last name
// the operator confirmed in it; cancelling leaves that name as it was.
class FileDialog {
public:
    explicit FileDialog(FileDialogKind kind = FileDialogKind::Open) : kind_(kind) {}

    QString title;
    QString filter;
    QString initialDir;
    QString defaultExt;
    QString fileName;

    // True when a file was confirmed; fileName is then that file.
    bool execute();

private:
    FileDialogKind kind_;
};

}  // namespace quarvo::app

Q_DECLARE_OPERATORS_FOR_FLAGS(quarvo::app::MsgButtons)
