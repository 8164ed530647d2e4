#pragma once
// A pull reader of the plain XML a worksheet's rows are written in, over a
// part's UTF-8 bytes, several times faster than QXmlStreamReader on the one
// part that can be hundreds of MB. It reads elements, attributes, text,
// CDATA, comments, processing instructions and the predefined and numeric
// entities, and checks that elements nest; a document type declaration (and
// any entity of its own) is refused. Failures throw SheetError through the
// package, naming the part and the line.

#include "sheets/zippackage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <string>
#include <vector>

namespace quarvo::sheets {

class XmlScanner {
public:
    enum class Token { Start, End, EndOfDocument };

    XmlScanner(ZipPackage& package, ZipPartDevice& device);

    // The next element start or end; text between them is skipped. An empty
    // element (<a/>) gives its start and then its end.
    Token next();
    // The local name (without a prefix) of the element just started or ended.
    QByteArrayView name() const { return name_; }
    template <size_t N>
    bool is(const char (&localName)[N]) const {
        return name_.size() == qsizetype(N - 1) && std::memcmp(name_.data(), localName, N - 1) == 0;
    }
    // An attribute of the element just started, by local name, decoded; a
    // null view when absent. Valid until the next call of any function here.
    QByteArrayView attribute(QByteArrayView localName);
    // After a start: the element's text (its children's too), decoded, up to
    // and including its end. Valid until the next call of any function here.
    QByteArrayView elementText();
    // After a start: on to its end.
    void skipElement();

    [[noreturn]] void fail(const QString& what) const;

private:
    bool fill();
    // Makes the markup opening at pos_ whole in the buffer; returns its end
    // (the index of its closing '>').
    qsizetype markupEnd();
    void appendDecoded(QByteArray& out, QByteArrayView raw) const;
    Token startTag(qsizetype end);
    Token endTag(qsizetype end);
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    ZipPackage& package_;
    ZipPartDevice& device_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool eof_ = false;
    int64_t linesBefore_ = 1;  // lines in the bytes already dropped from the buffer
    std::vector<std::string> open_;
    bool pendingEnd_ = false;
    QByteArrayView name_;
    std::string endName_;
    struct Attribute {
        qsizetype name, nameLength, value, valueLength;
    };
    std::vector<Attribute> attributes_;
    bool capture_ = false;
    QByteArray captured_, rawText_, decoded_;
};

}  // namespace quarvo::sheets
