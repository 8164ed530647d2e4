/*
 * Turns the raw bytes of a column in a row message into the program's values and back. A read
 * picks its row through readBuffer, treats a missing row as null, and decodes the bytes at the
 * offset that setup stored, so setup has to run before the rest. A setter switches on the field's
 * type, converts the value, and ends in a write helper that checks limits before it touches the
 * data set's edit buffer. BLOB contents stay out of the row and wait in the data set's
 * pendingBlobs_ until the post. The types new in Firebird 4 travel as VARCHAR of agreed lengths,
 * so the binding text sent to the server and the recognition of such columns both draw on one
 * table.
 */
#include "db/dataset.h"
#include "db/field.h"

#include "db/charset.h"
#include "db/datasetimpl.h"
#include "db/rowcache.h"
#include "db/valuetext.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarvo::db {

using namespace fb;

namespace {

// Copies the bytes out instead of casting the pointer: a byte pointer into a row carries no
// alignment promise for T, and reading through a cast would break the aliasing rules.
template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

constexpr unsigned kCharsetNone = charsetId::none;
constexpr unsigned kCharsetOctets = charsetId::octets;
constexpr unsigned kCharsetUnicodeFss = charsetId::unicodeFss;
constexpr unsigned kCharsetUtf8 = charsetId::utf8;

// Fits an int64_t only up to n = 18, so callers keep n within that. Zero or a negative n gives 1.
int64_t pow10(int n) {
    int64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// v with `from` decimals expressed with `to` decimals; halfway cases to even.
std::optional<int64_t> rescale(int64_t v, int from, int to) {
    // Gaining decimals multiplies: 5 from 0 to 2 decimals becomes 500. A product beyond int64_t
    // gives nullopt, which the setters report as out of range.
    if (to >= from) {
        int64_t out;
        // The test for 18 comes first so that pow10 is not run with an exponent whose result would
        // overflow.
        if (to - from > 18 || __builtin_mul_overflow(v, pow10(to - from), &out)) return std::nullopt;
        return out;
    }
    if (from - to > 18) return 0;
    int64_t d = pow10(from - to);
    int64_t q = v / d, r = v % d;
    // Division truncates toward zero and r takes the sign of v, so the magnitude of r is what gets
    // compared. r is below 10^18 here, so doubling it cannot overflow.
    int64_t twice = 2 * (r < 0 ? -r : r);
    // With one decimal dropped, 25 gives q = 2 and an exact half, and stays 2 because 2 is even;
    // 35 goes from 3 to 4. The direction comes from v and not from q, since q may be 0: -7 has q =
    // 0 and must become -1.
    if (twice > d || (twice == d && (q % 2 != 0))) q += (v < 0 ? -1 : 1);
    return q;
}

// ---- the types of Firebird 4 and later, as text --------------------------------
//
// The server writes numbers with '.' and exponents as "E+6000", zoned values
// as "2025-06-30 12:00:00.1234 Europe/Berlin" or "12:00:00.1234 -03:00". The
// program shows numbers with its own decimal separator (an INT128 or wide
// NUMERIC without the trailing zeros of its scale, as the narrower NUMERICs;
// a DECFLOAT keeps them, they are part of its value) and dates in its own
// format followed by the zone.

struct BoundShape {
    BoundType type;
    const char* name;  // in SET BIND
    unsigned length;   // bytes of the VARCHAR; each type its own
};

// The length is also the mark by which boundTypeOf knows the type again, so two rows may not share
// one. Changing a length here changes the request to the server and the recognition together.
constexpr BoundShape kBoundShapes[] = {
    {BoundType::Int128, "INT128", 47},
    {BoundType::DecFloat16, "DECFLOAT(16)", 23},
    {BoundType::DecFloat34, "DECFLOAT(34)", 42},
    {BoundType::TimeTz, "TIME WITH TIME ZONE", 46},
    {BoundType::TimestampTz, "TIMESTAMP WITH TIME ZONE", 58},
};

bool isNumberType(BoundType t) {
    return t == BoundType::Int128 || t == BoundType::DecFloat16 || t == BoundType::DecFloat34;
}

// Shows a server number with the program's decimal separator. Without keepTrailingZeros "12.3400"
// becomes 12.34 and "12.000" becomes 12. The zeros are cut from the end of the whole text, so a
// form with an exponent must be passed with keepTrailingZeros true: "1.5E+10" would otherwise lose
// the zero of its exponent.
QString numberShown(const QByteArray& server, bool keepTrailingZeros) {
    QString t = QString::fromLatin1(server);
    const qsizetype point = t.indexOf(u'.');
    // A whole number leaves here, before the loop below could turn 100 into 1.
    if (point < 0) return t;
    if (!keepTrailingZeros) {
        while (t.endsWith(u'0')) t.chop(1);
        if (t.endsWith(u'.')) t.chop(1);
        // When the point itself was cut, the index `point` lies just past the end of the text and
        // must not be written to.
        if (t.size() <= point) return t;
    }
    t[point] = formatSettings().decimalSeparator;
    return t;
}

// A number typed in the program's format as the server reads it: digits
// with an optional sign, decimal separator and exponent; a DECFLOAT also
// takes Infinity and NaN. Nothing else is sent.
std::optional<QByteArray> numberForServer(const QString& typed, bool decfloat) {
    QString t = typed.trimmed();
    const QChar sep = formatSettings().decimalSeparator;
    // With a separator other than '.', a typed point is refused and not guessed at: with ',' as
    // separator "1,5" goes out as "1.5", while "1.234" could mean two different numbers.
    if (sep != u'.') {
        if (t.contains(u'.')) return std::nullopt;
        t.replace(sep, u'.');
    }
    // Takes "5", "5.", ".5" and "1e5", but neither an empty text nor a lone point. \d matches
    // ASCII digits only here, so the later toLatin1 loses nothing.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d{1,5})?$"));
    static const QRegularExpression special(QStringLiteral("^[+-]?(inf|infinity|nan|snan)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (number.match(t).hasMatch() || (decfloat && special.match(t).hasMatch())) return t.toLatin1();
    return std::nullopt;
}

// An exact decimal text, '.' as the point, of value / 10^decimals.
QByteArray scaledForServer(int64_t value, int decimals) {
    // Works on the digits and never goes through a double. For value -5 with 4 decimals the digits
    // "5" are padded to "00005", the point goes in after the first one, and the result is
    // "-0.0005".
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
    // signed counterpart.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QByteArray digits = QByteArray::number(qulonglong(magnitude));
    // Pads to one digit more than the decimals, so that there is always a digit before the point.
    if (digits.size() <= decimals) digits.prepend(QByteArray(decimals - digits.size() + 1, '0'));
    if (decimals > 0) digits.insert(digits.size() - decimals, '.');
    return negative ? '-' + digits : digits;
}

// The clock time as it reads in its own zone, with the zone as text. Nothing here converts between
// zones.
struct Zoned {
    DateTime local;
    QString zone;
};

// The server's zoned text: [YYYY-MM-DD ]HH:MM:SS[.ffff] zone.
std::optional<Zoned> zonedFromServer(const QByteArray& text, bool withDate) {
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\d{1,4})-(\\d{1,2})-(\\d{1,2}) )?(\\d{1,2}):(\\d{1,2}):(\\d{1,2})(?:\\.(\\d{1,4}))? (\\S+)$"));
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(text));
    // The date part must be there exactly when the type has one: a TIME with a date and a
    // TIMESTAMP without one are both rejected.
    if (!m.hasMatch() || m.captured(1).isEmpty() == withDate) return std::nullopt;
    // Brings the fraction to ten-thousandths of a second: ".5" becomes "5000", and no fraction
    // becomes 0.
    const QString fraction = (m.captured(7) + QStringLiteral("000")).left(4);
    try {
        // A time alone is placed on 30/12/1899, the day the program counts from, so its day part
        // is zero.
        DateTime dt = dateTimeFromYmd(withDate ? m.captured(1).toInt() : 1899, withDate ? m.captured(2).toInt() : 12,
                                      withDate ? m.captured(3).toInt() : 30, m.captured(4).toInt(),
                                      m.captured(5).toInt(), m.captured(6).toInt(), fraction.toInt());
        return Zoned{dt, m.captured(8)};
    } catch (const quarvo::Error&) {
        // A text can have the right form and still name no real date or time; such a value counts
        // as unreadable, and the caller decides what to do with it.
        return std::nullopt;
    }
}

// The reverse of zonedFromServer, always with four fraction digits. An empty zone is left out of
// the text altogether.
QByteArray zonedForServer(const DateTime& local, const QString& zone, bool withDate) {
    int y, mo, d, h, mi, sec, frac;
    decodeDate(local, y, mo, d);
    decodeTime(local, h, mi, sec, frac);
    QString t = QString::asprintf("%02d:%02d:%02d.%04d", h, mi, sec, frac);
    if (withDate) t = QString::asprintf("%04d-%02d-%02d ", y, mo, d) + t;
    if (!zone.isEmpty()) t += u' ' + zone;
    return t.toLatin1();
}

// The time of a zoned value as shown: its fraction of a second only when it has one.
QString zonedTimeShown(const DateTime& local) {
    QString t = timeText(local);
    const uint32_t part = local.fraction % DateTime::fractionsPerSecond;
    if (part == 0) return t;
    // The leading zeros carry the value: a part of 500 is "0500" and shows as 05 after the
    // separator. The loop that follows stops at a digit because a part of 0 has already returned.
    QString digits = QString::asprintf("%04u", part);
    while (digits.endsWith(u'0')) digits.chop(1);
    return t + formatSettings().decimalSeparator + digits;
}

QString zonedShown(const Zoned& z, bool withDate) {
    const QString time = zonedTimeShown(z.local);
    return (withDate ? dateText(z.local) + u' ' + time : time) + u' ' + z.zone;
}

// A zoned value typed in the program's formats: the date and time (or the
// time) as for the other types, then optionally a blank and the zone (a
// region such as America/Sao_Paulo, or +hh:mm); no zone, no zone given.
std::optional<Zoned> zonedTyped(const QString& typed, bool withDate) {
    const QString t = typed.trimmed();
    auto parse = [&](const QString& part) { return withDate ? textToDateTime(part) : textToTime(part); };
    // The whole text is tried before any split, because a date and time contain a blank
    // themselves: in "30/06/2025 12:00" the "12:00" must not be taken for a zone.
    if (auto whole = parse(t)) return Zoned{*whole, {}};
    const qsizetype blank = t.lastIndexOf(u' ');
    if (blank <= 0) return std::nullopt;
    auto head = parse(t.left(blank).trimmed());
    if (!head) return std::nullopt;
    // The zone is passed on as typed, without a check; what stands before the last blank has
    // already parsed as a date or time.
    return Zoned{*head, t.mid(blank + 1)};
}

}  // namespace

