#pragma once
// A value typed into a cell of the browsed table, or pasted into it: the
// rules both follow before the field's own conversion takes the text.

#include <QString>

namespace quarvo::db { class Table; }

namespace quarvo::ops {

// Writes `text` into the column of the table's row being edited: NULL when
// `null`, or when the text is empty and the column does not hold text; the
// field's conversion otherwise. Refused, with a message and nothing written:
// NULL in a NOT NULL column, a NUMERIC text with more decimals than the
// column keeps (it would be rounded), a text the conversion does not take.
// Whether the column may be written at all is the caller's to check first.
void writeCellText(db::Table& table, int column, const QString& text, bool null = false);
// The same refusals, for a caller that checks before it starts the edit.
void checkCellText(db::Table& table, int column, const QString& text, bool null = false);

}  // namespace quarvo::ops
