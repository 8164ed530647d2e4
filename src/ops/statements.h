#pragma once
// The bulk operations that are one statement built from the operator's
// values: setting a column, column arithmetic, deleting the filtered rows,
// emptying a table or several. Each runs its statement so that the operator
// can stop it in the server, commits, and reads the browsed table again so
// that it shows what changed.

#include "ops/history/scope.h"
#include "ops/progress.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quarvo::db { class Query; class Table; }

namespace quarvo::ops {

// A table or column name typed by the operator (or a listed name already
// made an identifier), refused unless it is a Firebird identifier (plain or
// double-quoted), so that it can only ever name something and never change
// what the statement does.
QString typedName(const QString& text);

// What the statements work on: the query that runs them, the browsed table
// (read again afterwards) and, while it is filtered, the filter box's text.
// The condition is SQL by design and goes in as typed.
// The history keeps what the statement changes, under the operation's caption.
struct StatementTarget {
    db::Query& sql;
    db::Table& browsed;
    std::optional<QString> filter;
    HistoryScope history = {};
    QString operation = {};
};

// "Update <table> Set" / "<column>= '<value>'": the value is a string
// literal that the database converts to the column's type.
void setColumnValue(const StatementTarget& target, const QString& table, const QString& column,
                    const QString& value, Progress& progress);

enum class Arithmetic { Add, Subtract, Multiply, Divide };
// The constant goes in as typed, so it must read as a number first. With no
// operator the statement has no assignment and the server refuses it.
void applyArithmetic(const StatementTarget& target, const QString& table, const QString& column,
                     std::optional<Arithmetic> op, const QString& constant, Progress& progress);

// Deletes the browsed table's rows: the filtered ones while it is filtered.
void deleteRows(const StatementTarget& target, Progress& progress);

// Empties the listed tables one after the other, each committed before the
// next starts, so a refused table stops the run with the earlier ones
// emptied. The browsed table is closed first. `starting` is told each name.
// A stop between two tables says which were emptied and which untouched; a
// table stopped in the server is among the untouched.
void emptyTables(db::Query& sql, db::Table& browsed, const QStringList& tables,
                 const std::function<void(const QString&)>& starting, Progress& progress, HistoryScope history = {},
                 const QString& operation = {});

// Commits, then reopens the browsed table. When the reopening fails after a
// commit that went through, the failure says that the change is already
// committed, so the operator does not take it for a change that never
// happened and run it a second time.
void commitAndReopen(db::Table& browsed, Progress& progress);
// The failure of a reopening that followed a successful commit.
QString committedButNotReopened(const QString& table, const QString& failure);

// Closes the browsed table and opens it again, so that it shows what a
// statement changed. A table that was never named is left alone: opening it
// could only fail, after the work was already committed.
void reopenBrowsedTable(db::Table& browsed);

}  // namespace quarvo::ops
