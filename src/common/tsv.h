#pragma once
// Tab-separated text as spreadsheet programs copy and paste it: one line a
// row, a tab between values, and a value holding a tab, a line end or a
// double quote written whole inside double quotes with its quotes doubled.

#include <QList>
#include <QString>
#include <QStringList>

namespace quarvo {

// The value as it goes into such a text: quoted only when it must be.
QString tsvValue(const QString& value);
// The rows as such a text, every line ended by "\n" (the last one too, as
// spreadsheet programs do, so that a last row of one empty value survives).
QString tsvText(const QList<QStringList>& rows);
// The rows of such a text. Lines end with "\r\n", "\n" or "\r"; the line end
// after the last line starts no further line, so "" gives no rows and "\n"
// one row of one empty value. A value that starts with a quote is read up to
// the quote that closes it ("" inside standing for one quote), and what
// follows that quote before the next tab is kept as it is; a value whose
// quote is never closed is taken as it stands, quote included.
QList<QStringList> tsvRows(const QString& text);

}  // namespace quarvo
