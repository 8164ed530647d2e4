#pragma once
// An entry of the history as the operator reads it: its rows laid out as
// lines of text, section after section, for the history window and for the
// spreadsheet it exports.

#include "db/rawrows.h"
#include "history/history.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace quarvo::ops {

// "alterada", "excluída", "inserida".
QString kindText(history::ChangeKind kind);

// The text of a row of an entry as the history window shows it, a value per
// column of the section (key, then old and new, or the row).
QStringList rowTexts(const history::Section& section, const db::RawRow& row);
QStringList rowHeadings(const history::Section& section);

// The row's key as text ("ID=7"), to name a row the operator must find: a
// row named by its whole self by its first few columns.
QString keyText(const history::Section& section, const db::RawRow& row);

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

}  // namespace quarvo::ops
