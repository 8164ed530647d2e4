/*
 * Turns a value's raw bytes into display text by switching on the column's type. Fixed-size values
 * are copied out with load() and handed to the shared formatters, while text and BLOB bytes are
 * decoded by character set. listedValueText() deals with nulls and binary BLOBs first, then passes
 * the rest to valueText().
 */
#include "db/valuetext.h"

#include "common/formats.h"
#include "db/datasetimpl.h"

#include <cstring>

namespace quarvo::db {

namespace {

template <class T>
T load(QByteArrayView b) {
    // Zeroing first means input shorter than T leaves the remaining bytes 0; memcpy also copes
    // with unaligned data.
    T v{};
    std::memcpy(&v, b.data(), std::min<size_t>(sizeof v, size_t(b.size())));
    return v;
}

// Negative scales count decimal places: 12345 with scale -2 reaches scaledText as 12345 and 2.
QString exactText(int64_t v, int scale) { return scale < 0 ? scaledText(v, -scale) : QString::number(v); }

}  // namespace

QString valueText(const RawColumn& c, QByteArrayView bytes, const TextCodec& legacy) {
    // The type must come without its nullable bit, or it matches no case and shows as a number in
    // parentheses.
    switch (c.type) {
    case SQL_TEXT: {
        // CHAR values come padded to their length; the padding is not data.
        qsizetype n = bytes.size();
        // OCTETS keeps trailing spaces, since in binary data a 0x20 byte may be content.
        if (c.charSet != charsetId::octets)
            while (n > 0 && bytes[n - 1] == ' ') --n;
        return decodeInCharset(c.charSet, bytes.first(n).toByteArray(), legacy);
    }
    case SQL_VARYING: return decodeInCharset(c.charSet, bytes.toByteArray(), legacy);
    case SQL_BLOB: return decodeInCharset(c.charSet, bytes.toByteArray(), legacy);
    case SQL_SHORT: return exactText(load<int16_t>(bytes), c.scale);
    case SQL_LONG: return exactText(load<int32_t>(bytes), c.scale);
    case SQL_INT64: return exactText(load<int64_t>(bytes), c.scale);
    case SQL_FLOAT: return numberText(double(load<float>(bytes)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return numberText(load<double>(bytes));
    case SQL_BOOLEAN: return load<uint8_t>(bytes) ? QStringLiteral("True") : QStringLiteral("False");
    case SQL_TYPE_DATE: {
        DateTime d;
        d.day = int64_t(load<ISC_DATE>(bytes)) - kIscDateOffset;
        return dateText(d);
    }
    case SQL_TYPE_TIME: {
        DateTime d;
        d.fraction = load<ISC_TIME>(bytes);
        return timeText(d);
    }
    case SQL_TIMESTAMP: {
        const auto ts = load<ISC_TIMESTAMP>(bytes);
        DateTime d;
        d.day = int64_t(ts.timestamp_date) - kIscDateOffset;
        d.fraction = ts.timestamp_time;
        return dateTimeText(d);
    }
    default: return QStringLiteral("(%1)").arg(c.type);
    }
}

QString listedValueText(const RawColumn& c, const RawValue& v, const TextCodec& legacy) {
    if (v.null) return QStringLiteral("(NULL)");
    // Subtype 1 is text and gets decoded; a 3-byte BLOB of another subtype reads "(BLOB, 3
    // bytes)".
    if (c.isBlob() && c.subType != 1) return QStringLiteral("(BLOB, %1 bytes)").arg(v.bytes.size());
    return valueText(c, v.bytes, legacy);
}

}  // namespace quarvo::db
