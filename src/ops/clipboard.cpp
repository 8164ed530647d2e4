/*
 * Turns a grid selection into tab-separated text, and pasted lines or one repeated value into rows
 * written to the table. Copying and filling both reduce the selected ranges, which may overlap, to
 * merged row spans and one sorted column list, so a cell met twice counts once. Pasting has two
 * stages: a PastePlan is worked out without touching the table, can lose its new rows through
 * dropNewRows, and is then checked and written by pasteRows. The plan's tableRows decides which
 * rows are edited and which are appended, so it must still match the table when the writing
 * starts.
 */
#include "ops/clipboard.h"

#include "common/tsv.h"
#include "db/dataset.h"
#include "db/field.h"
#include "db/table.h"
#include "ops/cellvalue.h"
#include "ops/history/rowrecording.h"
#include "ops/walks.h"

#include <algorithm>
#include <exception>
#include <set>

namespace quarvo::ops {

namespace {

// The rows that hold a selected cell, as ascending intervals that do not touch.
std::vector<std::pair<int64_t, int64_t>> rowSpans(const std::vector<CellRange>& cells) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const CellRange& r : cells)
        if (r.top <= r.bottom && r.left <= r.right) spans.emplace_back(r.top, r.bottom);
    // In order of first row, a span can only overlap or touch the last merged one: 5..6, 1..3 and
    // 4..4 end as 1..6.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    return merged;
}

// The union over all ranges, without gaps: columns 1..2 and 4..4 give 1, 2, 4, so column 4 is
// copied right beside column 2.
std::vector<int> columnsOf(const std::vector<CellRange>& cells) {
    std::set<int> columns;
    for (const CellRange& r : cells)
        if (r.top <= r.bottom)
            for (int c = r.left; c <= r.right; ++c) columns.insert(c);
    return {columns.begin(), columns.end()};
}

bool selected(const std::vector<CellRange>& cells, int64_t row, int column) {
    return std::any_of(cells.begin(), cells.end(), [&](const CellRange& r) { return r.contains(row, column); });
}

// Moves the data set back to the row it was on when the copy began.
class CurrentRowKept {
public:
    explicit CurrentRowKept(db::DataSet& ds) : ds_(ds), row_(ds.recNo()) {}
    // Goes back only after a moveTo. An exception must not leave the destructor: it also runs
    // while Cancelled unwinds, and would end the program.
    ~CurrentRowKept() {
        if (moved_ && row_ >= 0 && ds_.active()) {
            try {
                ds_.moveTo(row_);
            } catch (...) {
                // The row was read before; moving back to it does not fail.
            }
        }
    }
    void moveTo(int64_t row) {
        // Set before the move, so that a move that fails halfway is also followed by the return.
        moved_ = true;
        if (ds_.recNo() != row) ds_.moveTo(row);
    }

private:
    db::DataSet& ds_;
    int64_t row_;
    bool moved_ = false;
};

}  // namespace

QString copiedText(db::DataSet& ds, const std::vector<CellRange>& cells, bool titles, Progress& progress) {
    const std::vector<int> columns = columnsOf(cells);
    const auto spans = rowSpans(cells);
    int64_t total = 0;
    // The spans are disjoint, so no row is counted twice: 0..2 and 5..5 make 4.
    for (const auto& s : spans) total += s.second - s.first + 1;
    QList<QStringList> rows;
    if (titles) {
        QStringList line;
        for (int c : columns) line << ds.field(c).displayLabel();
        rows << line;
    }
    progress.begin(rowsUnit, total);
    CurrentRowKept cursor(ds);
    int64_t done = 0;
    for (const auto& [first, last] : spans) {
        for (int64_t r = first; r <= last; ++r) {
            // Asked before each row; the throw discards the lines gathered so far, and unwinding
            // puts the current row back.
            if (progress.stopRequested(done))
                throw Cancelled(QStringLiteral("A cópia foi interrompida após %1; nada foi copiado.")
                                    .arg(rowsText(done)));
            QStringList line;
            for (int c : columns) {
                db::Field& f = ds.field(c);
                // The empty text holds the place of an unselected cell, keeping later values under
                // their own columns.
                if (!selected(cells, r, c)) {
                    line << QString();
                } else if (f.dataType() == db::ftMemo || f.dataType() == db::ftBlob) {
                    // Read at the row itself: a text BLOB's text, a binary
                    // one's mark, nothing for NULL.
                    cursor.moveTo(r);
                    line << (f.isNull() ? QString()
                                        : f.dataType() == db::ftMemo ? f.asString() : f.displayText(ds.rowData(r)));
                } else {
                    line << f.displayText(ds.rowData(r));
                }
            }
            rows << line;
            ++done;
        }
    }
    return tsvText(rows);
}

