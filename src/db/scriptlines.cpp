#include "db/scriptlines.h"

#include "db/query.h"

#include <atomic>

namespace quarvo::db {

namespace {
std::atomic<ScriptLines::Batching> batchingMode{ScriptLines::Batching::Auto};
}

void ScriptLines::setBatching(Batching mode) { batchingMode = mode; }

ScriptLines::ScriptLines(Query& query) : query_(query) {
    batching_ = query.connection().batches(batchingMode);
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

// A line that fails inside a round trip has met its fate there, once, in
// order: it is listed and the lines after it go on. Only a line the round trip
// could not run as written (it had not run) runs alone, before any line after it.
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
        Query::LinesRun run;
        try {
            run = query_.executeLines(trip);
        } catch (const DbError& e) {
            if (Connection::isConnectionLostError(e)) throw;
            // The round trip failed as a whole and changed nothing: its lines
            // run alone, each meeting the failure (or not) on its own.
            window_ = 1;
            continue;
        } catch (...) {
            window_ = 1;
            continue;
        }
        if (failed)
            for (const Query::LineFailure& f : run.failed) failed(trip[f.line]);
        if (run.settled > 0) setText(trip[run.settled - 1]);
        next += run.settled;
        if (run.settled < n)
            window_ = 1;  // the line the round trip stopped at runs alone next
        else
            window_ = std::min(kMaxWindow, window_ * 2);
    }
    queue_.clear();
}

}  // namespace quarvo::db
