#pragma once
// Line ends of a text that is edited line by line (the text panel, the SQL
// tab's box): an editor shows lines and forgets how they ended, so the edited
// lines are joined again with the line ends the original text used.

#include <QString>
#include <QStringList>

namespace quarvo {

// The lines of `original` after an edit, joined into one text. Lines the edit
// left alone at the start and at the end keep their own line ends ("\r\n",
// "\n" or "\r"); every other line break gets the original's most used line
// end ("\n" when it had none). An untouched text comes back unchanged.
// Within the edited lines a line separator (U+2028, which an editor inserts
// for Shift+Enter) is a line break too.
QString joinEditedLines(const QString& original, const QStringList& edited);

}  // namespace quarvo
