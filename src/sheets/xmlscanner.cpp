/*
 * Turns the bytes of a zip part into start and end tokens, read in chunks through one buffer whose
 * cursor is pos_. next() finds a '<', markupEnd() makes that markup whole in the buffer, and
 * startTag() or endTag() then parses it by index. Any fill() can drop consumed bytes and move the
 * buffer, so pointers, indexes and views into it last only until the next one. open_ holds the
 * local names of the open elements, against which end tags are checked. elementText() and
 * skipElement() must follow a Start, since both count on that element being on the stack.
 */
#include "sheets/xmlscanner.h"

#include <cstring>

namespace quarvo::sheets {

namespace {

constexpr qsizetype chunk = 1 << 20;
// Bounds how far the buffer grows while looking for the end of one markup; long text is not
// affected, as next() consumes it chunk by chunk.
constexpr qsizetype maxMarkup = qsizetype(64) << 20;

// Expects a valid code point; appendDecoded() has already refused surrogates and anything above
// 0x10FFFF. For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(QByteArray& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

XmlScanner::XmlScanner(ZipPackage& package, ZipPartDevice& device) : package_(package), device_(device) {
    // The first chunk has to be in the buffer before its byte order mark can be tested.
    fill();
    if (buffer_.startsWith("\xEF\xBB\xBF")) pos_ = 3;
    else if (buffer_.startsWith("\xFF\xFE") || buffer_.startsWith("\xFE\xFF"))
        fail(QStringLiteral("codificação UTF-16, não lida"));
}

void XmlScanner::fail(const QString& what) const {
    // linesBefore_ starts at 1, so the result is a 1-based line. While a tag is being parsed pos_
    // still stands on its '<', so the line named is where the tag opens, not where the fault lies
    // inside it.
    int64_t line = linesBefore_;
    for (qsizetype i = 0; i < std::min(pos_, buffer_.size()); ++i)
        if (buffer_[i] == '\n') ++line;
    package_.damaged(QStringLiteral("a parte '%1' não é um XML válido (linha %2: %3)").arg(device_.name()).arg(line).arg(what));
}

// Drops what was read (from pos_ back), then appends the next chunk; false
// at the part's end. A failure reading the part throws.
bool XmlScanner::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        const char* p = buffer_.constData();
        // Newlines must be counted before the bytes go, or fail() would lose those lines.
        for (qsizetype i = 0; i < pos_; ++i)
            if (p[i] == '\n') ++linesBefore_;
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype had = buffer_.size();
    buffer_.resize(had + chunk);
    const qint64 got = device_.read(buffer_.data() + had, chunk);
    // Trims the unused room; a read that returns -1 on error adds nothing.
    buffer_.resize(had + std::max<qint64>(got, 0));
    if (got <= 0) {
        device_.check();  // the part's own failure comes first
        eof_ = true;
        return false;
    }
    return true;
}

void XmlScanner::appendDecoded(QByteArray& out, QByteArrayView raw) const {
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype amp = raw.indexOf('&', i);
        if (amp < 0) {
            out.append(raw.sliced(i));
            return;
        }
        out.append(raw.sliced(i, amp - i));
        const qsizetype semi = raw.indexOf(';', amp);
        // At most 11 bytes may stand between '&' and ';', enough for "#x10FFFF". As fail() does
        // not return, the slice below has a valid length.
        if (semi < 0 || semi - amp > 12) fail(QStringLiteral("'&' solto"));
        const QByteArrayView entity = raw.sliced(amp + 1, semi - amp - 1);
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.startsWith('#')) {
            bool ok = false;
            // Only a lower-case 'x' means hexadecimal: "#x41" and "#65" both give 'A', while
            // "#X41" is parsed as decimal and refused.
            const uint code = entity.startsWith("#x") ? QByteArray(entity.sliced(2).data(), entity.size() - 2).toUInt(&ok, 16)
                                                      : QByteArray(entity.sliced(1).data(), entity.size() - 1).toUInt(&ok, 10);
            if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                fail(QStringLiteral("referência de caractere inválida"));
            appendUtf8(out, code);
        } else {
            fail(QStringLiteral("entidade desconhecida '&%1;'").arg(QString::fromUtf8(entity)));
        }
        i = semi + 1;
    }
}

