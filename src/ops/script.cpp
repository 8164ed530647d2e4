#include "ops/script.h"

#include "common/textfile.h"
#include "db/dataset.h"
#include "db/scriptlines.h"

#include <optional>

namespace quarvo::ops {

namespace {

const QString savepointName = QStringLiteral("QUARVO_SCRIPT");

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

// The failed lines go out a batch at a time: telling them one by one costs
// more than running the statements.
class ErrorList {
public:
    explicit ErrorList(ScriptEvents& events) : events_(events) {}
    void add(const QString& line) {
        pending_ << line;
        ++count_;
    }
    void flush() {
        if (pending_.isEmpty()) return;
        events_.failed(pending_);
        pending_.clear();
    }
    int64_t count() const { return count_; }

private:
    ScriptEvents& events_;
    QStringList pending_;
    int64_t count_ = 0;  // 64-bit: a file of more than 2^31 lines still counts right
};

}  // namespace

int64_t runScript(db::Query& q, const QString& path, ScriptEvents& events, Progress& progress) {
    std::optional<TextFileReader> file(std::in_place, path);
    int64_t total = 0;
    QByteArray raw;
    while (file->readRawLine(raw)) ++total;
    raw.clear();
    events.counted(total);
    progress.begin(QStringLiteral("linhas"), total);

    db::Connection& c = q.connection();
    // The lines since the last commit are what a stop undoes; work that was
    // pending before the run is not theirs.
    c.setSavepoint(savepointName);
    file->rewind();
    int64_t line = 0, lastCommitted = 0;
    ErrorList errors(events);
    // Each executed line is the whole statement text of the query, run with
    // the fate it has alone; a failure of any kind is listed and the run goes on.
    db::ScriptLines lines(q);
    lines.running = [&events](const QString& text) { events.running(text); };
    lines.failed = [&errors](const QString& text) { errors.add(text); };
    QString text;
    auto commitPoint = [&] {
        lines.flush();
        errors.flush();
        if (commitWork(c, progress)) lastCommitted = line;
        c.setSavepoint(savepointName);
        events.reached(line, errors.count());
    };
    try {
        while (true) {
            if (progress.stopRequested(line)) {
                // Lines still queued never ran: the rollback covers them too.
                errors.flush();
                c.rollbackToSavepoint(savepointName);
                const QString kept = lastCommitted > 0
                    ? QStringLiteral("As linhas até a linha %1 foram confirmadas (commit) e permanecem no banco")
                          .arg(countText(lastCommitted))
                    : QStringLiteral("Nenhuma linha foi confirmada (commit)");
                throw Cancelled(QStringLiteral("O script foi interrompido após a linha %1 de %2. %3; as linhas "
                                               "executadas depois disso foram desfeitas. Para continuar, retome a "
                                               "partir da linha %4.")
                                    .arg(countText(line), countText(total), kept, countText(lastCommitted + 1)));
            }
            if (!file->readLine(text)) break;
            ++line;
            if (beginsWithWord(text, QLatin1StringView("INSERT INTO"))) lines.add(text);
            if (beginsWithWord(text, QLatin1StringView("UPDATE"))) lines.add(text);
            if (line % linesPerCommit == 0) commitPoint();
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // A read error or a lost connection ends the run. The lines read
        // before it still run where the connection allows; those that failed
        // stay listed.
        try {
            lines.flush();
        } catch (...) {
            errors.flush();
            throw;
        }
        errors.flush();
        throw;
    }
    lines.flush();
    errors.flush();
    commitWork(c, progress);
    events.ended(line);
    return line;
}

}  // namespace quarvo::ops
