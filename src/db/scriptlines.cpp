#include "db/scriptlines.h"

#include "db/dataset.h"

#include <atomic>

namespace quarvo::db {

namespace {
// Off until a line that meets a lock inside a round trip keeps the fate it
// has alone: run again alone after the other transaction ended, it succeeds
// where alone it would have failed with the conflict.
std::atomic<ScriptLines::Batching> batchingMode{ScriptLines::Batching::Never};
}

void ScriptLines::setBatching(Batching mode) { batchingMode = mode; }

ScriptLines::ScriptLines(Query& query) : query_(query) {
    const Batching mode = batchingMode;
    batching_ = mode == Batching::Always || (mode == Batching::Auto && query.connection().throughServer());
}

void ScriptLines::setText(const QString& line) {
    query_.clearSql();
    query_.addLine(line);
}

// Exactly what a line alone always was: the whole statement text of the
// query, executed once; a failure of any kind is the line's failure.
void ScriptLines::runAlone(const QString& line) {
    if (running) running(line);
    setText(line);
    try {
        // Not prepared: the layer sends it as one execute-immediate.
        query_.execSql();
    } catch (const DbError& e) {
        // A lost connection is no fault of the line: every later line would
        // fail the same way, and the lines since the last commit are gone.
        if (Connection::isConnectionLostError(e)) throw;
        window_ = 1;
        if (failed) failed(line);
        return;
    } catch (...) {
        window_ = 1;
        if (failed) failed(line);
        return;
    }
    window_ = std::min(kMaxWindow, window_ * 2);
}

void ScriptLines::add(const QString& line) {
    if (!batching_ || !Query::fitsLineBatch(line)) {
        flush();
        runAlone(line);
        return;
    }
    queue_ << line;
    if (queue_.size() >= kQueueLimit) flush();
}

// A line that fails inside a round trip runs again alone, before any line
// after it: whether it fails, and how, is then what running it alone gives,
// in the same state of the database.
void ScriptLines::flush() {
    qsizetype next = 0;
    while (next < queue_.size()) {
        const qsizetype n = std::min(window_, queue_.size() - next);
        if (n == 1) {
            runAlone(queue_[next++]);
            continue;
        }
        const QStringList trip = queue_.mid(next, n);
        if (running) running(trip.last());
        query_.close();  // as setting its text would, before anything runs
        qsizetype done;
        try {
            done = query_.executeLines(trip);
        } catch (const DbError& e) {
            if (Connection::isConnectionLostError(e)) throw;
            window_ = 1;
            continue;
        } catch (...) {
            // The round trip failed as a whole and changed nothing: its lines
            // run alone, each meeting the failure (or not) on its own.
            window_ = 1;
            continue;
        }
        if (done > 0) setText(trip[done - 1]);
        next += done;
        if (done < n)
            window_ = 1;  // the failed line runs alone next
        else
            window_ = std::min(kMaxWindow, window_ * 2);
    }
    queue_.clear();
}

}  // namespace quarvo::db
