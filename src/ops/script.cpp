#include "ops/script.h"

#include "common/textfile.h"
#include "db/query.h"
#include "db/scriptlines.h"

#include <optional>
#include <utility>
#include <vector>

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

// "a linha 7" or "as linhas 501 a 1000".
QString linesText(int64_t from, int64_t to) {
    return from == to ? QStringLiteral("a linha %1").arg(countText(from))
                      : QStringLiteral("as linhas %1 a %2").arg(countText(from), countText(to));
}

// Which lines of the file the database holds, for the boxes that tell the
// operator where to resume: the run commits every linesPerCommit lines, and
// a refused commit undoes only the lines since the commit point before it.
class CommitLedger {
public:
    explicit CommitLedger(bool pendingBefore) : pendingBefore_(pendingBefore) {}

    int64_t lastCommitted() const { return lastCommitted_; }

    void committed(int64_t line) {
        lastCommitted_ = line;
        point_ = line;
        pendingBefore_ = false;
    }
    void refused(int64_t line) {
        if (line > point_) undone_.push_back({point_ + 1, line});
        point_ = line;
        pendingBefore_ = false;
    }

    // "As linhas até a linha 1.500 foram confirmadas (commit) e permanecem no
    // banco (exceto as linhas 501 a 1.000, desfeitas por um commit recusado)"
    QString kept() const {
        if (lastCommitted_ == 0) return QStringLiteral("Nenhuma linha do script foi confirmada (commit)");
        QString text = QStringLiteral("As linhas até a linha %1 foram confirmadas (commit) e permanecem no banco")
                           .arg(countText(lastCommitted_));
        QStringList gaps;
        for (const auto& [from, to] : undone_)
            if (to <= lastCommitted_) gaps << linesText(from, to);
        if (!gaps.isEmpty())
            text += QStringLiteral(" (exceto %1, desfeitas por commit recusado)").arg(gaps.join(QStringLiteral(", ")));
        return text;
    }

    // What a refusal of the commit at `line` undoes, said before the commit
    // is tried; `atEnd` for the commit after the last line.
    QString refusalDetail(int64_t line, bool atEnd) const {
        if (line <= point_)
            return kept() + QStringLiteral(". Nenhuma linha do script foi desfeita.");
        const QString undone = linesText(point_ + 1, line);
        const bool one = point_ + 1 == line;
        QString text = kept() + QStringLiteral(". Só %1 %2 desfeita%3")
                                    .arg(undone, one ? QStringLiteral("foi") : QStringLiteral("foram"),
                                         one ? QString() : QStringLiteral("s"));
        if (pendingBefore_) text += QStringLiteral(", com as alterações que já estavam pendentes antes do script");
        text += u'.';
        text += atEnd ? QStringLiteral(" Para refazer o que foi desfeito, execute de novo %1 do arquivo.").arg(undone)
                      : QStringLiteral(" O script continua a partir da linha %1; para refazer o que foi desfeito, "
                                       "execute de novo %2 do arquivo.")
                            .arg(countText(line + 1), undone);
        return text;
    }

private:
    int64_t lastCommitted_ = 0;
    int64_t point_ = 0;  // the line of the last commit tried
    bool pendingBefore_;
    std::vector<std::pair<int64_t, int64_t>> undone_;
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
    CommitLedger ledger(c.hasPendingChanges());
    // The lines since the last commit are what a stop undoes; work that was
    // pending before the run is not theirs.
    c.setSavepoint(savepointName);
    file->rewind();
    int64_t line = 0;
    ErrorList errors(events);
    // Each executed line is the whole statement text of the query, run with
    // the fate it has alone; a failure of any kind is listed and the run goes on.
    db::ScriptLines lines(q);
    lines.running = [&events](const QString& text) { events.running(text); };
    lines.failed = [&errors](const QString& text) { errors.add(text); };
    QString text;
    auto commit = [&](bool atEnd) {
        lines.flush();
        errors.flush();
        if (commitWork(c, progress, ledger.refusalDetail(line, atEnd)))
            ledger.committed(line);
        else
            ledger.refused(line);
    };
    auto commitPoint = [&] {
        commit(false);
        c.setSavepoint(savepointName);
        events.reached(line, errors.count());
    };
    try {
        while (true) {
            if (progress.stopRequested(line)) {
                // Lines still queued never ran: the rollback covers them too.
                errors.flush();
                progress.undoing(QStringLiteral("O script foi interrompido após a linha %1 de %2. %3; as linhas "
                                                "executadas depois disso estão sendo desfeitas, e o programa espera "
                                                "o fim disso antes de continuar. Para continuar o script, retome a "
                                                "partir da linha %4.")
                                     .arg(countText(line), countText(total), ledger.kept(),
                                          countText(ledger.lastCommitted() + 1)));
                c.rollbackToSavepoint(savepointName);
                throw Cancelled(QStringLiteral("O script foi interrompido após a linha %1 de %2. %3; as linhas "
                                               "executadas depois disso foram desfeitas. Para continuar, retome a "
                                               "partir da linha %4.")
                                    .arg(countText(line), countText(total), ledger.kept(), countText(ledger.lastCommitted() + 1)));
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
    commit(true);
    events.ended(line);
    return line;
}

}  // namespace quarvo::ops
