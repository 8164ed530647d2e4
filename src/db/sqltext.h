#pragma once
// Rules for putting the operator's names and values into SQL text.

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace quarvo::db {

// True for a Firebird identifier: a plain one (letter, then letters, digits,
// '_' or '$', at most 63 characters) or a double-quoted one with inner quotes
// doubled.
bool isIdentifier(const QString& text);
// Throws DbError(msg::badIdentifier) unless isIdentifier(text).
const QString& checkIdentifier(const QString& text);
// The name as stored in the metadata: a plain one in upper case, a quoted one
// without its quotes and with doubled quotes undone.
QString identifierToName(const QString& identifier);
// A name as an identifier that always works: double-quoted, inner quotes doubled.
QString quoteIdentifier(const QString& name);
// True for a word that Firebird 3 reserves (in upper case): it cannot stand
// unquoted for a name.
bool isReservedWord(const QString& word);
const QSet<QString>& reservedWords();
// A name the program itself listed (exactly as stored in the metadata), as
// the identifier that means exactly it: plain when that spelling reads back
// as the same name, quoted otherwise (lower case, blanks, a reserved word
// such as ORDER, a leading digit...).
QString listedIdentifier(const QString& name);
// A string literal: the text between single quotes, inner quotes doubled.
QString stringLiteral(const QString& text);
// A literal of a name to compare with the catalogue (which holds names in
// UTF-8), right whatever set the statement travels in: plain when ASCII,
// else its UTF-8 bytes introduced as such (_UTF8 x'..').
QString nameLiteral(const QString& name);

// One column of a sort order.
struct SortColumn {
    QString identifier;
    bool descending = false;
};
// "A, B DESC; C ASC" -> columns; std::nullopt for anything that is not such a
// list. An empty or blank text gives an empty list (natural order).
std::optional<QList<SortColumn>> parseSortList(const QString& text);

}  // namespace quarvo::db
