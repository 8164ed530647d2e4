/*
 * Turns text into bytes and back for the character sets a database may use, and picks the codec
 * for a given set. A codec comes from a set's name, from its catalogue number or from the
 * environment setting for legacy text; the number goes through a table of names, so both routes
 * end in the same name lookup. Encoding reports a character the set lacks instead of replacing it,
 * and the throwing variant names those characters. Bytes without a usable set are tested as UTF-8
 * before the legacy codec takes them. Statement text is split so that quoted names and the rest
 * are encoded differently.
 */
#include "db/charset.h"

#include "common/textfile.h"
#include "db/error.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdlib>
#include <vector>

namespace quarvo::db {

// The lead byte gives the sequence length, and the continuation bytes then build the code point
// for the range checks. Empty input is valid.
bool isValidUtf8(const QByteArray& b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    const auto* end = p + b.size();
    while (p < end) {
        unsigned c = *p;
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence takes extra + 1 bytes, so a lone C3 at the end (one byte left, extra 1) fails
        // here before p[1] is read past the buffer.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 yields 0, below the minimum 0x80 for two bytes),
        // surrogates, and values past the last code point (F4 90 80 80 yields 0x110000).
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

namespace {

// Firebird's 8-bit sets by the converter names the system's Unicode library
// knows them by. WIN1252 has its own tables (the script files' code page).
QByteArray converterFor(const QString& upper) {
    // The patterns are anchored and in capitals, so the caller must pass a trimmed, upper-case
    // name: WIN1251 becomes windows-1251, ISO8859_2 becomes ISO-8859-2.
    static const QRegularExpression win("^WIN(125[0-8])$"), iso("^ISO8859_([1-9]|13)$"),
        dos("^DOS(437|737|775|850|852|857|858|860|861|862|863|864|865|866|869)$");
    if (auto m = win.match(upper); m.hasMatch()) return "windows-" + m.captured(1).toLatin1();
    if (auto m = iso.match(upper); m.hasMatch()) return "ISO-8859-" + m.captured(1).toLatin1();
    if (auto m = dos.match(upper); m.hasMatch()) return "IBM" + m.captured(1).toLatin1();
    if (upper == "ASCII") return "US-ASCII";
    if (upper == "KOI8R") return "KOI8-R";
    if (upper == "KOI8U") return "KOI8-U";
    return {};
}

}  // namespace

std::optional<TextCodec> TextCodec::forCharset(const QString& name) {
    const QString upper = name.trimmed().toUpper();
    if (upper == "UTF8") return utf8();
    if (upper == "WIN1252") return windows1252();
    QByteArray converter = converterFor(upper);
    // A known name is not enough: the converter must exist in both directions, since decode() and
    // encode() construct theirs later without checking.
    if (converter.isEmpty() || !QStringEncoder(converter.constData()).isValid()
        || !QStringDecoder(converter.constData()).isValid())
        return std::nullopt;
    // The normalised name is kept because operator== compares names only.
    return TextCodec(Kind::Other, upper, converter);
}

TextCodec TextCodec::utf8() { return TextCodec(Kind::Utf8, QStringLiteral("UTF8")); }

TextCodec TextCodec::windows1252() { return TextCodec(Kind::Windows1252, QStringLiteral("WIN1252")); }

QString TextCodec::decode(const QByteArray& bytes) const {
    switch (kind_) {
    case Kind::Utf8: return QString::fromUtf8(bytes);
    case Kind::Windows1252: return decodeWindows1252(bytes);
    case Kind::Other: break;
    }
    // A new decoder for each call, so an incomplete sequence in one value cannot affect the next.
    QStringDecoder d(converter_.constData());
    return d.decode(bytes);
}

std::optional<QByteArray> TextCodec::encode(const QString& text) const {
    switch (kind_) {
    case Kind::Utf8: {
        QStringEncoder e(QStringConverter::Utf8);
        QByteArray out = e.encode(text);
        if (e.hasError()) return std::nullopt;  // a lone surrogate
        return out;
    }
    case Kind::Windows1252:
        if (!representableInWindows1252(text)) return std::nullopt;
        return encodeWindows1252(text);
    case Kind::Other: break;
    }
    QStringEncoder e(converter_.constData());
    QByteArray out = e.encode(text);
    if (e.hasError()) return std::nullopt;
    return out;
}

QString TextCodec::unrepresentable(const QString& text) const {
    QString out;
    QSet<char32_t> seen;
    // Whole code points, so that a character stored as a surrogate pair is tested and reported as
    // one instead of as two halves.
    const QList<uint> codes = text.toUcs4();
    for (uint code : codes) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        // Only failures enter the set, which keeps the result in order of first appearance: "aЖbЖ"
        // in WIN1252 gives "Ж".
        if (!seen.contains(code) && !encode(one)) {
            seen.insert(code);
            out += one;
        }
    }
    return out;
}

QByteArray TextCodec::encodeOrThrow(const QString& text) const {
    if (auto bytes = encode(text)) return *std::move(bytes);
    throw DbError(msg::unrepresentable(unrepresentable(text), name_));
}

namespace {

// The name must be spelt as forCharset() expects it; a set it does not recognise simply has no
// codec.
struct KnownSet {
    unsigned id;
    const char* name;
};

// As RDB$CHARACTER_SETS numbers them; the same on every server version.
constexpr KnownSet kKnownSets[] = {
    {0, "NONE"},       {1, "OCTETS"},      {2, "ASCII"},      {3, "UNICODE_FSS"}, {4, "UTF8"},
    {5, "SJIS_0208"},  {6, "EUCJ_0208"},   {9, "DOS737"},     {10, "DOS437"},     {11, "DOS850"},
    {12, "DOS865"},    {13, "DOS860"},     {14, "DOS863"},    {15, "DOS775"},     {16, "DOS858"},
    {17, "DOS862"},    {18, "DOS864"},     {19, "NEXT"},      {21, "ISO8859_1"},  {22, "ISO8859_2"},
    {23, "ISO8859_3"}, {34, "ISO8859_4"},  {35, "ISO8859_5"}, {36, "ISO8859_6"},  {37, "ISO8859_7"},
    {38, "ISO8859_8"}, {39, "ISO8859_9"},  {40, "ISO8859_13"}, {44, "KSC_5601"},  {45, "DOS852"},
    {46, "DOS857"},    {47, "DOS861"},     {48, "DOS866"},    {49, "DOS869"},     {50, "CYRL"},
    {51, "WIN1250"},   {52, "WIN1251"},    {53, "WIN1252"},   {54, "WIN1253"},    {55, "WIN1254"},
    {56, "BIG_5"},     {57, "GB_2312"},    {58, "WIN1255"},   {59, "WIN1256"},    {60, "WIN1257"},
    {63, "KOI8R"},     {64, "KOI8U"},      {65, "WIN1258"},   {66, "TIS620"},     {67, "GBK"},
    {68, "CP943C"},    {69, "GB18030"},
};

}  // namespace

QString charsetName(unsigned id) {
    for (const KnownSet& k : kKnownSets)
        if (k.id == id) return QString::fromLatin1(k.name);
    return {};
}

std::optional<TextCodec> codecForCharsetId(unsigned id) {
    switch (id) {
    case charsetId::none:
    case charsetId::octets: return std::nullopt;
    case charsetId::unicodeFss:
    case charsetId::utf8: return TextCodec::utf8();
    default: break;
    }
    // Every set looked up once, on first use: grids and walks ask per value.
    static const std::vector<std::optional<TextCodec>> byId = [] {
        std::vector<std::optional<TextCodec>> out;
        for (const KnownSet& k : kKnownSets) {
            // The number is the index, so gaps such as 7 and 8 are filled with nullopt.
            if (out.size() <= k.id) out.resize(k.id + 1);
            if (k.id > charsetId::utf8) out[k.id] = TextCodec::forCharset(QString::fromLatin1(k.name));
        }
        return out;
    }();
    return id < byId.size() ? byId[id] : std::nullopt;
}

QString decodeInCharset(unsigned id, const QByteArray& bytes, const TextCodec& legacy) {
    // UTF-8 is tried before the legacy set because an 8-bit set accepts nearly any bytes. With
    // WIN1252 as legacy, C3 A9 reads as é through UTF-8, and a lone E9, which is invalid UTF-8,
    // reads as é through the legacy codec.
    if (auto codec = codecForCharsetId(id)) return codec->decode(bytes);
    if (isValidUtf8(bytes)) return QString::fromUtf8(bytes);
    return legacy.decode(bytes);
}

QByteArray encodeStatement(const QString& statement, const TextCodec& legacy) {
    // Pieces in order: outside quoted names, then a quoted name with its
    // quotes. Literals and comments may hold a double quote: they are
    // stepped over whole.
    QByteArray out;
    // Start of the text not yet written out; everything from here to i is still to be encoded in
    // the legacy set.
    qsizetype plainFrom = 0;
    auto flushPlain = [&](qsizetype to) {
        out += legacy.encodeOrThrow(statement.mid(plainFrom, to - plainFrom));
    };
    const qsizetype n = statement.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = statement[i];
        if (c == u'\'') {
            // A doubled quote stays inside the literal, so a double quote after it is not taken
            // for the start of a name.
            for (++i; i < n; ++i)
                if (statement[i] == u'\'') {
                    if (i + 1 < n && statement[i + 1] == u'\'') ++i;
                    else break;
                }
            // Steps past the closing quote. For an unclosed literal i ends at n + 1, which is
            // harmless as the last flush uses n.
            ++i;
        } else if (c == u'-' && i + 1 < n && statement[i + 1] == u'-') {
            while (i < n && statement[i] != u'\n') ++i;
        } else if (c == u'/' && i + 1 < n && statement[i + 1] == u'*') {
            const qsizetype end = statement.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n; ++j)
                if (statement[j] == u'"') {
                    if (j + 1 < n && statement[j + 1] == u'"') ++j;
                    else break;
                }
            // Without a closing quote j is already n, hence the limit.
            const qsizetype end = std::min(j + 1, n);
            // The pending text must go out before the name to keep the order: SELECT "É" FROM T is
            // written as SELECT in legacy, "É" with its quotes in UTF-8, then FROM T in legacy.
            flushPlain(i);
            out += statement.mid(i, end - i).toUtf8();
            plainFrom = i = end;
        } else {
            ++i;
        }
    }
    flushPlain(n);
    return out;
}

TextCodec legacyCodec() {
    const QString setting = qEnvironmentVariable("QUARVO_LEGACY_CHARSET").trimmed();
    // A blank setting counts as unset.
    if (setting.isEmpty()) return TextCodec::windows1252();
    if (auto codec = TextCodec::forCharset(setting)) return *codec;
    throw DbError(msg::unknownLegacyCharset(setting));
}

}  // namespace quarvo::db