// With 10 table rows, four lines planned from row 8 take rows 8 to 11, and the last two are new.
int64_t PastePlan::newRows() const {
    return int64_t(std::count_if(rows.begin(), rows.end(), [this](const PastedRow& r) { return r.row >= tableRows; }));
}

void PastePlan::dropNewRows() {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](const PastedRow& r) { return r.row >= tableRows; }),
               rows.end());
    // Rebuilt from the rows that stay: a column written only by dropped rows could otherwise still
    // make pasteRefusal refuse the paste.
    std::set<int> kept;
    for (const PastedRow& r : rows)
        for (const auto& v : r.values) kept.insert(v.first);
    columns.assign(kept.begin(), kept.end());
}

PastePlan planBlock(const QList<QStringList>& lines, int64_t row, int column, int columnCount, int64_t tableRows) {
    PastePlan plan;
    plan.tableRows = tableRows;
    int widest = 0;
    for (const QStringList& line : lines) widest = std::max(widest, int(line.size()));
    // The widest line decides: from column 3 of 5, three values need column 5, one past the last,
    // and the paste is refused. Shorter lines are allowed and leave their remaining columns out of
    // the row's values.
    if (column + widest > columnCount)
        throw Error(QStringLiteral("O texto colado não cabe na tabela: ele tem %1 a partir da coluna corrente, e "
                                   "dela até a última há %2. Nada foi colado.")
                        .arg(countOf(widest, QStringLiteral("coluna"), QStringLiteral("colunas")),
                             countOf(columnCount - column, QStringLiteral("coluna"), QStringLiteral("colunas"))));
    plan.rows.reserve(size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        PastedRow r;
        r.row = row + i;
        r.values.reserve(size_t(lines[i].size()));
        for (qsizetype j = 0; j < lines[i].size(); ++j) r.values.emplace_back(column + int(j), lines[i][j]);
        plan.rows.push_back(std::move(r));
    }
    for (int c = column; c < column + widest; ++c) plan.columns.push_back(c);
    return plan;
}

PastePlan planFill(const QString& value, const std::vector<CellRange>& cells, int64_t tableRows) {
    PastePlan plan;
    plan.tableRows = tableRows;
    plan.columns = columnsOf(cells);
    for (const auto& [first, last] : rowSpans(cells)) {
        for (int64_t r = first; r <= last; ++r) {
            PastedRow row;
            row.row = r;
            // The plan's columns come from all ranges together, so each cell is tested again; a
            // column selected only in other rows is skipped here.
            for (int c : plan.columns)
                if (selected(cells, r, c)) row.values.emplace_back(c, value);
            plan.rows.push_back(std::move(row));
        }
    }
    return plan;
}

QString pasteRefusal(const db::Table& t, const PastePlan& plan) {
    if (QString why = t.readOnlyReason(); !why.isEmpty()) return why;
    for (int c : plan.columns)
        if (QString why = t.columnReadOnlyReason(c); !why.isEmpty()) return why;
    return {};
}

namespace {
void pasteAll(db::Table& t, const PastePlan& plan, Progress& progress);
}

void pasteRows(db::Table& t, const PastePlan& plan, Progress& progress, HistoryScope history) {
    if (QString why = pasteRefusal(t, plan); !why.isEmpty()) throw Error(why);
    // Returns before any recording starts, and guarantees that front() below has a row;
    // dropNewRows can empty a plan.
    if (plan.rows.empty()) return;
    recordingRows(t, history, QStringLiteral("Colar"), [&] { pasteAll(t, plan, progress); });
    // Reached only when nothing was thrown, so a refused row stays the current one.
    t.moveTo(plan.rows.front().row);
}

namespace {

void pasteAll(db::Table& t, const PastePlan& plan, Progress& progress) {
    auto next = plan.rows.begin();
    // Both callbacks share `next`: the first tells whether a row is left, the second takes it and
    // moves on before writing.
    rowsUnderSavepoint(t, progress, int64_t(plan.rows.size()), [&] { return next != plan.rows.end(); }, [&] {
        const PastedRow& r = *next++;
        if (r.row < plan.tableRows) {
            t.moveTo(r.row);
            t.edit();
        } else {
            // The row number is not used here: new rows land in the order of the plan, which is
            // why its rows must be ascending.
            t.append();
        }
        // Every value goes in before a refusal is thrown, so the row left in
        // edit holds all the values it could take.
        std::exception_ptr refused;
        for (const auto& [column, text] : r.values) {
            try {
                writeCellText(t, column, text);
            } catch (...) {
                // Only the first refusal is kept, so the message is that of the first value
                // refused in the row.
                if (!refused) refused = std::current_exception();
            }
        }
        // Thrown before post(), so the row is not posted with only part of its values.
        if (refused) std::rethrow_exception(refused);
        t.post();
    });
}

}  // namespace

}  // namespace quarvo::ops