// Builds the list once, on first use: "INT128 TO VARCHAR(47) CHARACTER SET OCTETS", then a ';' and
// the next type.
const QByteArray& newTypeBindings() {
    static const QByteArray text = [] {
        QByteArrayList clauses;
        for (const BoundShape& b : kBoundShapes)
            clauses << QByteArray(b.name) + " TO VARCHAR(" + QByteArray::number(b.length) + ") CHARACTER SET OCTETS";
        return clauses.join(';');
    }();
    return text;
}

// Tells a bound column by its shape alone: VARCHAR, with or without the nullable bit, in OCTETS,
// and of exactly one of the agreed lengths.
BoundType boundTypeOf(unsigned sqlType, unsigned charSet, unsigned length) {
    if (baseType(sqlType) != SQL_VARYING || charSet != kCharsetOctets) return BoundType::None;
    for (const BoundShape& b : kBoundShapes)
        if (b.length == length) return b.type;
    return BoundType::None;
}

void Field::setup(const ColumnInfo& c) {
    name_ = c.name;
    sqlType_ = c.type;
    scale_ = c.scale;
    subType_ = c.subType;
    length_ = c.length;
    charSet_ = c.charSet;
    offset_ = c.offset;
    nullOffset_ = c.nullOffset;
    // These cases compare with the plain SQL codes, so c.type has to come without the nullable
    // bit. A negative scale marks a NUMERIC kept as an unscaled integer: 12.34 with scale -2 is
    // held as 1234 and is treated as ftBCD.
    switch (c.type) {
    case SQL_SHORT: type_ = c.scale < 0 ? ftBCD : ftSmallint; break;
    case SQL_LONG: type_ = c.scale < 0 ? ftBCD : ftInteger; break;
    case SQL_INT64: type_ = c.scale < 0 ? ftBCD : ftLargeint; break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: type_ = ftFloat; break;
    case SQL_TYPE_DATE: type_ = ftDate; break;
    case SQL_TYPE_TIME: type_ = ftTime; break;
    case SQL_TIMESTAMP: type_ = ftDateTime; break;
    case SQL_TEXT:
    case SQL_VARYING: type_ = ftString; break;
    case SQL_BLOB: type_ = c.subType == 1 ? ftMemo : ftBlob; break;
    case SQL_BOOLEAN: type_ = ftBoolean; break;
    default: type_ = ftUnknown; break;
    }
    bound_ = c.bound;
    // Replaces the ftString that the VARCHAR gave above. sqlType_ and length_ go on describing the
    // VARCHAR, which is what bytesIn and writeBytes need to find the data.
    switch (bound_) {
    case BoundType::Int128:
        type_ = ftFMTBcd;
        // The scale of the VARCHAR says nothing about the number inside it; the real one comes
        // apart from it.
        scale_ = c.boundScale;
        break;
    case BoundType::DecFloat16:
    case BoundType::DecFloat34: type_ = ftDecFloat; break;
    case BoundType::TimeTz: type_ = ftTimeTZ; break;
    case BoundType::TimestampTz: type_ = ftDateTimeTZ; break;
    case BoundType::None: break;
    }
}

