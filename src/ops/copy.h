#pragma once
// The field copy: every shown row's source column read under one value kind
// and written into the target column under another, each row posted and
// committed on its own.

#include "ops/history/scope.h"
#include "ops/progress.h"
#include "ops/valuekinds.h"

#include <QString>
#include <cstdint>

namespace quarvo::db { class Table; }

namespace quarvo::ops {

// A commit the database refuses is undone and reported, and the run goes on
// with the next row; a failure stops the run with the rows before it
// committed. Stopped by the operator, it stops after the current row and
// says how many rows this run committed. Returns that number. With an
// active history the committed rows, and only they, are recorded in one
// "Cruzar Campo" entry, applied as it ends.
int64_t copyColumn(db::Table& table, const QString& source, ValueKind from, const QString& target, ValueKind to,
                   Progress& progress, HistoryScope history = {});

}  // namespace quarvo::ops
