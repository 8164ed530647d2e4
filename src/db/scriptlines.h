#pragma once
// Script lines run in order, each as a statement of its own with the fate it
// would have alone, several to a round trip where that is faithful.

#include "db/connection.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace quarvo::db {

class Query;

class ScriptLines {
public:
    explicit ScriptLines(Query& query);
    ~ScriptLines() = default;
    ScriptLines(const ScriptLines&) = delete;
    ScriptLines& operator=(const ScriptLines&) = delete;

    // Told of the line being run (the last of a round trip), and of each line
    // that failed, in the order of the lines.
    std::function<void(const QString&)> running;
    std::function<void(const QString&)> failed;

    // Queues a line; the queue runs when it is full, before a line that must
    // run alone, and at flush().
    void add(const QString& line);
    // Runs what is queued. Afterwards the query is closed and its text is the
    // last line run, as if each line had been set and executed on it.
    void flush();

    // Several lines to a round trip where Connection::batches() says so.
    using Batching = db::Batching;
    static void setBatching(Batching mode);

private:
    void runAlone(const QString& line);
    void setText(const QString& line);

    Query& query_;
    bool batching_;
    QStringList queue_;
    // Lines sent in the next round trip: one after a line failed alone or a
    // round trip stopped short or failed as a whole, doubled after each that
    // went through, so a script whose lines the round trip cannot run costs
    // no more round trips than running them alone.
    qsizetype window_ = kMaxWindow;
    static constexpr qsizetype kMaxWindow = 128;
    static constexpr qsizetype kQueueLimit = 512;
};

}  // namespace quarvo::db