// ---- the bound types ---------------------------------------------------------

QString Field::boundShown(const uint8_t* row) const {
    const QByteArray raw = bytesIn(row);
    if (isNumberType(bound_)) return numberShown(raw, bound_ != BoundType::Int128);
    const bool withDate = bound_ == BoundType::TimestampTz;
    if (auto z = zonedFromServer(raw, withDate)) return zonedShown(*z, withDate);
    return QString::fromLatin1(raw);  // a form this program does not know: as the server wrote it
}

// Gives a double only when the decimal value survives the trip, and nullopt for a null, for other
// types and for a number that would lose digits.
std::optional<double> Field::exactDouble() const {
    const uint8_t* row = readBuffer();
    if (!isNumberType(bound_) || nullIn(row)) return std::nullopt;
    const QByteArray raw = bytesIn(row);
    // Reduces the text to its significant digits: "-12.500E+3" loses the exponent, sign, point and
    // outer zeros and leaves "125", three digits. Zero leaves an empty text, which passes the test
    // below.
    QByteArray mantissa = raw.left(raw.indexOf('E') < 0 ? raw.size() : raw.indexOf('E'));
    mantissa.replace("-", "").replace("+", "").replace(".", "");
    while (mantissa.startsWith('0')) mantissa.remove(0, 1);
    while (mantissa.endsWith('0')) mantissa.chop(1);
    // A double keeps any 15 significant decimal digits. The digit test also turns away Infinity
    // and NaN.
    if (mantissa.size() > 15 || !std::all_of(mantissa.begin(), mantissa.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const double v = raw.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    // Near the bottom of its range a double drops to subnormal values with fewer digits, so the
    // 15-digit rule would no longer hold there.
    if (v != 0 && (std::fabs(v) < 1e-307 || std::fabs(v) > 1e308)) return std::nullopt;
    return v;
}

QString Field::zoneIn(const uint8_t* row) const {
    if (nullIn(row)) return {};
    auto z = zonedFromServer(bytesIn(row), bound_ == BoundType::TimestampTz);
    return z ? z->zone : QString();
}

// The callers rule out null first. The zone is dropped, so 12:00 in Europe/Berlin comes back as
// 12:00. Unlike boundShown, which can show an unknown form as it stands, this has to throw.
DateTime Field::zonedLocalIn(const uint8_t* row) const {
    const QByteArray raw = bytesIn(row);
    auto z = zonedFromServer(raw, bound_ == BoundType::TimestampTz);
    if (!z) invalidValue(notADateTimeMessage(QString::fromLatin1(raw)));
    return z->local;
}

void Field::writeBoundNumber(const QString& serverText) {
    const QByteArray bytes = serverText.toLatin1();
    // writeBytes would refuse the same length, but with a message about text; here the value is a
    // number out of range.
    if (qsizetype(length_) < bytes.size())
        invalidValue(QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_));
    writeBytes(bytes);
}

// A zoned value written keeps the zone given; with none, the zone the field
// holds, so an edit of the date or time never moves the value to another zone.
void Field::writeZoned(const DateTime& local, const QString& zone) {
    const bool withDate = bound_ == BoundType::TimestampTz;
    int y, m, d;
    decodeDate(local, y, m, d);
    if (withDate && (y < 1 || y > 9999)) invalidValue(QStringLiteral("Data fora do intervalo do campo '%1'").arg(name_));
    // The old zone is read before the write replaces it. A field that was null has none to keep,
    // and the value then goes out without a zone.
    const QString kept = zone.isEmpty() ? zoneIn(readBuffer()) : zone;
    writeBytes(zonedForServer(withDate ? local : DateTime{0, local.fraction}, kept, withDate));
}

// ---- raw access -------------------------------------------------------------

const uint8_t* Field::readBuffer() const {
    // During an edit reads come from the edit buffer, so a field shows what was just written to
    // it. With no current row the result is null, which nullIn reports as NULL; the getters then
    // return zero or an empty value.
    if (ds_.state_ == DataSetState::Edit || ds_.state_ == DataSetState::Insert) return ds_.editBuffer_.data();
    if (ds_.current_ >= 0 && ds_.cache_) return ds_.cache_->row(ds_.current_);
    return nullptr;
}

uint8_t* Field::writeBuffer() {
    // Besides giving the buffer, this marks the field as written, and that decides whether moving
    // the cursor posts or cancels the edit. The write helpers therefore call it only after the
    // value has passed its checks, so that a refused value leaves row and mark as they were.
    if (ds_.state_ != DataSetState::Edit && ds_.state_ != DataSetState::Insert) throw DbError(msg::notEditing);
    ds_.written_[size_t(index_)] = true;
    return ds_.editBuffer_.data();
}

// Each column has a 16-bit null indicator beside its data: 0 means a value is there, and clear
// stores -1.
void Field::setNotNull(uint8_t* buf) { store<int16_t>(buf + nullOffset_, 0); }

bool Field::nullIn(const uint8_t* row) const {
    if (!row) return true;
    // Bytes waiting for the post count as a value. Comparing the row's address limits this to the
    // row being edited, so cached rows are judged by their own indicator.
    if (ds_.pendingBlobs_.count(index_) && row == ds_.editBuffer_.data()) return false;
    return load<int16_t>(row + nullOffset_) != 0;
}

bool Field::isNull() const { return nullIn(readBuffer()); }

void Field::clear() {
    uint8_t* buf = writeBuffer();
    // The waiting bytes must go too, or nullIn would still report a value and the post would still
    // find them.
    ds_.pendingBlobs_.erase(index_);
    store<int16_t>(buf + nullOffset_, -1);
}

// Returns the integer as stored, with the scale not applied, and expects a row whose field is not
// null.
int64_t Field::exactIn(const uint8_t* row) const {
    const uint8_t* p = row + offset_;
    switch (sqlType_) {
    case SQL_SHORT: return load<int16_t>(p);
    case SQL_LONG: return load<int32_t>(p);
    default: return load<int64_t>(p);
    }
}

double Field::floatIn(const uint8_t* row) const {
    const uint8_t* p = row + offset_;
    return sqlType_ == SQL_FLOAT ? double(load<float>(p)) : load<double>(p);
}

DateTime Field::dateTimeIn(const uint8_t* row) const {
    const uint8_t* p = row + offset_;
    DateTime d;
    switch (sqlType_) {
    // Firebird's day 15018 becomes the program's day 0, 30/12/1899. writeDateTime adds the same
    // offset back.
    case SQL_TYPE_DATE: d.day = int64_t(load<ISC_DATE>(p)) - kIscDateOffset; break;
    case SQL_TYPE_TIME: d.fraction = load<ISC_TIME>(p); break;
    default: {
        auto ts = load<ISC_TIMESTAMP>(p);
        d.day = int64_t(ts.timestamp_date) - kIscDateOffset;
        d.fraction = ts.timestamp_time;
    }
    }
    return d;
}

// True where no character set governs the bytes, which is when encodeText has to look at the value
// already there to choose an encoding.
bool Field::isBinaryText() const {
    if (type_ == ftBlob) return true;
    return charSet_ == kCharsetNone || charSet_ == kCharsetOctets;
}

QByteArray Field::bytesIn(const uint8_t* row) const {
    // Contents written during this edit come before the stored ones, since the row holds no more
    // than a BLOB id.
    if (row == ds_.editBuffer_.data()) {
        auto pending = ds_.pendingBlobs_.find(index_);
        if (pending != ds_.pendingBlobs_.end()) return pending->second;
    }
    // The row has just the 8-byte id of the BLOB; the contents are fetched through the data set,
    // which watches whether the id still belongs to the open transaction.
    if (sqlType_ == SQL_BLOB) return row ? ds_.blobValue(index_, row) : QByteArray();
    if (nullIn(row)) return {};
    const uint8_t* p = row + offset_;
    switch (sqlType_) {
    case SQL_VARYING:
        // A VARCHAR starts with a two-byte length; the bytes after that length are leftovers and
        // not part of the value.
        return QByteArray(reinterpret_cast<const char*>(p + 2), load<uint16_t>(p));
    case SQL_TEXT: {
        // CHAR values come padded to their length; the padding is not data.
        qsizetype n = length_;
        char pad = charSet_ == kCharsetOctets ? '\0' : ' ';
        // A CHAR in OCTETS is returned at full length, because a trailing zero byte there may be
        // data.
        if (charSet_ != kCharsetOctets)
            while (n > 0 && char(p[n - 1]) == pad) --n;
        return QByteArray(reinterpret_cast<const char*>(p), n);
    }
    // Other types give their shown text in UTF-8. textIn calls back into this method only for a
    // BLOB, which has returned above, so the two cannot loop.
    default: return textIn(row).toUtf8();
    }
}

// Columns in charset NONE hold the legacy text of the programs that wrote
// them, and in a database without a character set so does every binary value.
bool Field::holdsLegacyText() const {
    return ds_.legacyDatabase_ || (charSet_ == kCharsetNone && type_ != ftBlob);
}

// Text arrives in the set the message names for the column (see
// decodeInCharset).
QString Field::decodeText(const QByteArray& bytes) const { return decodeInCharset(charSet_, bytes, ds_.legacy_); }

// A text goes in the bytes its column's readers expect, or not at all: a
// character the set lacks is refused, never stored as '?'.
QByteArray Field::encodeText(const QString& text, const QByteArray& original) const {
    auto encodeIn = [&](const TextCodec& codec) {
        if (auto bytes = codec.encode(text)) return *std::move(bytes);
        invalidValue(QStringLiteral("Campo '%1': %2").arg(name_, msg::unrepresentable(codec.unrepresentable(text), codec.name())));
    };
    // A column with a character set of its own is encoded in that set, or in the connection's when
    // no codec is known for the id.
    if (!isBinaryText()) return encodeIn(codecForCharsetId(charSet_).value_or(ds_.text_));
    if (decodeText(original) == text) return original;  // unchanged text keeps its bytes
    if (holdsLegacyText()) return encodeIn(ds_.legacy_);
    // Binary values of a UTF8 database keep the encoding they already have.
    if (!isValidUtf8(original))
        if (auto bytes = ds_.legacy_.encode(text)) return *std::move(bytes);
    // Reached when the old bytes are valid UTF-8, which includes an empty value, and also when the
    // legacy set cannot hold the new text.
    return text.toUtf8();
}

// ---- reads ------------------------------------------------------------------

void Field::cannotConvert(const char* kind) const {
    // Always throws, which is why the getters can end in a default case without a return.
    throw DbError(QStringLiteral("Campo '%1' não pode ser usado como %2").arg(name_, QLatin1String(kind)));
}

// Throws the general Error and not DbError: the value is at fault, not the database. Callers
// dereference their optional right after it, relying on its never returning.
void Field::invalidValue(const QString& message) const { throw quarvo::Error(message); }

QString Field::textIn(const uint8_t* row) const {
    if (nullIn(row)) return {};
    // Must come before the switch: sqlType_ is still SQL_VARYING for these, and the server's own
    // wording would be shown.
    if (bound_ != BoundType::None) return boundShown(row);
    const RawColumn c{{}, sqlType_, subType_, length_, charSet_, scale_};
    const uint8_t* p = row + offset_;
    switch (sqlType_) {
    case SQL_BLOB: return valueText(c, bytesIn(row), ds_.legacy_);
    case SQL_VARYING: return valueText(c, QByteArrayView(p + 2, load<uint16_t>(p)), ds_.legacy_);
    default: return valueText(c, QByteArrayView(p, length_), ds_.legacy_);
    }
}

unsigned Field::charLength() const {
    if (type_ != ftString) return length_;
    // The length counts bytes, so a VARCHAR(10) in UTF8 has 40 and gives 10 characters. For types
    // other than ftString the byte length comes back, which makes writeBytes skip its character
    // check.
    const unsigned perChar = charSet_ == kCharsetUtf8 ? 4 : charSet_ == kCharsetUnicodeFss ? 3 : 1;
    return length_ / perChar;
}

QString Field::displayText(const uint8_t* row) const {
    // BLOB contents are not read for display; the null indicator alone picks the capitals, so
    // drawing a grid costs no trip to the server.
    if (type_ == ftMemo) return nullIn(row) ? QStringLiteral("(Memo)") : QStringLiteral("(MEMO)");
    if (type_ == ftBlob) return nullIn(row) ? QStringLiteral("(Blob)") : QStringLiteral("(BLOB)");
    return textIn(row);
}

QString Field::asString() const { return textIn(readBuffer()); }

QByteArray Field::asBytes() const { return bytesIn(readBuffer()); }

int64_t Field::asLargeInt() const {
    const uint8_t* row = readBuffer();
    if (nullIn(row)) return 0;
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint: return exactIn(row);
    // Dropping decimals never yields nullopt, hence the plain dereference. With scale -2 a stored
    // 250 gives 2 and 350 gives 4, halves going to the even number.
    case ftBCD: return *rescale(exactIn(row), -scale_, 0);
    case ftFloat: {
        auto v = floatToScaled(floatIn(row), 0);
        if (!v) invalidValue(notAnIntegerMessage(asString()));
        return *v;
    }
    case ftBoolean: return load<uint8_t>(row + offset_) ? 1 : 0;
    case ftFMTBcd:
    case ftDecFloat: {
        // Rounded to a whole number as a NUMERIC is.
        QString t = textIn(row);
        auto v = textToScaled(t, 0);
        if (!v) invalidValue(notAnIntegerMessage(t));
        return *v;
    }
    case ftString:
    case ftMemo: {
        QString t = textIn(row);
        auto v = textToInt64(t);
        if (!v) invalidValue(notAnIntegerMessage(t));
        return *v;
    }
    default: cannotConvert("Integer");
    }
}

