#pragma once
// Copy and paste in the grid, without the grid: the text a selection of
// cells copies, and the writes a pasted text makes in the browsed table.

#include "ops/history/scope.h"
#include "ops/progress.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvo::db { class DataSet; class Table; }

namespace quarvo::ops {

// A block of selected cells: rows top..bottom of the data set, in the order
// it shows them, and columns left..right, all inclusive.
struct CellRange {
    int64_t top = 0, bottom = -1;
    int left = 0, right = -1;
    bool contains(int64_t row, int column) const {
        return row >= top && row <= bottom && column >= left && column <= right;
    }
};

// The selected cells as tab-separated lines (see common/tsv.h): every row
// and every column that holds a selected cell, in order, a cell left out of
// the selection as nothing. Values are the grid's texts, NULL as nothing; a
// text BLOB gives its text, so that pasting it back stores it whole. With
// `titles` the column titles come first. Every row must have been read.
// Stopped by the operator, nothing is copied (Cancelled).
QString copiedText(db::DataSet& dataSet, const std::vector<CellRange>& cells, bool titles, Progress& progress);

// One row of a paste: its place in the table's order (from the count of its
// rows on, a new row, in order) and the text for each column it changes.
struct PastedRow {
    int64_t row = 0;
    std::vector<std::pair<int, QString>> values;  // column, text
};

// What a paste will write, worked out before anything is written.
struct PastePlan {
    std::vector<PastedRow> rows;  // ascending
    int64_t tableRows = 0;        // rows of the table when planned (every one read)
    std::vector<int> columns;     // every column written, ascending
    int64_t newRows() const;
    // Leaves out the rows that would be new.
    void dropNewRows();
};

// The text's lines into the rows from `row` on, each line's values into the
// columns from `column` on. Throws when a line has more values than there
// are columns from `column` to the last.
PastePlan planBlock(const QList<QStringList>& lines, int64_t row, int column, int columnCount, int64_t tableRows);
// One value into every cell of the selection.
PastePlan planFill(const QString& value, const std::vector<CellRange>& cells, int64_t tableRows);

// Why the table cannot take the paste (the table's reason, else the first
// column's), empty when it can.
QString pasteRefusal(const db::Table& table, const PastePlan& plan);

// Writes the plan into the table's open transaction, nothing committed:
// every row edited (or a new one inserted), its values written as typed
// into the grid (ops/cellvalue.h: an empty text stores NULL in a column that
// is not text, the empty text in a text column) and posted, several rows to a
// round trip through a server. A value the conversions or the database
// refuse stops the paste at its row, with that row's message: the rows
// before it stay posted, the refused row is current and still being edited
// with its values. Stopped by the operator, everything the paste wrote is
// undone (the transaction as it was before it) and Cancelled is thrown.
// Ending well, the current row is the first one pasted. With an active
// history, the rows are recorded in a "Colar" entry that waits for the
// commit.
void pasteRows(db::Table& table, const PastePlan& plan, Progress& progress, HistoryScope history = {});

}  // namespace quarvo::ops
