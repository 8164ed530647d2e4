#pragma once
// How an operation tells whoever runs it how far it got, learns that the
// operator wants it stopped, and says what it kept when it stops.

#include "common/error.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace quarvo::db { class Connection; class DataSet; class Query; }

namespace quarvo::ops {

class Progress {
public:
    virtual ~Progress() = default;
    // What is counted ("registros", "linhas", "tabelas") and how many there
    // are; a total below zero is not known. Nothing counted (the default,
    // or an empty `what`): one statement runs in the server.
    virtual void begin(const QString& what, int64_t total) { (void)what, (void)total; }
    // Called at every point where the work can stop safely, with the count
    // done so far: true when the operator asked it to stop.
    virtual bool stopRequested(int64_t done) { (void)done; return false; }
    // A single statement runs on `connection` from now until statementEnded:
    // a stop asked for meanwhile is sent to the server.
    virtual void statementStarted(db::Connection& connection) { (void)connection; }
    virtual void statementEnded() {}
    // A message the operator sees before the work goes on.
    virtual void tell(const QString& text) { (void)text; }
    // The work has stopped at the operator's request and now undoes its
    // changes, which may take a while: `text` says so, true from now on, for
    // a box that need not wait for the end. The Cancelled thrown at the end
    // says what the undo left.
    virtual void undoing(const QString& text) { (void)text; }
};

// The work stopped because the operator asked; the message says exactly
// what was kept.
class Cancelled : public quarvo::Error {
public:
    using quarvo::Error::Error;
};

// The caption of the box that shows a Cancelled's message.
inline const QString cancelledCaption = QStringLiteral("Operação cancelada");

// While it lives, the statement that runs on the connection can be stopped
// in the server.
class StatementScope {
public:
    StatementScope(Progress& progress, db::Connection& connection) : progress_(progress) {
        progress_.statementStarted(connection);
    }
    ~StatementScope() { progress_.statementEnded(); }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    Progress& progress_;
};

// Runs the query's statement (prepared first when `prepare`) so that the
// operator can stop it in the server: the server then undoes it and this
// throws Cancelled saying that nothing was changed.
void execStatement(db::Query& query, Progress& progress, bool prepare = true);
// Opens the data set (a query's result, the browsed table) so that the
// operator can stop its statement in the server; stopped, the data set is
// left as it was and this throws Cancelled.
void openDataSet(db::DataSet& dataSet, Progress& progress);
// Runs `change` (a new filter or order) on the open data set, which reads it
// again, so that the operator can stop the reading in the server; stopped,
// the data set keeps the rows it showed and this throws Cancelled.
void rereadDataSet(db::DataSet& dataSet, Progress& progress, const std::function<void()>& change);
// The message of a statement stopped in the server.
QString statementCancelledMessage();
QString rereadCancelledMessage();

// Commits the whole open transaction. A commit the database refuses is
// rolled back and the operator is told so (a failing rollback is thrown),
// with `detail` after the message when the work has more to say about what
// was undone; false then.
bool commitWork(db::Connection& connection, Progress& progress, const QString& detail = {});
const QString& refusedCommitMessage();

// "12.345 de 100.000 registros · 0:05 · 2.469 registros/s" (no total: the
// count alone; no rate in the first instants); for one statement in the
// server, "Comando em execução no servidor · 0:05".
QString progressText(const QString& what, int64_t done, int64_t total, int64_t elapsedMs);
// A count with the thousands separated by dots: "12.345".
QString countText(int64_t n);
// A count with its noun: "1 registro", "12.345 registros".
QString countOf(int64_t n, const QString& singular, const QString& plural);
// "12.345 registros".
QString rowsText(int64_t n);

// "Registros" is what walks count.
inline const QString rowsUnit = QStringLiteral("registros");

}  // namespace quarvo::ops