int32_t Field::asInteger() const {
    int64_t v = asLargeInt();
    // Converted at full width first, so a value too large is reported and not cut to its low 32
    // bits.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        invalidValue(notAnIntegerMessage(QString::number(v)));
    return int32_t(v);
}

int64_t Field::asCurrency() const {
    const uint8_t* row = readBuffer();
    if (nullIn(row)) return 0;
    std::optional<int64_t> v;
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    // Currency is an integer count of ten-thousandths: 12.34, stored as 1234 with scale -2,
    // becomes 123400.
    case ftBCD: v = rescale(exactIn(row), -scale_, 4); break;
    case ftFloat: v = floatToScaled(floatIn(row), 4); break;
    case ftFMTBcd:
    case ftDecFloat: {
        QString t = textIn(row);
        v = textToCurrency(t);
        // Two failures are told apart: text that is no number throws here, while a number too
        // large for Currency falls through to the range message after the switch.
        if (!v && !textToFloat(t)) invalidValue(notAFloatMessage(t));
        break;
    }
    case ftString:
    case ftMemo: {
        QString t = textIn(row);
        v = textToCurrency(t);
        if (!v) invalidValue(notAFloatMessage(t));
        break;
    }
    default: cannotConvert("Currency");
    }
    if (!v) invalidValue(QStringLiteral("Valor do campo '%1' fora do intervalo de Currency").arg(name_));
    return *v;
}

