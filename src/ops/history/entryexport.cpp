/*
 * Feeds the lines of a history entry into a workbook, one text cell per value, starting a new
 * sheet when the current one is full and committing the book only after a complete run.
 */
#include "ops/history/entryexport.h"

#include "export/xlsxwriter.h"
#include "ops/export.h"
#include "ops/history/entrytext.h"

#include <QFileInfo>

namespace quarvo::ops {

void exportEntry(const history::Store& store, const history::Entry& entry, const QString& path, Progress& progress) {
    const bool existed = QFileInfo::exists(path);
    progress.begin(rowsUnit, entry.rows);
    xlsx::XlsxWriter book(path);
    book.addSheet();
    uint32_t next = 0;
    QStringList heading;  // of the section being written, for a sheet that continues it
    auto put = [&](const QStringList& cells) {
        for (qsizetype c = 0; c < cells.size(); ++c) book.writeText(next, uint16_t(c), cells[c]);
        ++next;
    };
    int64_t done = 0;
    bool stopped = false;
    entryLines(store, entry, -1, [&](const EntryLine& line) {
        // Tested before a line is written, so a sheet is added only when a line needs it. A
        // section heading arriving here goes first by itself, without the previous heading above
        // it.
        if (next == xlsx::XlsxWriter::rowsPerSheet) {
            book.addSheet();
            next = 0;
            if (!line.heading) put(heading);
        }
        if (line.heading) {
            // Only row lines count as progress; headings pass without asking for a stop.
            heading = line.cells;
        } else if (progress.stopRequested(done++)) {
            stopped = true;
            return false;
        }
        put(line.cells);
        return true;
    });
    if (stopped) throw Cancelled(exportStoppedMessage(path, existed));
    book.commit();
}

}  // namespace quarvo::ops
