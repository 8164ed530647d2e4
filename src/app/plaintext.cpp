#include "app/plaintext.h"

#include "common/lineends.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace quarvo::app {

QString editorText(const QPlainTextEdit* edit, const QString& original) {
    // The raw text keeps every character; its paragraphs are the lines.
    const QString raw = edit->document()->toRawText();
    return joinEditedLines(original, raw.split(QChar::ParagraphSeparator));
}

}  // namespace quarvo::app