double Field::asFloat() const {
    const uint8_t* row = readBuffer();
    if (nullIn(row)) return 0.0;
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint: return double(exactIn(row));
    // Divides by a power of ten, which a double holds exactly up to 10^18, and does not multiply
    // by 0.01, which it cannot hold; 1234 / 100 gives the double nearest to 12.34.
    case ftBCD: return double(exactIn(row)) / double(pow10(-scale_));
    case ftFloat: return floatIn(row);
    case ftDate:
    case ftTime:
    case ftDateTime: return dateTimeToSerial(dateTimeIn(row));
    case ftTimeTZ:
    case ftDateTimeTZ: return dateTimeToSerial(zonedLocalIn(row));
    case ftFMTBcd:
    case ftDecFloat:
    case ftString:
    case ftMemo: {
        QString t = textIn(row);
        auto v = textToFloat(t);
        if (!v) invalidValue(notAFloatMessage(t));
        return *v;
    }
    default: cannotConvert("Float");
    }
}

DateTime Field::asDateTime() const {
    const uint8_t* row = readBuffer();
    if (nullIn(row)) return {};
    switch (type_) {
    case ftDate:
    case ftTime:
    case ftDateTime: return dateTimeIn(row);
    case ftTimeTZ:
    case ftDateTimeTZ: return zonedLocalIn(row);
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftBCD:
    case ftFMTBcd:
    case ftDecFloat:
    // Numbers are taken as a count of days, in the same serial form that asFloat returns for a
    // date.
    case ftFloat: return serialToDateTime(asFloat());
    case ftString:
    case ftMemo: {
        QString t = textIn(row);
        auto v = textToDateTime(t);
        if (!v) invalidValue(notADateTimeMessage(t));
        return *v;
    }
    default: cannotConvert("DateTime");
    }
}

