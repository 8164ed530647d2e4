#pragma once
// The character sets text travels in between the program and the server: the
// connection's own, and the 8-bit one of legacy text (databases created
// without a default character set, and columns in charset NONE, which hold
// whatever bytes their programs wrote: Windows-1252 on the platform they came
// from).

#include <QByteArray>
#include <QString>
#include <optional>

namespace quarvo::db {

bool isValidUtf8(const QByteArray& bytes);

class TextCodec {
public:
    // UTF8 or one of Firebird's 8-bit character sets (WIN1250..WIN1258,
    // ISO8859_1..ISO8859_13, DOS437..DOS869, KOI8R, KOI8U), by Firebird's
    // name in any case; nullopt for any other name.
    static std::optional<TextCodec> forCharset(const QString& name);
    static TextCodec utf8();
    static TextCodec windows1252();

    // Firebird's name: "UTF8", "WIN1252", ...
    const QString& name() const { return name_; }
    bool isUtf8() const { return kind_ == Kind::Utf8; }

    QString decode(const QByteArray& bytes) const;
    // nullopt when a character has no byte in this set: text is never stored
    // with '?' in place of what the operator wrote.
    std::optional<QByteArray> encode(const QString& text) const;
    // The characters of `text` this set cannot represent, each once.
    QString unrepresentable(const QString& text) const;
    // encode(), or DbError naming the characters that this set lacks.
    QByteArray encodeOrThrow(const QString& text) const;

    bool operator==(const TextCodec& o) const { return name_ == o.name_; }

private:
    enum class Kind { Utf8, Windows1252, Other };
    TextCodec(Kind kind, QString name, QByteArray converterName = {})
        : kind_(kind), name_(std::move(name)), converter_(std::move(converterName)) {}
    Kind kind_;
    QString name_;
    QByteArray converter_;  // the converter's name for Kind::Other
};

// Firebird's numbers of character sets (RDB$CHARACTER_SET_ID), as message
// metadata gives them: the set a text value's bytes travel in.
namespace charsetId {
constexpr unsigned none = 0, octets = 1, ascii = 2, unicodeFss = 3, utf8 = 4;
}
// Firebird's name of a set by its number ("WIN1251"); empty for one it does not have.
QString charsetName(unsigned id);
// The codec of the set by its number; nullopt for NONE and OCTETS (bytes
// with no set of their own) and for sets the program cannot convert.
std::optional<TextCodec> codecForCharsetId(unsigned id);
// The text of bytes in set `id`: by the set's codec; bytes with no set of
// their own (NONE, OCTETS, a set the program lacks) as UTF-8 when they are
// valid UTF-8, else in `legacy`, whoever wrote them.
QString decodeInCharset(unsigned id, const QByteArray& bytes, const TextCodec& legacy);

// Statement text for an attachment in NONE: its quoted names in UTF-8, as
// the catalogue holds them, everything else (literals, comments) in `legacy`,
// so literals reach columns in NONE as their programs' bytes. DbError when
// `legacy` lacks a character of it.
QByteArray encodeStatement(const QString& statement, const TextCodec& legacy);

// The set of legacy text: QUARVO_LEGACY_CHARSET when set, else WIN1252.
// Throws DbError when the setting names a set the program cannot convert.
TextCodec legacyCodec();

}  // namespace quarvo::db