qsizetype XmlScanner::markupEnd() {
    // A successful fill() shifts the markup to the front of the buffer, so each pass reloads the
    // pointer and size and searches again from the opening.
    for (;;) {
        const char* p = buffer_.constData();
        const qsizetype size = buffer_.size();
        qsizetype i = pos_ + 1;
        qsizetype end = -1;
        if (size - pos_ < 9 && !eof_ && fill()) continue;  // enough to tell the markup's kind
        if (size - pos_ >= 4 && std::memcmp(p + pos_, "<!--", 4) == 0) {
            // The search begins after the opener, so the dashes of "<!-->" cannot also close it.
            // For "<!--x-->" at 0, at is 1 and the end is 4 + 1 + 2 = 7, the '>'.
            const qsizetype at = QByteArrayView(p + pos_ + 4, size - pos_ - 4).indexOf("-->");
            if (at >= 0) end = pos_ + 4 + at + 2;
        } else if (size - pos_ >= 9 && std::memcmp(p + pos_, "<![CDATA[", 9) == 0) {
            const qsizetype at = QByteArrayView(p + pos_ + 9, size - pos_ - 9).indexOf("]]>");
            if (at >= 0) end = pos_ + 9 + at + 2;
        } else if (size - pos_ >= 2 && p[pos_ + 1] == '!') {
            fail(QStringLiteral("declaração de tipo de documento não permitida"));
        } else if (size - pos_ >= 2 && p[pos_ + 1] == '?') {
            const qsizetype at = QByteArrayView(p + pos_ + 2, size - pos_ - 2).indexOf("?>");
            if (at >= 0) end = pos_ + 2 + at + 1;
        } else {
            // A '>' inside quotes does not end the tag, as in <a b="x>y">.
            char quote = 0;
            for (; i < size; ++i) {
                const char c = p[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    end = i;
                    break;
                } else if (c == '<') {
                    fail(QStringLiteral("'<' dentro de uma marca"));
                }
            }
        }
        if (end >= 0) return end;
        if (size - pos_ > maxMarkup) fail(QStringLiteral("marca longa demais"));
        if (!fill()) fail(QStringLiteral("o documento termina no meio de uma marca"));
    }
}

XmlScanner::Token XmlScanner::next() {
    if (pendingEnd_) {
        pendingEnd_ = false;
        // The name moves to endName_ because name_ is only a view and needs an owner after the
        // pop. The view is taken after the move, since a short string's characters may change
        // address.
        endName_ = std::move(open_.back());
        open_.pop_back();
        name_ = QByteArrayView(endName_.data(), qsizetype(endName_.size()));
        return Token::End;
    }
    for (;;) {
        // Text up to the next '<'.
        const char* p = buffer_.constData();
        const void* lt = pos_ < buffer_.size() ? std::memchr(p + pos_, '<', size_t(buffer_.size() - pos_)) : nullptr;
        if (!lt) {
            // Text is kept raw until the next tag or CDATA section, because a chunk can end inside
            // an entity, such as "&am" then "p;".
            if (capture_) rawText_.append(p + pos_, buffer_.size() - pos_);
            pos_ = buffer_.size();
            if (!fill()) {
                if (!open_.empty()) fail(QStringLiteral("o documento termina antes de fechar '%1'").arg(QString::fromStdString(open_.back())));
                return Token::EndOfDocument;
            }
            continue;
        }
        const qsizetype at = static_cast<const char*>(lt) - p;
        if (capture_ && at > pos_) rawText_.append(p + pos_, at - pos_);
        // Set before markupEnd(), which searches from pos_ and whose fills keep only the bytes
        // from there on. Afterwards pos_ may be 0, so at is no longer used.
        pos_ = at;
        const qsizetype end = markupEnd();
        p = buffer_.constData();  // markupEnd may have moved the buffer
        const char second = p[pos_ + 1];
        if (second == '!' || second == '?') {
            // The '[' tells CDATA from a comment. Text before it is decoded first to keep the
            // order, then the content is copied undecoded: "<![CDATA[a&b]]>" at 0 has end 14, so
            // 14 - 2 - 9 = 3 bytes are taken.
            if (capture_ && second == '!' && p[pos_ + 2] == '[') {
                if (!rawText_.isEmpty()) {
                    appendDecoded(captured_, rawText_);
                    rawText_.resize(0);
                }
                captured_.append(p + pos_ + 9, end - 2 - (pos_ + 9));
            }
            pos_ = end + 1;
            continue;
        }
        if (capture_ && !rawText_.isEmpty()) {
            appendDecoded(captured_, rawText_);
            rawText_.resize(0);
        }
        return second == '/' ? endTag(end) : startTag(end);
    }
}

