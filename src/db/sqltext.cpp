/*
 * Checks names typed as identifiers, converts between an identifier and the name the catalogue
 * stores, and builds the quoted pieces and sort lists that go into statement text. isIdentifier()
 * is the gate: checkIdentifier(), listedIdentifier() and parseSortList() rest on it, and it uses
 * quotedLength() to find where a quoted name closes. identifierToName() and quoteIdentifier() are
 * the two directions between written and stored form. Nothing here talks to the server, and the
 * only state is the set of reserved words, built once.
 */
#include "db/sqltext.h"

#include "db/error.h"

#include <algorithm>

namespace quarvo::db {

namespace {

// ASCII letters only, unlike QChar::isLetter(): a name with an accented letter has to be quoted.
bool isPlainStart(QChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isPlainPart(QChar c) { return isPlainStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '$'; }
constexpr int kMaxIdentifierLength = 63;


// Length of the quoted identifier starting at `from` (a '"'), or 0 when the
// quotes do not close.
qsizetype quotedLength(const QString& s, qsizetype from) {
    // In "A""B" DESC the quote at 2 is followed by another, so both are skipped as one inner
    // quote; the one at 5 closes, giving length 6.
    for (qsizetype i = from + 1; i < s.size(); ++i) {
        if (s[i] != '"') continue;
        if (i + 1 < s.size() && s[i + 1] == '"') {
            ++i;
            continue;
        }
        return i - from + 1;
    }
    return 0;
}

}  // namespace

bool isIdentifier(const QString& text) {
    if (text.isEmpty()) return false;
    if (text.front() == '"') {
        // The closing quote must end the text, so "A" B is refused (3 of its 5 characters), and
        // the size test refuses "", an empty name.
        if (quotedLength(text, 0) != text.size() || text.size() < 3) return false;
        QString name = identifierToName(text);
        for (QChar c : name)
            if (c.unicode() < 32) return false;
        // The limit counts the name with its doubled quotes undone, so the quoted text itself may
        // be longer than 63.
        return name.size() <= kMaxIdentifierLength;
    }
    // Reserved words pass: ORDER counts as an identifier here, and listedIdentifier() tests for
    // them separately.
    if (!isPlainStart(text.front()) || text.size() > kMaxIdentifierLength) return false;
    for (QChar c : text)
        if (!isPlainPart(c)) return false;
    return true;
}

// Hands back the caller's own string, so the reference lives no longer than the argument.
const QString& checkIdentifier(const QString& text) {
    if (!isIdentifier(text)) throw DbError(msg::badIdentifier(text));
    return text;
}

QString identifierToName(const QString& identifier) {
    // A lone quote character both starts and ends with a quote; the size test keeps it out of this
    // branch.
    if (identifier.startsWith('"') && identifier.endsWith('"') && identifier.size() >= 2)
        return identifier.mid(1, identifier.size() - 2).replace("\"\"", "\"");
    return identifier.toUpper();
}

QString quoteIdentifier(const QString& name) {
    return '"' + QString(name).replace("\"", "\"\"") + '"';
}

// Firebird 3's reserved words: each one, put where a table name goes, is
// refused by the parser ("Token unknown"). Other keywords (KEY, TYPE, NAME...)
// may name tables unquoted.
const QSet<QString>& reservedWords() {
    // Entries are upper case and the lookup is case-sensitive, so callers pass words in upper
    // case.
    static const QSet<QString> words = {
        "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG", "BEGIN", "BETWEEN", "BIGINT",
        "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR", "CHARACTER",
        "CHARACTER_LENGTH", "CHAR_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMIT", "CONNECT",
        "CONSTRAINT", "CORR", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS", "CURRENT",
        "CURRENT_CONNECTION", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
        "CURRENT_TRANSACTION", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEC", "DECIMAL", "DECLARE",
        "DEFAULT", "DELETE", "DELETING", "DETERMINISTIC", "DISCONNECT", "DISTINCT", "DOUBLE", "DROP",
        "ELSE", "END", "ESCAPE", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILTER",
        "FLOAT", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP",
        "HAVING", "HOUR", "IN", "INDEX", "INNER", "INSENSITIVE", "INSERT", "INSERTING", "INT",
        "INTEGER", "INTO", "IS", "JOIN", "LEADING", "LEFT", "LIKE", "LOCALTIME", "LOCALTIMESTAMP",
        "LONG", "LOWER", "MAX", "MERGE", "MIN", "MINUTE", "MONTH", "NATIONAL", "NATURAL", "NCHAR", "NO",
        "NOT", "NULL", "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON", "ONLY", "OPEN", "OR", "ORDER",
        "OUTER", "OVER", "PARAMETER", "PLAN", "POSITION", "POST_EVENT", "PRECISION", "PRIMARY",
        "PROCEDURE", "RDB$DB_KEY", "RDB$RECORD_VERSION", "REAL", "RECORD_VERSION", "RECREATE",
        "RECURSIVE", "REFERENCES", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2",
        "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RETURN", "RETURNING_VALUES",
        "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROWS", "ROW_COUNT", "SAVEPOINT", "SCROLL",
        "SECOND", "SELECT", "SENSITIVE", "SET", "SIMILAR", "SMALLINT", "SOME", "SQLCODE", "SQLSTATE",
        "START", "STDDEV_POP", "STDDEV_SAMP", "SUM", "TABLE", "THEN", "TIME", "TIMESTAMP", "TO",
        "TRAILING", "TRIGGER", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPDATING",
        "UPPER", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARIABLE", "VARYING", "VAR_POP",
        "VAR_SAMP", "VIEW", "WHEN", "WHERE", "WHILE", "WITH", "YEAR",
    };
    return words;
}

bool isReservedWord(const QString& word) { return reservedWords().contains(word); }

QString listedIdentifier(const QString& name) {
    // isIdentifier() goes first because it refuses an empty name, which has no front(). CUSTOMER
    // stays plain; Customer would read back as CUSTOMER, so it is quoted.
    const bool plain = isIdentifier(name) && name.front() != '"' && identifierToName(name) == name &&
                       !isReservedWord(name);
    return plain ? name : quoteIdentifier(name);
}

QString stringLiteral(const QString& text) { return '\'' + QString(text).replace("'", "''") + '\''; }

QString nameLiteral(const QString& name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) return stringLiteral(name);
    // Hex digits are ASCII, so the literal survives any statement set: É becomes _UTF8 x'C389'.
    return QStringLiteral("_UTF8 x'%1'").arg(QString::fromLatin1(name.toUtf8().toHex().toUpper()));
}

std::optional<QList<SortColumn>> parseSortList(const QString& text) {
    QList<SortColumn> columns;
    if (text.trimmed().isEmpty()) return columns;
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && text[i].isSpace()) ++i;
    };
    // Each pass reads one column, its optional direction and a separator. After a separator
    // another column must follow, so "A," fails on the empty identifier of the second pass.
    for (;;) {
        skipBlanks();
        SortColumn col;
        if (i < text.size() && text[i] == '"') {
            qsizetype n = quotedLength(text, i);
            if (n == 0) return std::nullopt;
            col.identifier = text.mid(i, n);
            i += n;
        } else {
            qsizetype start = i;
            while (i < text.size() && isPlainPart(text[i])) ++i;
            col.identifier = text.mid(start, i - start);
        }
        if (!isIdentifier(col.identifier)) return std::nullopt;
        skipBlanks();
        qsizetype start = i;
        while (i < text.size() && text[i].isLetter()) ++i;
        // An empty word means ascending; "A 1" also gives an empty word and is refused at the
        // separator test below.
        QString word = text.mid(start, i - start).toUpper();
        if (word == "DESC" || word == "DESCENDING")
            col.descending = true;
        else if (!word.isEmpty() && word != "ASC" && word != "ASCENDING")
            return std::nullopt;
        columns << col;
        skipBlanks();
        if (i == text.size()) return columns;
        if (text[i] != ',' && text[i] != ';') return std::nullopt;
        ++i;
    }
}

}  // namespace quarvo::db
