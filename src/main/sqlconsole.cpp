// The SQL tab: the free text run as a query or as a command, and the script
// runner that replays the INSERT and UPDATE lines of a text file.

#include "main/uFrmQuarvo.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "app/plaintext.h"
#include "common/textfile.h"
#include "db/scriptlines.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>

#include <optional>

namespace quarvo {

namespace {

// Lines of the script file between two commits, counted whether executed or not.
constexpr qint64 linesPerCommit = 500;

// True when the line begins with `word` once its letters a to z are
// capitalised; no other character is folded (an accented letter or a blank
// before the word makes it a different line).
bool beginsWithWord(const QString& line, QLatin1StringView word) {
    if (line.size() < word.size()) return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t c = line[i].unicode();
        if (c >= u'a' && c <= u'z') c = char16_t(c - (u'a' - u'A'));
        if (c != char16_t(word[i].unicode())) return false;
    }
    return true;
}

// Label15 shows the script line being run, and a line can be megabytes long.
// A label lays out its whole text at every paint, which costs seconds and many
// times the line's size in memory, although only the first characters reach
// the label's few hundred pixels. So only a prefix that more than fills the
// label is painted; the label's text is still the whole line.
class VisiblePrefixPainter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* label = static_cast<QLabel*>(watched);
        const QString text = label->text();
        const qsizetype enough = qMax<qsizetype>(4096, 4 * qsizetype(label->width()));
        if (text.size() <= enough) return false;
        QPainter painter(label);
        label->style()->drawItemText(&painter, label->contentsRect(),
                                     QStyle::visualAlignment(label->layoutDirection(), label->alignment()),
                                     label->palette(), label->isEnabled(), text.left(enough),
                                     label->foregroundRole());
        return true;
    }
};

void showAtOnce(QLabel* label, const QString& text) {
    label->setText(text);
    label->repaint();
}

// The failed lines of a run, in file order, added to the memo a batch at a
// time: appending them one by one costs more than running the statements.
class ErrorList {
public:
    explicit ErrorList(QPlainTextEdit* memo) : memo_(memo) {}
    void add(const QString& line) {
        pending_ << line;
        ++count_;
    }
    // Before anything can show the memo: a repaint, a message box, the end.
    void flush() {
        if (pending_.isEmpty()) return;
        memo_->appendPlainText(pending_.join(u'\n'));
        pending_.clear();
    }
    qint64 count() const { return count_; }

private:
    QPlainTextEdit* memo_;
    QStringList pending_;
    qint64 count_ = 0;
};

}  // namespace

void TfrmQuarvo::connectSqlConsoleHandlers() {
    using app::connectGuarded;
    connectGuarded(Button1, &QPushButton::clicked, this, &TfrmQuarvo::Button1Click);
    connectGuarded(Button2, &QPushButton::clicked, this, &TfrmQuarvo::Button2Click);
    connectGuarded(btnExecut, &QToolButton::clicked, this, &TfrmQuarvo::btnExecutClick);
    connectGuarded(Button3, &QPushButton::clicked, this, &TfrmQuarvo::Button3Click);
    Label15->installEventFilter(new VisiblePrefixPainter(Label15));
}

void TfrmQuarvo::Button1Click() {
    qryScript.clearSql();
    qryScript.setSql(app::editorText(memoscript));
    qryScript.open();
}

void TfrmQuarvo::Button2Click() {
    qryScript.clearSql();
    qryScript.setSql(app::editorText(memoscript));
    qryScript.execSql();
    if (app::Confirmacao(QStringLiteral("dar Commit na Transacao ? "))) SpeedButton9Click();
}

void TfrmQuarvo::btnExecutClick() {
    // Confirmed or cancelled: the dialog's name (the last confirmed one) goes
    // to the box either way.
    AbrirArq.execute();
    edtEnd->setText(AbrirArq.fileName);
}

// Two passes over the file, streamed: the first counts its lines so the
// total shows before anything runs, the second executes them.
void TfrmQuarvo::Button3Click() {
    std::optional<TextFileReader> arq(std::in_place, edtEnd->text());

    // Counters are 64-bit: a file of more than 2^31 lines still counts right.
    qint64 total = 0;
    QByteArray raw;
    while (arq->readRawLine(raw)) ++total;
    raw.clear();

    memo->clear();
    setMemoShowsScriptErrors(true);
    showAtOnce(lbltot, QStringLiteral("Total de Linhas: %1").arg(total));

    arq->rewind();
    qint64 linha = 0;
    ErrorList erros(memo);
    // Each executed line is the whole statement text of the query, run with
    // the fate it has alone; a failure of any kind is listed and the run goes on.
    db::ScriptLines lines(qryScript);
    lines.running = [this](const QString& line) { Label15->setText(line); };
    lines.failed = [&erros](const QString& line) { erros.add(line); };
    QString line;
    try {
        while (arq->readLine(line)) {
            ++linha;
            if (beginsWithWord(line, QLatin1StringView("INSERT INTO"))) lines.add(line);
            if (beginsWithWord(line, QLatin1StringView("UPDATE"))) lines.add(line);
            if (linha % linesPerCommit == 0) {
                lines.flush();
                erros.flush();
                dtmSuporteCommit(&qryScript);
                showAtOnce(lblatual, QStringLiteral("Linha Atual: %1").arg(linha));
                showAtOnce(lblerro, QStringLiteral("erros: %1").arg(erros.count()));
            }
        }
    } catch (...) {
        // A read error or a lost connection ends the run. The lines read
        // before it still run where the connection allows; those that failed
        // stay listed.
        try {
            lines.flush();
        } catch (...) {
            erros.flush();
            throw;
        }
        erros.flush();
        throw;
    }
    lines.flush();
    erros.flush();
    dtmSuporteCommit(&qryScript);
    showAtOnce(lblatual, QStringLiteral("Linha Atual: %1").arg(linha));
    arq.reset();

    app::showMessage(QStringLiteral("Processo Concluido"));
}

}  // namespace quarvo
