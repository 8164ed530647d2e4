/*
 * Converts between a field's stored value and a transfer text under a chosen value kind. Reading
 * picks the field accessor that fits the kind and formats what it returns. Writing first turns the
 * text into a TargetValue and then visits it to call the matching setter, so a text that fails to
 * convert throws before the field is touched. NULL travels beside that path as an empty optional,
 * and clears the target.
 */
#include "ops/valuekinds.h"

#include "common/error.h"
#include "db/field.h"

namespace quarvo {

namespace {

constexpr int maxSignificantDigits = 15;

// Only the letters a to z are capitalised: no other character may turn into
// a letter of "TRUE" or "FALSE".
QString asciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

// With 1234567890123456789, 19 digits give a unit of 10000; kept is 123456789012345 and rest 6789,
// over half, so the result is 1234567890123460000.
uint64_t roundedToSignificantDigits(uint64_t magnitude) {
    const int digits = int(QString::number(magnitude).size());
    if (digits <= maxSignificantDigits) return magnitude;
    uint64_t unit = 1;
    for (int i = maxSignificantDigits; i < digits; ++i) unit *= 10;
    uint64_t kept = magnitude / unit;
    const uint64_t rest = magnitude % unit;
    // An exact half goes to the even neighbour: 1000000000000005 drops to 1000000000000000, while
    // 1000000000000015 rises to 1000000000000020.
    if (rest * 2 > unit || (rest * 2 == unit && kept % 2 == 1)) ++kept;
    return kept * unit;  // below 2^64: the magnitude of an int64 plus one unit
}

QString realRangeMessage(const QString& text) {
    return QStringLiteral("'%1' está fora do intervalo de um valor Real (±922337203685477.5807)").arg(text);
}

}  // namespace

QString amountText(int64_t scaled) {
    if (scaled == 0) return QStringLiteral("0");
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic also covers the lowest int64, whose magnitude of 2^63 does
    // not fit the signed type.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    QString digits = QString::number(roundedToSignificantDigits(magnitude));
    // Five digits leave at least one before the separator: 5 becomes "00005", which splits into
    // "0" and "0005".
    if (digits.size() < 5) digits = QString(5 - digits.size(), u'0') + digits;
    QString fraction = digits.right(4);
    while (fraction.endsWith(u'0')) fraction.chop(1);
    QString text = negative ? QStringLiteral("-") : QString();
    text += digits.left(digits.size() - 4);
    if (!fraction.isEmpty()) text += formatSettings().decimalSeparator + fraction;
    return text;
}

QString truthText(bool value) { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

TargetValue targetValue(ValueKind kind, const QString& text) {
    switch (kind) {
    case ValueKind::Integer:
        if (const auto v = textToInt(text)) return *v;
        throw Error(notAnIntegerMessage(text));
    case ValueKind::Real:
        if (const auto v = textToCurrency(text)) return Amount{*v};
        // A text that reads as a float but not as a currency is a number out of range, so it gets
        // the range message.
        throw Error(textToFloat(text) ? realRangeMessage(text) : notAFloatMessage(text));
    case ValueKind::Float:
        if (const auto v = textToFloat(text)) return *v;
        throw Error(notAFloatMessage(text));
    case ValueKind::Data:
        if (auto v = textToDate(text)) {
            v->fraction = 0;
            return *v;
        }
        throw Error(notADateMessage(text));
    case ValueKind::String: return text;
    case ValueKind::Boolean: {
        const QString upper = asciiUpper(text);
        if (upper == QLatin1String("TRUE")) return true;
        if (upper == QLatin1String("FALSE")) return false;
        // Any other text is no error here: the Writer does nothing for this alternative and the
        // field keeps its value.
        return std::monostate{};
    }
    }
    return std::monostate{};
}

// Integer and String read alike: the field's own text, unconverted.
QString readValue(ValueKind kind, const db::Field& field) {
    switch (kind) {
    case ValueKind::Integer:
    case ValueKind::String: return field.asString();
    case ValueKind::Real: return amountText(field.asCurrency());
    case ValueKind::Float: return numberText(field.asFloat());
    case ValueKind::Data: return dateText(field.asDateTime());
    case ValueKind::Boolean: return truthText(field.asBoolean());
    }
    return {};
}

void writeValue(ValueKind kind, db::Field& field, const QString& text) {
    const TargetValue value = targetValue(kind, text);
    // Every alternative has an overload of its exact type, so a bool is not taken for an integer.
    struct Writer {
        db::Field& f;
        void operator()(std::monostate) const {}
        void operator()(int32_t v) const { f.setAsInteger(v); }
        void operator()(Amount v) const { f.setAsCurrency(v.scaled); }
        void operator()(double v) const { f.setAsFloat(v); }
        void operator()(const DateTime& v) const { f.setAsDateTime(v); }
        void operator()(const QString& v) const { f.setAsString(v); }
        void operator()(bool v) const { f.setAsBoolean(v); }
    };
    std::visit(Writer{field}, value);
}

std::optional<QString> readTransfer(ValueKind kind, const db::Field& field) {
    // Tested first because readValue returns a plain text, which could not tell NULL from a value.
    if (field.isNull()) return std::nullopt;
    return readValue(kind, field);
}

void writeTransfer(ValueKind kind, db::Field& field, const std::optional<QString>& transfer) {
    if (transfer)
        writeValue(kind, field, *transfer);
    else
        field.clear();
}

}  // namespace quarvo
