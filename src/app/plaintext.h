#pragma once
// The text of a plain-text editor exactly as it stands. QPlainTextEdit's own
// toPlainText() turns no-break spaces into blanks and gives every line break
// as "\n", so a text read from the database and written back would change
// where the operator changed nothing.

#include <QString>

class QPlainTextEdit;

namespace quarvo::app {

// The editor's characters as they are, its line breaks as the line ends of
// `original` (the text it was loaded with; empty for text the operator
// typed): lines left alone keep theirs, new ones get the original's usual one.
QString editorText(const QPlainTextEdit* edit, const QString& original = {});

}  // namespace quarvo::app
