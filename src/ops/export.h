#pragma once
// The spreadsheet export loop, stoppable between records.

#include "ops/progress.h"

#include <QString>

namespace quarvo::db { class DataSet; }

namespace quarvo::ops {

// Writes the data set to the .xlsx file at `path`. Stopped by the operator,
// no file is written and a file that was there stays as it was.
void exportSpreadsheet(db::DataSet& dataSet, const QString& path, Progress& progress);

// What an export stopped by the operator left: nothing written, and the file
// at `path` as it was when there was one.
QString exportStoppedMessage(const QString& path, bool existed);

}  // namespace quarvo::ops
