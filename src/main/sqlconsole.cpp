// The SQL tab: the free text run as a query or as a command, and the script
// runner that replays the INSERT and UPDATE lines of a text file.

#include "main/uFrmQuarvo.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "app/plaintext.h"
#include "main/longwork.h"
#include "ops/history/setrecording.h"
#include "ops/script.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>

#include <atomic>
#include <chrono>
#include <mutex>

namespace quarvo {

namespace {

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

// Each value the progress labels take is painted, not only the last one.
void showAtOnce(QLabel* label, const QString& text) {
    label->setText(text);
    label->repaint();
}

// The worker's news for the labels and the error list. Label15 shows only the
// latest line: one update waits on the window at a time, and a new one goes
// at most every few hundredths of a second, since waking the window and
// laying the label out for each line would cost a good part of what running
// the line costs. showLatest() gives the label the last line once the run is over.
class ScriptLabels final : public ops::ScriptEvents {
public:
    explicit ScriptLabels(TfrmQuarvo& w) : w_(w) {}
    void counted(int64_t lines) override {
        started_ = true;
        showOnWindow(&w_, [this, lines] {
            w_.memo->clear();
            w_.setMemoShowsScriptErrors(true);
            showAtOnce(w_.lbltot, QStringLiteral("Total de Linhas: %1").arg(lines));
        });
    }
    void running(const QString& line) override {
        std::lock_guard lock(mutex_);
        latest_ = line;
        shown_ = false;
        if (posted_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < nextPost_) return;
        nextPost_ = now + kLabelInterval;
        posted_ = true;
        showOnWindow(&w_, [this] {
            std::lock_guard lock(mutex_);
            w_.Label15->setText(latest_);
            shown_ = true;
            posted_ = false;
        });
    }
    void showLatest() {
        std::lock_guard lock(mutex_);
        if (!shown_) w_.Label15->setText(latest_);
        shown_ = true;
    }
    void failed(const QStringList& lines) override {
        showOnWindow(&w_, [this, text = lines.join(u'\n')] { w_.memo->appendPlainText(text); });
    }
    void reached(int64_t line, int64_t errors) override {
        showOnWindow(&w_, [this, line, errors] {
            showAtOnce(w_.lblatual, QStringLiteral("Linha Atual: %1").arg(line));
            showAtOnce(w_.lblerro, QStringLiteral("erros: %1").arg(errors));
        });
    }
    void ended(int64_t line) override {
        showOnWindow(&w_, [this, line] { showAtOnce(w_.lblatual, QStringLiteral("Linha Atual: %1").arg(line)); });
    }
    // The file was read: its lines may have run from then on.
    bool started() const { return started_; }

private:
    static constexpr std::chrono::milliseconds kLabelInterval{40};
    TfrmQuarvo& w_;
    std::mutex mutex_;
    QString latest_;
    bool shown_ = true;
    bool posted_ = false;
    std::atomic<bool> started_ = false;
    std::chrono::steady_clock::time_point nextPost_{};
};

// A plain query reads and changes nothing: its first word (after blanks and
// comments) is SELECT or WITH. Anything else may change data outside the
// history of changes.
bool isPlainQuery(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        while (i < n && text[i].isSpace()) ++i;
        if (text.mid(i, 2) == QLatin1String("--")) {
            while (i < n && text[i] != u'\n') ++i;
        } else if (text.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && text[j].isLetter()) ++j;
    const QString word = text.mid(i, j - i);
    return word.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0 ||
           word.compare(QLatin1String("WITH"), Qt::CaseInsensitive) == 0;
}

// Listed in the history as run without it, so the operator knows what ran.
// The statement has run by then: a history that cannot be opened (its folder
// not writable) must not keep the commit question or the run's report from
// the operator, so that failure is not passed on.
void noteRun(TfrmQuarvo& w, QAbstractButton* button, const QString& table, const QString& text) {
    try {
        ops::HistoryScope history = w.historyKeeper.scope();
        ops::noteWithoutHistory(history, button->text(), table, text);
    } catch (const std::exception&) {
    }
}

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
    const QString text = qryScript.sqlText();
    if (!runLongWork(*this, Button1->text(), [this](ops::Progress& p) { ops::openDataSet(qryScript, p); })) return;
    // EXECUTE PROCEDURE, EXECUTE BLOCK, UPDATE ... RETURNING give rows too.
    if (!isPlainQuery(text)) noteRun(*this, Button1, {}, text);
}

void TfrmQuarvo::Button2Click() {
    qryScript.clearSql();
    qryScript.setSql(app::editorText(memoscript));
    const QString text = qryScript.sqlText();
    if (!runLongWork(*this, Button2->text(),
                     [this](ops::Progress& p) { ops::execStatement(qryScript, p, /*prepare=*/false); }))
        return;
    if (!isPlainQuery(text)) noteRun(*this, Button2, {}, text);
    if (app::Confirmacao(QStringLiteral("dar Commit na Transacao ? "))) SpeedButton9Click();
}

void TfrmQuarvo::btnExecutClick() {
    // Confirmed or cancelled: the dialog's name (the last confirmed one) goes
    // to the box either way.
    AbrirArq.execute();
    edtEnd->setText(AbrirArq.fileName);
}

void TfrmQuarvo::Button3Click() {
    const QString path = edtEnd->text();
    ScriptLabels labels(*this);
    bool done;
    try {
        done = runLongWork(*this, Button3->text(), [&](ops::Progress& p) { ops::runScript(qryScript, path, labels, p); });
    } catch (...) {
        labels.showLatest();
        // Lines committed before the failure stay.
        if (labels.started()) noteRun(*this, Button3, {}, path);
        throw;
    }
    labels.showLatest();
    if (labels.started()) noteRun(*this, Button3, {}, path);
    if (done) app::showMessage(QStringLiteral("Processo Concluido"));
}

}  // namespace quarvo