bool Field::asBoolean() const {
    const uint8_t* row = readBuffer();
    if (nullIn(row)) return false;
    switch (type_) {
    case ftBoolean: return load<uint8_t>(row + offset_) != 0;
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    // The scale can be ignored, since it never turns zero into something else: 0.01 is stored as 1
    // and is true.
    case ftBCD: return exactIn(row) != 0;
    case ftFloat: return floatIn(row) != 0.0;
    case ftFMTBcd:
    case ftDecFloat: {
        const auto v = textToFloat(textIn(row));
        return !v || *v != 0.0;  // only a zero is false
    }
    case ftString:
    case ftMemo: {
        QString t = textIn(row);
        // Only the first letter counts, T or Y in either case. This matches the "True" and "False"
        // that setAsBoolean writes to text.
        return !t.isEmpty() && QStringLiteral("TtYy").contains(t.at(0));
    }
    default: cannotConvert("Boolean");
    }
}

// ---- writes -----------------------------------------------------------------

void Field::writeExact(int64_t unscaled) {
    bool fits = true;
    switch (sqlType_) {
    case SQL_SHORT: fits = unscaled >= INT16_MIN && unscaled <= INT16_MAX; break;
    case SQL_LONG: fits = unscaled >= INT32_MIN && unscaled <= INT32_MAX; break;
    default: break;
    }
    // The limit is that of the stored integer, not of the declared precision: with scale -2 in a
    // SMALLINT, 400.00 is 40000 unscaled and is refused, above 32767.
    if (!fits) invalidValue(QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_));
    uint8_t* buf = writeBuffer();
    uint8_t* p = buf + offset_;
    switch (sqlType_) {
    case SQL_SHORT: store<int16_t>(p, int16_t(unscaled)); break;
    case SQL_LONG: store<int32_t>(p, int32_t(unscaled)); break;
    default: store<int64_t>(p, unscaled); break;
    }
    setNotNull(buf);
}