XmlScanner::Token XmlScanner::startTag(qsizetype end) {
    const char* p = buffer_.constData();
    qsizetype i = pos_ + 1;
    const qsizetype nameStart = i;
    while (i < end && !isSpace(p[i]) && p[i] != '/') ++i;
    if (i == nameStart) fail(QStringLiteral("marca sem nome"));
    const void* colon = std::memchr(p + nameStart, ':', size_t(i - nameStart));
    const qsizetype localStart = colon ? static_cast<const char*>(colon) - p + 1 : nameStart;
    name_ = QByteArrayView(p + localStart, i - localStart);
    attributes_.clear();
    bool empty = false;
    for (;;) {
        while (i < end && isSpace(p[i])) ++i;
        if (i >= end) break;
        if (p[i] == '/') {
            // A '/' is accepted here only directly before the closing '>'.
            if (i + 1 != end) fail(QStringLiteral("'/' fora de lugar"));
            empty = true;
            break;
        }
        const qsizetype a = i;
        while (i < end && p[i] != '=' && !isSpace(p[i])) ++i;
        const qsizetype aEnd = i;
        while (i < end && isSpace(p[i])) ++i;
        if (i >= end || p[i] != '=') fail(QStringLiteral("atributo sem valor"));
        ++i;
        while (i < end && isSpace(p[i])) ++i;
        if (i >= end || (p[i] != '"' && p[i] != '\'')) fail(QStringLiteral("valor de atributo sem aspas"));
        const char quote = p[i++];
        const qsizetype v = i;
        while (i < end && p[i] != quote) ++i;
        if (i >= end) fail(QStringLiteral("valor de atributo sem fim"));
        // Kept as buffer offsets and decoded only when asked for. With <c r="A1"> at 0 this stores
        // name 3, length 1, value 6, length 2.
        attributes_.push_back({a, aEnd - a, v, i - v});
        ++i;
    }
    // A copy, because name_ views the buffer and the element may stay open across many fills. An
    // empty element is pushed too; next() pops it when it gives the pending end.
    open_.emplace_back(name_.data(), size_t(name_.size()));
    pendingEnd_ = empty;
    pos_ = end + 1;
    return Token::Start;
}

XmlScanner::Token XmlScanner::endTag(qsizetype end) {
    const char* p = buffer_.constData();
    // Trailing space is allowed, as in "</row >".
    qsizetype i = pos_ + 2, last = end;
    while (last > i && isSpace(p[last - 1])) --last;
    QByteArrayView qualified(p + i, last - i);
    const qsizetype colon = qualified.lastIndexOf(':');
    const QByteArrayView local = colon >= 0 ? qualified.sliced(colon + 1) : qualified;
    if (open_.empty() || QByteArrayView(open_.back().data(), qsizetype(open_.back().size())) != local)
        fail(QStringLiteral("'</%1>' não fecha o elemento aberto").arg(QString::fromUtf8(qualified)));
    endName_ = std::move(open_.back());
    open_.pop_back();
    name_ = QByteArrayView(endName_.data(), qsizetype(endName_.size()));
    pos_ = end + 1;
    return Token::End;
}

