#pragma once
// Statements that change a set of rows at once and record, row by row as
// the server changes them, what they change.

#include "ops/history/scope.h"
#include "ops/progress.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace quarvo::db { class Connection; }

namespace quarvo::ops {

// "UPDATE <table> SET <assignment> [WHERE (<filter>)]" recording, row by row
// as the server changes it, the key (without one, the whole row it leaves),
// the column's old value and its new one. `table` and `column` are identifiers as the operation wrote them;
// `assignment` is "<column>= <expression>". Returns the rows changed. Without
// history the statement runs as it is.
int64_t recordedUpdate(db::Connection& connection, HistoryScope& scope, const QString& operation, const QString& table,
                       const QString& column, const QString& assignment, const std::optional<QString>& filter,
                       Progress& progress);

// "DELETE FROM <table> [WHERE (<filter>)]" recording every column of every
// row it deletes (BLOBs with their contents), and the rows that foreign keys
// delete with them or set to null.
int64_t recordedDelete(db::Connection& connection, HistoryScope& scope, const QString& operation, const QString& table,
                       const std::optional<QString>& filter, Progress& progress);

// A statement that changes data outside the history (the SQL tab, the
// script replay): listed with its text so the operator knows what ran.
void noteWithoutHistory(HistoryScope& scope, const QString& operation, const QString& table, const QString& text);

}  // namespace quarvo::ops
