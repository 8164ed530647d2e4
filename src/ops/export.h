#pragma once
// The spreadsheet export loop, stoppable between records.

#include "ops/progress.h"

#include <QString>

namespace quarvo::db { class DataSet; }

namespace quarvo::ops {

// Writes the data set to the .xlsx file at `path`. Stopped by the operator,
// no file is written and a file that was there stays as it was.
void exportSpreadsheet(db::DataSet& dataSet, const QString& path, Progress& progress);

}  // namespace quarvo::ops
