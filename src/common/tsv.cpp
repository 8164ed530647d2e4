/*
 * Converts between rows of values and tab-separated text. tsvText sends each value through
 * tsvValue, which quotes what would otherwise be taken for structure; tsvRows scans by index, one
 * value per turn, and undoes the quoting. Rows written by the one come back from the other, except
 * that a row without values returns as one empty value.
 */
#include "common/tsv.h"

namespace quarvo {

namespace {

bool endsLine(QChar c) { return c == u'\n' || c == u'\r'; }

}  // namespace

QString tsvValue(const QString& value) {
    for (QChar c : value) {
        if (c == u'\t' || c == u'"' || endsLine(c)) {
            QString quoted = value;
            // The value a"b becomes "a""b" once the outer quotes are added.
            quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
            return u'"' + quoted + u'"';
        }
    }
    return value;
}

QString tsvText(const QList<QStringList>& rows) {
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0) out += u'\t';
            out += tsvValue(row[c]);
        }
        out += u'\n';
    }
    return out;
}

QList<QStringList> tsvRows(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        QString value;
        qsizetype end = i;  // where the value's text ends
        if (text[i] == u'"') {
            // The closing quote: one not doubled.
            qsizetype j = i + 1;
            bool closed = false;
            QString inner;
            while (j < n) {
                if (text[j] == u'"') {
                    if (j + 1 < n && text[j + 1] == u'"') {
                        inner += u'"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                // Tabs and line ends inside the quotes are plain text, so only a quote can stop
                // this scan.
                inner += text[j++];
            }
            if (closed) {
                value = inner;
                // Only a closed quote moves end. Otherwise end still points at the opening quote,
                // inner is dropped, and the value is read again below as plain text.
                end = j + 1;
            }
        }
        // The rest of the value, up to its tab or line end.
        qsizetype k = end;
        while (k < n && text[k] != u'\t' && !endsLine(text[k])) ++k;
        value += QStringView(text).mid(end, k - end);
        row << value;
        if (k == n) break;
        if (text[k] == u'\t') {
            i = k + 1;
            if (i == n) row << QString();  // a tab at the very end leaves one empty value after it
            continue;
        }
        rows << row;
        row.clear();
        i = k + (text[k] == u'\r' && k + 1 < n && text[k + 1] == u'\n' ? 2 : 1);
    }
    // A row is still held here only when the text stops without a line end: "a\nb" owes the row b,
    // "a\n" owes nothing.
    if (!row.isEmpty()) rows << row;
    return rows;
}

}  // namespace quarvo