void Field::writeFloat(double value) {
    uint8_t* buf = writeBuffer();
    if (sqlType_ == SQL_FLOAT)
        store<float>(buf + offset_, float(value));
    else
        store<double>(buf + offset_, value);
    setNotNull(buf);
}

void Field::writeDateTime(const DateTime& value) {
    int y, m, d;
    decodeDate(value, y, m, d);
    // A TIME column stores no day, so its day part is not held to the years 1 to 9999.
    if (type_ != ftTime && (y < 1 || y > 9999))
        invalidValue(QStringLiteral("Data fora do intervalo do campo '%1'").arg(name_));
    uint8_t* buf = writeBuffer();
    uint8_t* p = buf + offset_;
    switch (sqlType_) {
    case SQL_TYPE_DATE: store<ISC_DATE>(p, ISC_DATE(value.day + kIscDateOffset)); break;
    case SQL_TYPE_TIME: store<ISC_TIME>(p, value.fraction); break;
    default: {
        ISC_TIMESTAMP ts;
        ts.timestamp_date = ISC_DATE(value.day + kIscDateOffset);
        ts.timestamp_time = value.fraction;
        store(p, ts);
    }
    }
    setNotNull(buf);
}

void Field::writeBool(bool value) {
    uint8_t* buf = writeBuffer();
    store<uint8_t>(buf + offset_, value ? 1 : 0);
    setNotNull(buf);
}

void Field::writeBytes(const QByteArray& bytes) {
    if (type_ == ftMemo || type_ == ftBlob) {
        // writeBuffer runs first, so outside an edit it throws before any bytes are put aside. The
        // row gets just its null indicator cleared; the contents become a BLOB at post.
        setNotNull(writeBuffer());
        ds_.pendingBlobs_[index_] = bytes;
        return;
    }
    // UTF-8 columns hold up to four bytes per character: the character count
    // is the column's limit, which the server would otherwise report at post.
    if (charLength() < length_) {
        // Counts code points, not UTF-16 units, so a character outside the basic plane is one
        // character and not two.
        qsizetype chars = QString::fromUtf8(bytes).toUcs4().size();
        if (chars > qsizetype(charLength()))
            invalidValue(QStringLiteral("O texto de %1 caracteres não cabe no campo '%2' (%3 caracteres)")
                             .arg(chars)
                             .arg(name_)
                             .arg(charLength()));
    }
    if (qsizetype(length_) < bytes.size())
        invalidValue(QStringLiteral("O texto de %1 bytes não cabe no campo '%2' (%3 bytes)")
                         .arg(bytes.size())
                         .arg(name_)
                         .arg(length_));
    uint8_t* buf = writeBuffer();
    uint8_t* p = buf + offset_;
    if (sqlType_ == SQL_VARYING) {
        store<uint16_t>(p, uint16_t(bytes.size()));
        std::memcpy(p + 2, bytes.constData(), size_t(bytes.size()));
    } else {
        std::memcpy(p, bytes.constData(), size_t(bytes.size()));
        // Fills the rest of a CHAR up to its full length; without this the tail of a longer
        // earlier value would stay in the buffer.
        std::memset(p + bytes.size(), charSet_ == kCharsetOctets ? 0 : ' ', length_ - size_t(bytes.size()));
    }
    setNotNull(buf);
}

// Stores the bytes as given, with no change of encoding, so for a text column they must already be
// in the column's character set.
void Field::setAsBytes(const QByteArray& value) {
    if (type_ != ftString && type_ != ftMemo && type_ != ftBlob) cannotConvert("Bytes");
    writeBytes(value);
}

void Field::setAsString(const QString& value) {
    switch (type_) {
    case ftString:
    case ftMemo:
    case ftBlob: {
        // The old value is needed only where encodeText has to follow its encoding. Skipping it
        // elsewhere saves reading a memo from the server just to replace it.
        QByteArray original = isBinaryText() ? asBytes() : QByteArray();
        writeBytes(encodeText(value, original));
        return;
    }
    default: break;
    }
    // Empty text means NULL for types that are not text, while a text field has already stored it
    // as an empty string. It has to be settled before the switch, as an empty text would also
    // count as a leading part of "true".
    if (value.isEmpty()) {
        clear();
        return;
    }
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint: {
        auto v = textToInt64(value);
        if (!v) invalidValue(notAnIntegerMessage(value));
        writeExact(*v);
        break;
    }
    case ftBCD: {
        auto v = textToScaled(value, -scale_);
        // A text that still reads as a floating number was only too large for the field; otherwise
        // it was no number at all.
        if (!v) invalidValue(textToFloat(value) ? QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_)
                                                : notAFloatMessage(value));
        writeExact(*v);
        break;
    }
    case ftFloat: {
        auto v = textToFloat(value);
        if (!v) invalidValue(notAFloatMessage(value));
        writeFloat(*v);
        break;
    }
    case ftDate: {
        auto v = textToDate(value);
        if (!v) invalidValue(notADateMessage(value));
        writeDateTime(*v);
        break;
    }
    case ftTime: {
        auto v = textToTime(value);
        if (!v) invalidValue(notATimeMessage(value));
        writeDateTime(*v);
        break;
    }
    case ftDateTime: {
        auto v = textToDateTime(value);
        if (!v) invalidValue(notADateTimeMessage(value));
        writeDateTime(*v);
        break;
    }
    case ftFMTBcd:
    case ftDecFloat: {
        auto v = numberForServer(value, type_ == ftDecFloat);
        if (!v) invalidValue(notAFloatMessage(value));
        writeBoundNumber(QString::fromLatin1(*v));
        break;
    }
    case ftTimeTZ:
    case ftDateTimeTZ: {
        auto v = zonedTyped(value, type_ == ftDateTimeTZ);
        if (!v) invalidValue(type_ == ftTimeTZ ? notATimeMessage(value) : notADateTimeMessage(value));
        writeZoned(v->local, v->zone);
        break;
    }
    case ftBoolean: {
        // Any leading part of "True" or "False", in any case.
        if (QStringLiteral("true").startsWith(value, Qt::CaseInsensitive))
            writeBool(true);
        else if (QStringLiteral("false").startsWith(value, Qt::CaseInsensitive))
            writeBool(false);
        else
            invalidValue(QStringLiteral("'%1' is not a valid boolean value").arg(value));
        break;
    }
    default: cannotConvert("String");
    }
}

