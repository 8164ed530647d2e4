/*
 * Joins edited lines back into one text with the line ends of the original. The original is cut
 * into lines paired with their ends, then matched with the edited lines from the start and from
 * the end; what lies between counts as edited and gets the commonest end. The cut lines are views
 * into the original string, which must outlive them.
 */
#include "common/lineends.h"

#include <QList>
#include <array>

namespace quarvo {

namespace {

struct Line {
    QStringView text;
    QStringView end;  // empty for the last line
};

QList<Line> splitLines(const QString& text) {
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' && text[i] != u'\r') continue;
        const qsizetype endSize = (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
        lines.append({QStringView(text).mid(start, i - start), QStringView(text).mid(i, endSize)});
        i += endSize - 1;
        start = i + 1;
    }
    lines.append({QStringView(text).mid(start), {}});
    return lines;
}

QString mostUsedEnd(const QList<Line>& lines) {
    const std::array<QString, 3> ends = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")};
    std::array<qsizetype, 3> count{};
    for (const Line& l : lines)
        for (size_t k = 0; k < ends.size(); ++k)
            if (l.end == ends[k]) ++count[k];
    size_t best = 0;
    // The strict comparison gives a tie to the earlier entry, and a text without line ends to
    // "\n".
    for (size_t k = 1; k < ends.size(); ++k)
        if (count[k] > count[best]) best = k;
    return ends[best];
}

}  // namespace

QString joinEditedLines(const QString& original, const QStringList& edited) {
    const QList<Line> lines = splitLines(original);
    const qsizetype n = lines.size(), k = edited.size();
    qsizetype prefix = 0;
    while (prefix < n && prefix < k && lines[prefix].text == edited[prefix]) ++prefix;
    qsizetype suffix = 0;
    // Stopping at the prefix keeps a line from being matched twice: when "a\na" is cut down to
    // "a", the prefix takes the only edited line and the suffix stays 0.
    while (suffix < n - prefix && suffix < k - prefix && lines[n - 1 - suffix].text == edited[k - 1 - suffix])
        ++suffix;
    const QString usual = mostUsedEnd(lines);

    QString out;
    for (qsizetype i = 0; i < k; ++i) {
        const bool kept = i < prefix || i >= k - suffix;
        // With 3 original and 4 edited lines, a kept last line i = 3 maps back to 3 - (4 - 3) = 2.
        const qsizetype from = i < prefix ? i : i - (k - n);  // the original line of a kept one
        if (kept) {
            out += edited[i];
        } else {
            QString text = edited[i];
            out += text.replace(QChar::LineSeparator, usual);
        }
        if (i == k - 1) break;
        const QStringView end = kept ? lines[from].end : QStringView();
        // The original's last line has no end of its own, so it takes the usual one when lines now
        // follow it.
        out += end.isEmpty() ? usual : end.toString();
    }
    return out;
}

}  // namespace quarvo
