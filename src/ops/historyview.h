#pragma once
// An entry of the history as the operator reads it: its rows laid out as
// lines of text, section after section, for the history window and for the
// spreadsheet it exports.

#include "history/history.h"
#include "ops/progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace quarvo::ops {

// "alterada", "excluída", "inserida".
QString kindText(history::ChangeKind kind);

// One line of an entry's listing. Every section opens with a heading line
// ("Tabela", "Tipo", then the section's columns); each row line holds the
// table, the kind, then the row's values (key, old and new values, or the
// whole deleted row).
struct EntryLine {
    bool heading = false;
    size_t section = 0;
    QStringList cells;
};

// Gives the entry's lines in order until `each` answers false or `maxRows`
// row lines were given (below zero: every row); a section's heading comes
// before its first row, and sections without rows are listed by their
// heading when the listing reaches them. Returns the row lines given.
int64_t entryLines(const history::Store& store, const history::Entry& entry, int64_t maxRows,
                   const std::function<bool(const EntryLine&)>& each);

// Writes the entry's lines, every row, to the .xlsx file at `path` as text
// cells on one sheet (continued on the next one when a sheet is full, its
// section's heading repeated). Stopped by the operator, no file is written
// and a file that was there stays as it was.
void exportEntry(const history::Store& store, const history::Entry& entry, const QString& path, Progress& progress);

}  // namespace quarvo::ops