void Field::setAsLargeInt(int64_t value) {
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftBCD: {
        // Whole numbers are brought to the field's scale: 5 in a field with scale -2 is stored as
        // 500.
        auto v = rescale(value, 0, -scale_);
        if (!v) invalidValue(QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_));
        writeExact(*v);
        break;
    }
    case ftFMTBcd:
    case ftDecFloat: writeBoundNumber(QString::number(value)); break;
    case ftFloat: writeFloat(double(value)); break;
    case ftBoolean: writeBool(value != 0); break;
    case ftString:
    case ftMemo:
    case ftBlob: setAsString(QString::number(value)); break;
    default: cannotConvert("Integer");
    }
}

void Field::setAsInteger(int32_t value) { setAsLargeInt(value); }

void Field::setAsCurrency(int64_t value) {
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftBCD: {
        // From four decimals to the field's own: 12.3456 arrives as 123456 and, with scale -2, is
        // stored as 1235, that is 12.35. An exact half goes to the even digit, so 12.345 is stored
        // as 12.34.
        auto v = rescale(value, 4, -scale_);
        if (!v) invalidValue(QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_));
        writeExact(*v);
        break;
    }
    case ftFMTBcd:
    // Sent as exact decimal text, 123456 as "12.3456", so no double comes in between.
    case ftDecFloat: writeBoundNumber(QString::fromLatin1(scaledForServer(value, 4))); break;
    case ftFloat: writeFloat(double(value) / 10000.0); break;
    case ftString:
    case ftMemo:
    case ftBlob: setAsString(currencyText(value)); break;
    default: cannotConvert("Currency");
    }
}

void Field::setAsFloat(double value) {
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftBCD: {
        auto v = floatToScaled(value, -scale_);
        if (!v) invalidValue(QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_));
        writeExact(*v);
        break;
    }
    case ftFMTBcd:
    case ftDecFloat: {
        // The shortest text that reads back as the double, as the operator sees it.
        auto v = std::isfinite(value) ? numberForServer(numberText(value), true) : std::nullopt;
        // Infinity and NaN end here even for a DECFLOAT, although setAsString accepts them when
        // typed.
        if (!v) invalidValue(QStringLiteral("Valor fora do intervalo do campo '%1'").arg(name_));
        writeBoundNumber(QString::fromLatin1(*v));
        break;
    }
    case ftFloat: writeFloat(value); break;
    case ftDate:
    case ftTime:
    case ftDateTime: writeDateTime(serialToDateTime(value)); break;
    case ftTimeTZ:
    // A double carries no zone, so writeZoned keeps the one the field has.
    case ftDateTimeTZ: writeZoned(serialToDateTime(value), {}); break;
    case ftString:
    case ftMemo:
    case ftBlob: setAsString(numberText(value)); break;
    default: cannotConvert("Float");
    }
}

void Field::setAsDateTime(const DateTime& value) {
    switch (type_) {
    // The part the column cannot hold is dropped: the time for a DATE, and the day for a TIME just
    // below.
    case ftDate: writeDateTime(DateTime{value.day, 0}); break;
    case ftTime: writeDateTime(DateTime{0, value.fraction}); break;
    case ftDateTime: writeDateTime(value); break;
    case ftTimeTZ:
    case ftDateTimeTZ: writeZoned(value, {}); break;
    case ftFloat: writeFloat(dateTimeToSerial(value)); break;
    case ftString:
    case ftMemo:
    case ftBlob: setAsString(dateTimeText(value)); break;
    default: cannotConvert("DateTime");
    }
}

void Field::setAsBoolean(bool value) {
    switch (type_) {
    case ftBoolean: writeBool(value); break;
    case ftSmallint:
    case ftInteger:
    // ftBCD is not among these cases and so is refused: writeExact takes unscaled values, and a 1
    // with scale -2 would mean 0.01.
    case ftLargeint: writeExact(value ? 1 : 0); break;
    case ftString:
    case ftMemo:
    case ftBlob: setAsString(value ? QStringLiteral("True") : QStringLiteral("False")); break;
    default: cannotConvert("Boolean");
    }
}

}  // namespace quarvo::db