QByteArrayView XmlScanner::attribute(QByteArrayView localName) {
    const char* p = buffer_.constData();
    // Matches the tail of the stored name, which must be the whole name or follow a ':'. Asking
    // for "id" finds "r:id" but not "grid". With duplicates the first one wins.
    for (const auto& a : attributes_) {
        // The local name: after a prefix, if any.
        if (a.nameLength < localName.size()) continue;
        const char* n = p + a.name + a.nameLength - localName.size();
        if (std::memcmp(n, localName.data(), size_t(localName.size())) != 0) continue;
        if (a.nameLength > localName.size() && n[-1] != ':') continue;
        const QByteArrayView raw(p + a.value, a.valueLength);
        // Without an '&' the view points straight into the buffer. An empty value gives a non-null
        // view, which keeps it distinct from an absent attribute.
        if (!std::memchr(raw.data(), '&', size_t(raw.size()))) return raw.isNull() ? QByteArrayView("", 0) : raw;
        // decoded_ is shared by all calls, so a second decoded attribute overwrites the first.
        decoded_.resize(0);
        appendDecoded(decoded_, raw);
        return decoded_;
    }
    return {};
}

QByteArrayView XmlScanner::elementText() {
    if (pendingEnd_) {  // <a/>
        next();
        return QByteArrayView("", 0);
    }
    // The common case at once: plain text, then the element's own end.
    const char* p = buffer_.constData();
    const qsizetype size = buffer_.size();
    if (const void* lt = std::memchr(p + pos_, '<', size_t(size - pos_))) {
        const qsizetype at = static_cast<const char*>(lt) - p;
        const std::string& open = open_.back();
        // Index where the end tag's '>' must be. For <v>42</v> at 0, at is 5 and close is 5 + 2 +
        // 1 = 8. An end tag cut by the chunk, a prefix, a child element or an entity falls through
        // to the slower path.
        const qsizetype close = at + 2 + qsizetype(open.size());
        if (close < size && p[at + 1] == '/' && p[close] == '>' &&
            std::memcmp(p + at + 2, open.data(), open.size()) == 0 &&
            !std::memchr(p + pos_, '&', size_t(at - pos_))) {
            // Nothing here refills the buffer, so this view stays good after pos_ moves on.
            const QByteArrayView text(p + pos_, at - pos_);
            endName_ = std::move(open_.back());
            open_.pop_back();
            name_ = QByteArrayView(endName_.data(), qsizetype(endName_.size()));
            pos_ = close + 1;
            return text;
        }
    }
    captured_.resize(0);
    rawText_.resize(0);
    capture_ = true;
    // Starts at 1 for the element already open. Children raise and lower it, so their text is
    // gathered too and the loop stops at this element's own end.
    int depth = 1;
    while (depth > 0) {
        const Token t = next();
        if (t == Token::Start) ++depth;
        else if (t == Token::End) --depth;
        else fail(QStringLiteral("o documento termina dentro de um elemento"));
    }
    capture_ = false;
    return captured_;
}

// Works for an empty element as well, whose pending end brings the depth to 0 at once. With
// capture_ off the skipped text is not decoded, so a bad entity in it raises no failure, though
// nesting is still checked.
void XmlScanner::skipElement() {
    int depth = 1;
    while (depth > 0) {
        const Token t = next();
        if (t == Token::Start) ++depth;
        else if (t == Token::End) --depth;
        else fail(QStringLiteral("o documento termina dentro de um elemento"));
    }
}

}  // namespace quarvo::sheets
