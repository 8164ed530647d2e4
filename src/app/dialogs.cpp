/*
 * Shows the program's modal dialogs through one replaceable provider. The message helpers and
 * FileDialog pack their arguments into a request and pass it to dialogs(), which picks the
 * installed provider or, when current is null, the Qt one. The Qt provider builds a dialog for the
 * call, runs it application-modal and turns the outcome into the program's own types, with an
 * empty optional for a cancelled file or password prompt. Progress works by polling: a timer asks
 * the WorkMonitor whether the work has finished.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace quarvo::app {

namespace {

// The boxes belong to the window the operator is working in and block every
// window of the program while they are open.
QWidget* ownerWindow() { return QApplication::activeWindow(); }

QMessageBox::Icon qtIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Critical: return QMessageBox::Critical;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// Read in both directions: from the requested flags to Qt's buttons when the box is built, and
// from the clicked Qt button back to the flag.
constexpr std::pair<MsgButton, QMessageBox::StandardButton> buttonMap[] = {
    {MsgButton::Ok, QMessageBox::Ok},
    {MsgButton::Cancel, QMessageBox::Cancel},
    {MsgButton::Yes, QMessageBox::Yes},
    {MsgButton::No, QMessageBox::No},
};

// The progress window: the work's count, time and rate, a bar, and
// "Cancelar". It closes by itself when the work has finished; Esc and the
// close box ask for the stop like "Cancelar" does, and the window stays until
// the work has really stopped.
class ProgressWindow final : public QDialog {
public:
    // Keeps only a reference to the work, which must outlive the window.
    ProgressWindow(const ProgressRequest& request, WorkMonitor& work, QWidget* owner)
        : QDialog(owner), work_(work) {
        setObjectName(QStringLiteral("frmProgresso"));
        setWindowTitle(request.title);
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        label_ = new QLabel(this);
        label_->setObjectName(QStringLiteral("lblProgresso"));
        label_->setMinimumWidth(380);
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("pbProgresso"));
        cancel_ = new QPushButton(QStringLiteral("Cancelar"), this);
        cancel_->setObjectName(QStringLiteral("btnCancelar"));
        // Without this, Enter could press the button and stop the work by accident.
        cancel_->setAutoDefault(false);
        cancel_->setEnabled(request.cancellable);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        layout->addWidget(cancel_, 0, Qt::AlignRight);
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        connect(&timer_, &QTimer::timeout, this, [this] { update(); });
        timer_.start(20);
        update();
    }

    // The base class's reject is left out on purpose of the window's life: calling it would close
    // the window while the work still runs. Only the accept in update ends exec.
    void reject() override {
        work_.cancel();
        cancel_->setEnabled(false);
    }

private:
    // The end is looked for often, so the window goes as soon as the work
    // has stopped; the figures change a few times a second, which is all an
    // eye can follow, and painting them costs the work nothing more.
    void update() {
        // Asked on each 20 ms tick, ahead of the 250 ms limit below, so that limit never delays
        // the closing.
        if (work_.finished()) {
            timer_.stop();
            accept();
            return;
        }
        // The clock is not valid until its first start, so the first call fills in the figures at
        // once.
        if (shown_.isValid() && shown_.elapsed() < 250) return;
        shown_.start();
        label_->setText(work_.progressText());
        const qint64 total = work_.total();
        // A total of zero takes the busy branch too, which keeps the division below from dividing
        // by zero.
        if (total > 0) {
            bar_->setRange(0, 1000);
            // The bar counts in int and the work in qint64, so the bar shows thousandths: 45000
            // done of 60000 gives 750. The cap holds the bar at full when the count passes the
            // total.
            bar_->setValue(int(qMin<qint64>(1000, work_.done() * 1000 / total)));
        } else {
            bar_->setRange(0, 0);  // busy
        }
    }

    WorkMonitor& work_;
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer timer_;
    QElapsedTimer shown_;
};

class QtDialogProvider final : public DialogProvider {
public:
    void progress(const ProgressRequest& request, WorkMonitor& work) override {
        if (work.finished()) return;
        ProgressWindow window(request, work, ownerWindow());
        window.exec();
    }

    MsgButton message(const MessageRequest& request) override {
        QMessageBox box(qtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                        ownerWindow());
        box.setWindowModality(Qt::ApplicationModal);
        for (auto [ours, qt] : buttonMap) {
            // A default button that is not among the requested buttons is never reached here, so
            // it has no effect.
            if (!request.buttons.testFlag(ours)) continue;
            QPushButton* b = box.addButton(qt);
            if (ours == request.defaultButton) box.setDefaultButton(b);
        }
        box.exec();
        // If the box was closed with no button clicked, this finds no standard button, the loop
        // below matches nothing, and closeButtonOf gives the answer.
        const auto clicked = box.standardButton(box.clickedButton());
        for (auto [ours, qt] : buttonMap)
            if (qt == clicked && request.buttons.testFlag(ours)) return ours;
        return closeButtonOf(request.buttons);
    }

    std::optional<QString> fileDialog(const FileDialogRequest& request) override {
        QFileDialog dlg(ownerWindow(), request.title);
        dlg.setWindowModality(Qt::ApplicationModal);
        const bool open = request.kind == FileDialogKind::Open;
        dlg.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dlg.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // The callers that replace files ask the operator themselves.
        dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
        // Files to open are listed whatever the case of their names; the
        // character sets that this takes stay out of sight. A save dialog
        // keeps the patterns as given, since it takes its suffix from them.
        if (!request.filter.isEmpty()) {
            dlg.setNameFilter(qtNameFilters(request.filter, open));
            if (open) dlg.setOption(QFileDialog::HideNameFilterDetails, true);
        }
        // The suffix is wanted bare, so leading stars and dots go: "*.sql" becomes "sql". An
        // extension made up of nothing else ends empty and sets no suffix.
        QString suffix = request.defaultExt;
        while (suffix.startsWith('*') || suffix.startsWith('.')) suffix.remove(0, 1);
        if (!suffix.isEmpty()) dlg.setDefaultSuffix(suffix);
        if (!request.initialDir.isEmpty())
            dlg.setDirectory(request.initialDir);
        else if (!request.fileName.isEmpty())
            dlg.setDirectory(QFileInfo(request.fileName).absolutePath());
        if (!request.fileName.isEmpty()) dlg.selectFile(request.fileName);
        // An accepted dialog without a file counts as cancelled, which also keeps constFirst away
        // from an empty list.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
        return dlg.selectedFiles().constFirst();
    }

    // An empty entry confirmed with OK comes back as an empty string, distinct from the empty
    // optional of a cancel.
    std::optional<QString> password(const PasswordRequest& request) override {
        QInputDialog dlg(ownerWindow());
        dlg.setWindowModality(Qt::ApplicationModal);
        dlg.setWindowTitle(request.caption);
        dlg.setLabelText(request.label);
        dlg.setTextEchoMode(QLineEdit::Password);
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.textValue();
    }
};

QtDialogProvider& qtProvider() {
    static QtDialogProvider provider;
    return provider;
}

// Not owned: nothing here deletes the provider, so it must stay alive for as long as it is
// installed.
DialogProvider* current = nullptr;

}  // namespace

// Waits in a local event loop that a 10 ms timer ends. User input is held back meanwhile, so the
// operator cannot start anything else. Work that is already done skips the loop; work that ends
// just after that check is caught by the next tick.
void DialogProvider::progress(const ProgressRequest&, WorkMonitor& work) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (work.finished()) loop.quit();
    });
    poll.start(10);
    if (!work.finished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The order of the list is the order of preference: Yes with No gives No, and Ok with Yes gives
// Ok. An empty set gives NoButton.
MsgButton closeButtonOf(MsgButtons buttons) {
    for (MsgButton b : {MsgButton::Cancel, MsgButton::No, MsgButton::Ok, MsgButton::Yes})
        if (buttons.testFlag(b)) return b;
    return MsgButton::NoButton;
}

DialogProvider& dialogs() { return current ? *current : qtProvider(); }

// The result may be nullptr, meaning the Qt provider was in use; passing it back in restores that
// state.
DialogProvider* setDialogProvider(DialogProvider* provider) {
    DialogProvider* previous = current;
    current = provider;
    return previous;
}

QString anyCasePattern(const QString& pattern) {
    // Putting sets around the letters inside an existing set would break it.
    if (pattern.contains('[')) return pattern;
    QString out;
    for (QChar c : pattern) {
        // Characters with a single form, such as stars, dots and digits, pass through unchanged:
        // "*.fb2" becomes "*.[fF][bB]2".
        const QChar lower = c.toLower(), upper = c.toUpper();
        if (lower == upper)
            out += c;
        else
            out += QStringLiteral("[%1%2]").arg(lower, upper);
    }
    return out;
}

QString qtNameFilters(const QString& filter, bool anyCase) {
    const QStringList parts = filter.split('|');
    QStringList out;
    // Labels and patterns come in pairs, and a last label without a pattern is dropped: "A|*.a|B"
    // gives only "A (*.a)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = anyCase ? anyCasePattern(p.trimmed()) : p.trimmed();
        // Both values go in through one arg call, so a "%2" inside a label is not mistaken for the
        // place of the patterns.
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return out.join(QStringLiteral(";;"));
}

MsgButton messageBox(const QString& caption, const QString& text, MsgIcon icon,
                     MsgButtons buttons, MsgButton defaultButton) {
    // The braces fill MessageRequest by position. Caption and text have the same type, so swapping
    // them, here or in the struct, would still compile.
    return dialogs().message({caption, text, icon, buttons, defaultButton});
}

void showMessage(const QString& text) {
    messageBox(QGuiApplication::applicationDisplayName(), text, MsgIcon::None, MsgButton::Ok,
               MsgButton::Ok);
}

bool warningOkCancel(const QString& text) {
    return messageBox(QStringLiteral("Aviso"), text, MsgIcon::Warning,
                      MsgButton::Ok | MsgButton::Cancel, MsgButton::Ok) == MsgButton::Ok;
}

bool Confirmacao(const QString& question) {
    return messageBox(QStringLiteral("Confirmação"), question, MsgIcon::Question,
                      MsgButton::Yes | MsgButton::No, MsgButton::Yes) == MsgButton::Yes;
}

bool FileDialog::execute() {
    // Five strings in a row are matched to the fields of FileDialogRequest by position alone; keep
    // both orders the same.
    const auto chosen = dialogs().fileDialog({kind_, title, filter, initialDir, defaultExt, fileName});
    if (!chosen) return false;
    fileName = *chosen;
    return true;
}

}  // namespace quarvo::app
