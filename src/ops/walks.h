#pragma once
// The walks over the rows of a data set, in the order it shows them:
// renumbering a column, rewriting it as zero-padded digits, summing it and
// counting the rows. The two that write commit once at their end; stopped
// part-way, they roll back to a savepoint set where they started.

#include "ops/history/scope.h"
#include "ops/progress.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace quarvo::db { class DataSet; class Table; }

namespace quarvo::ops {

// Consecutive numbers from `first` (an integer's text, checked before any
// row is touched). The count goes on in 64 bits, so passing the largest
// integer is refused by the column rather than wrapping round.
// The rows written are recorded in the history as "Grava Campo" when
// `history` is active.
void renumber(db::Table& table, const QString& column, const QString& first, Progress& progress,
              HistoryScope history = {});

// Each value read as an integer with "0" put in front (an empty value counts
// as 0; a sign or any other character stops the run before that row is
// edited) and written back padded to `width` digits; a value with more
// digits keeps all of them. The width is checked before any row is touched.
// Recorded as "Str Zeros".
void padWithZeros(db::Table& table, const QString& column, const QString& width, Progress& progress,
                  HistoryScope history = {});

// Only Integer, Real and Float add anything; with None the walk still passes
// over every row and the total is 0. The total as the window shows it.
enum class SumKind { Integer, Real, Float, None };
QString sumColumn(db::DataSet& dataSet, const QString& column, SumKind kind, Progress& progress);

int64_t countRows(db::DataSet& dataSet, Progress& progress);

// Reads every row the data set has not read yet, so that its last row is
// at hand. Stopped, the rows read so far stay read.
void readAllRows(db::DataSet& dataSet, Progress& progress);
// The same, up to `count` rows read in all.
void readRows(db::DataSet& dataSet, int64_t count, Progress& progress);

// The frame of every operation that writes rows of the browsed table one by
// one without committing: while `more` says so, `row` writes one row (the
// posts go several to a round trip through a server), counted against
// `total` (below zero: not known). Failing, the rows before the failing one
// stay posted and the failure is thrown. Stopped by the operator, everything
// the run posted is rolled back to the savepoint set at its start, the table
// is read again and Cancelled is thrown.
void rowsUnderSavepoint(db::Table& table, Progress& progress, int64_t total, const std::function<bool()>& more,
                        const std::function<void()>& row);

}  // namespace quarvo::ops
