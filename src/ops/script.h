#pragma once
// The script runner: replays the INSERT and UPDATE lines of a text file.

#include "ops/progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace quarvo::db { class Query; }

namespace quarvo::ops {

// What a run tells as it goes, for its labels and its error list.
class ScriptEvents {
public:
    virtual ~ScriptEvents() = default;
    virtual void counted(int64_t lines) { (void)lines; }          // before any line runs
    virtual void running(const QString& line) { (void)line; }     // an executed line
    virtual void failed(const QStringList& lines) { (void)lines; }  // failed lines, in file order
    virtual void reached(int64_t line, int64_t errors) { (void)line, (void)errors; }  // at each commit point
    virtual void ended(int64_t line) { (void)line; }  // after the last commit
};

// Lines of the script file between two commits, counted whether executed or not.
constexpr int64_t linesPerCommit = 500;

// Two passes over the file, streamed: the first counts its lines, the
// second runs every line that begins with "INSERT INTO" or "UPDATE" (letters
// a to z folded) as one statement through `query`. A line that fails is
// listed and the run goes on; the transaction is committed every
// linesPerCommit lines and at the end. A refused commit undoes the lines
// since the commit point before it and the run goes on; its message says
// which lines the database keeps and which to run again. A read error or a
// lost connection ends the run with the
// failed lines before it listed. Stopped by the operator, the run stops after
// the current line: lines already committed stay, the lines since the last
// commit are rolled back, and the message names the last committed line.
// Returns the number of lines read.
int64_t runScript(db::Query& query, const QString& path, ScriptEvents& events, Progress& progress);

}  // namespace quarvo::ops
