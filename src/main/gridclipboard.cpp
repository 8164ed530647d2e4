// Copy and paste in the grid: the keys, the selection and the questions.
// The text and the writes are the operations' (ops/clipboard.h).

#include "app/application.h"
#include "app/dialogs.h"
#include "common/tsv.h"
#include "main/longwork.h"
#include "main/uFrmQuarvo.h"
#include "ops/clipboard.h"
#include "ops/walks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include <algorithm>

namespace quarvo {

namespace {

// Copy turns the selection into cell ranges, has ops::copiedText build the text and puts it on the
// clipboard. Paste goes the other way: the clipboard is split into lines and fields, a plan says
// which rows change and which are new, and after the refusal check and the questions the plan is
// carried out as recorded work. Both read missing rows first when whole columns are concerned,
// because the grid may show only part of the data set. A cancelled read ends either one before the
// clipboard or the table is touched.
const QString copyTitle = QStringLiteral("Copiar");
const QString pasteTitle = QStringLiteral("Colar");

// The selected cells, the current cell when nothing is selected; whole
// columns (every row the grid shows) when `wholeColumns` comes back true.
std::vector<ops::CellRange> selectedCells(const QTableView& view, bool& wholeColumns) {
    std::vector<ops::CellRange> cells;
    // The flag is set only from a real selection: the fallback to the current cell leaves it
    // false, even in a grid of one row.
    wholeColumns = false;
    const int shown = view.model()->rowCount();
    for (const QItemSelectionRange& r : view.selectionModel()->selection()) {
        if (!r.isValid()) continue;
        cells.push_back({r.top(), r.bottom(), r.left(), r.right()});
        // With 200 rows shown, a range over rows 0 to 199 counts as whole columns. One such range
        // sets the flag for the whole selection.
        if (r.top() == 0 && r.bottom() == shown - 1) wholeColumns = true;
    }
    const QModelIndex current = view.currentIndex();
    if (cells.empty() && current.isValid())
        cells.push_back({current.row(), current.row(), current.column(), current.column()});
    return cells;
}

// Whole columns over rows the grid has not read yet: the rows are read first,
// and the columns reach the last of them.
void reachLastRow(db::DataSet& ds, std::vector<ops::CellRange>& cells, int64_t shown, ops::Progress& p) {
    // `shown` must be the row count from before this read, since the ranges were taken against it.
    // With 200 rows shown and 1000 in the end, 0 to 199 becomes 0 to 999, while 5 to 20 stays. A
    // cancelled read leaves the ranges as they were.
    ops::readAllRows(ds, p);
    for (ops::CellRange& r : cells)
        if (r.top == 0 && r.bottom == shown - 1) r.bottom = ds.fetchedCount() - 1;
}

// Only the column types are looked at, so the answer needs no row. The grid's column numbers serve
// directly as field numbers.
bool holdsBlobs(db::DataSet& ds, const std::vector<ops::CellRange>& cells) {
    for (const ops::CellRange& r : cells)
        for (int c = r.left; c <= r.right; ++c)
            if (ds.field(c).dataType() == db::ftMemo || ds.field(c).dataType() == db::ftBlob) return true;
    return false;
}

QString newRowsText(int64_t n) {
    return ops::countOf(n, QStringLiteral("registro novo"), QStringLiteral("registros novos"));
}

}  // namespace

bool TfrmQuarvo::gridClipboardKey(const QKeyEvent& key) {
    // The keypad flag is taken out because the comparison below asks for exactly Ctrl and Shift.
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    std::function<void()> handler;
    if (key.key() == Qt::Key_C && mods == (Qt::ControlModifier | Qt::ShiftModifier))
        handler = [this] { DBDadosCopy(true); };
    else if (key.matches(QKeySequence::Copy))
        handler = [this] { DBDadosCopy(false); };
    else if (key.matches(QKeySequence::Paste))
        handler = [this] { DBDadosPaste(); };
    else
        return false;
    // Unlike the grid's own editing keys, this call does not pass false, so the row being edited
    // is posted before the copy or paste runs.
    app::runHandler(DBDados, handler);
    // The key counts as handled even when the handler found nothing to copy or paste.
    return true;
}

void TfrmQuarvo::DBDadosCopy(bool withTitles) {
    db::DataSet& ds = gridSource().dataSet();
    if (!ds.active()) return;
    bool wholeColumns = false;
    std::vector<ops::CellRange> cells = selectedCells(*DBDados, wholeColumns);
    if (cells.empty()) return;
    // Taken before any reading, for reachLastRow to recognise the whole columns by.
    const int64_t shown = gridSource().rowCount();
    const bool readFirst = wholeColumns && !ds.allFetched();
    QString text;
    // Reading rows, or BLOBs (a round trip each through a server), may take long.
    if (readFirst || holdsBlobs(ds, cells)) {
        const bool done = runLongWork(*this, copyTitle, [&](ops::Progress& p) {
            if (readFirst) {
                try {
                    reachLastRow(ds, cells, shown, p);
                } catch (const ops::Cancelled& c) {
                    // Thrown again as the same type, so that it still counts as a cancellation and
                    // only the message grows.
                    throw ops::Cancelled(c.message() + QStringLiteral(" Nada foi copiado."));
                }
            }
            text = ops::copiedText(ds, cells, withTitles, p);
        });
        if (!done) return;
    } else {
        ops::Progress direct;
        text = ops::copiedText(ds, cells, withTitles, direct);
    }
    // Reached only with the complete text: a cancelled copy leaves the clipboard's earlier
    // contents alone.
    QGuiApplication::clipboard()->setText(text);
}

void TfrmQuarvo::DBDadosPaste() {
    // Only the browsed table takes a paste; over another source the operator is told why the cell
    // is read-only.
    if (&gridSource() != &dtstable) {
        app::showMessage(gridSource().readOnlyReason(DBDados->currentIndex()));
        return;
    }
    if (!Table.active()) return;
    const QList<QStringList> lines = tsvRows(QGuiApplication::clipboard()->text());
    if (lines.isEmpty()) return;

    const QModelIndex current = DBDados->currentIndex();
    // With no current cell the block starts at the data set's own record, or at row 0 when recNo()
    // is negative, and in the first column.
    const int64_t row = current.isValid() ? current.row() : std::max<int64_t>(Table.recNo(), 0);
    const int column = current.isValid() ? current.column() : 0;
    bool wholeColumns = false;
    std::vector<ops::CellRange> cells = selectedCells(*DBDados, wholeColumns);
    const bool manyCells = cells.size() > 1 || (cells.size() == 1 && (cells.front().bottom > cells.front().top ||
                                                                    cells.front().right > cells.front().left));
    // A single value over several selected cells fills them all. A single value on one cell, or a
    // text of several fields or lines, is laid out as a block from the current cell.
    const bool fill = lines.size() == 1 && lines.front().size() == 1 && manyCells;
    const int64_t shown = dtstable.rowCount();

    // The rows the paste reaches must have been read: whether a line goes
    // beyond the last row is known only then.
    if (!Table.allFetched() && (fill ? wholeColumns : row + lines.size() > Table.fetchedCount())) {
        // Five lines pasted at row 198 need 203 rows, so with 200 fetched the read runs; two lines
        // need exactly 200 and skip it.
        const bool done = runLongWork(*this, pasteTitle, [&](ops::Progress& p) {
            try {
                if (fill)
                    reachLastRow(Table, cells, shown, p);
                else
                    ops::readRows(Table, row + lines.size(), p);
            } catch (const ops::Cancelled& c) {
                throw ops::Cancelled(c.message() + QStringLiteral(" Nada foi colado."));
            }
        });
        if (!done) return;
    }
    // Counted after the read, because the plan tells existing rows from new ones by this number.
    const int64_t tableRows = Table.fetchedCount();
    ops::PastePlan plan = fill ? ops::planFill(lines.front().front(), cells, tableRows)
                               : ops::planBlock(lines, row, column, Table.fieldCount(), tableRows);
    if (const QString why = ops::pasteRefusal(Table, plan); !why.isEmpty()) {
        app::showMessage(why);
        return;
    }
    if (const int64_t added = plan.newRows(); added > 0) {
        if (!app::Confirmacao(QStringLiteral("O texto colado vai além do último registro da tabela. Incluir %1 "
                                             "com as linhas que sobram? (Não: essas linhas não são coladas.)")
                                  .arg(newRowsText(added))))
            plan.dropNewRows();
    }
    // Declining the new rows may leave nothing to paste, when every line lay beyond the last
    // record.
    if (plan.rows.empty()) return;
    if (plan.rows.size() > 1) {
        // Counted again, since the answer above may have dropped the new rows. Two changed and
        // three new rows are then named in one question, joined by " e "; a paste of one row goes
        // ahead without it.
        const int64_t added = plan.newRows();
        const int64_t changed = int64_t(plan.rows.size()) - added;
        QString what = changed > 0 ? QStringLiteral("alterar %1").arg(ops::rowsText(changed)) : QString();
        if (added > 0)
            what += (what.isEmpty() ? QString() : QStringLiteral(" e ")) +
                    QStringLiteral("incluir %1").arg(newRowsText(added));
        const QString columns =
            ops::countOf(int64_t(plan.columns.size()), QStringLiteral("coluna"), QStringLiteral("colunas"));
        if (!app::Confirmacao(QStringLiteral("Colar vai %1, em %2, na transação aberta (sem confirmar). Continuar?")
                                  .arg(what, columns)))
            return;
    }
    runRecordedWork(*this, pasteTitle, [&](ops::Progress& p, ops::HistoryScope& j) { ops::pasteRows(Table, plan, p, j); });
}

}  // namespace quarvo
