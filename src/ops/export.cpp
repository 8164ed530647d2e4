/*
 * Runs the spreadsheet writer with the operator's stop request as its callback, and turns a
 * stopped run into Cancelled.
 */
#include "ops/export.h"

#include "db/dataset.h"
#include "export/xlsxwriter.h"
#include "ops/walks.h"

#include <QFileInfo>

namespace quarvo::ops {

void exportSpreadsheet(db::DataSet& dataSet, const QString& path, Progress& progress) {
    // Looked up before the writer runs, so the message tells what was there beforehand.
    const bool existed = QFileInfo::exists(path);
    // The total is -1 while rows remain unread, as their count is not yet known.
    progress.begin(rowsUnit, dataSet.active() && dataSet.allFetched() ? dataSet.fetchedCount() : -1);
    if (xlsx::exportDataSet(dataSet, path, [&](int64_t done) { return progress.stopRequested(done); })) return;
    throw Cancelled(exportStoppedMessage(path, existed));
}

QString exportStoppedMessage(const QString& path, bool existed) {
    return existed ? QStringLiteral("A exportação foi interrompida: nenhum arquivo foi gravado, e o arquivo "
                                    "'%1' ficou como estava.")
                         .arg(path)
                   : QStringLiteral("A exportação foi interrompida: nenhum arquivo foi gravado.");
}

}  // namespace quarvo::ops
