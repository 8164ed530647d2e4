#pragma once
// An entry of the history written to a spreadsheet.

#include "history/history.h"
#include "ops/progress.h"

#include <QString>

namespace quarvo::ops {

// Writes the entry's lines, every row, to the .xlsx file at `path` as text
// cells on one sheet (continued on the next one when a sheet is full, its
// section's heading repeated). Stopped by the operator, no file is written
// and a file that was there stays as it was.
void exportEntry(const history::Store& store, const history::Entry& entry, const QString& path, Progress& progress);

}  // namespace quarvo::ops
