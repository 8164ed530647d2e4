#pragma once
// One column of a data set, and where its values sit in a row.

#include "common/formats.h"
#include "db/boundtypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace quarvo::db {

class DataSet;

enum FieldType {
    ftUnknown,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftString,
    ftMemo,
    ftBlob,
    ftBoolean,
    // Types of Firebird 4 and later, which reach the program as text (see
    // db/boundtypes.h): INT128 and NUMERIC/DECIMAL of more than 18 digits,
    // DECFLOAT(16) and (34), TIME and TIMESTAMP WITH TIME ZONE.
    ftFMTBcd,
    ftDecFloat,
    ftTimeTZ,
    ftDateTimeTZ,
};

// Where one result column sits in a row's message buffer, and its SQL type.
struct ColumnInfo {
    QString name;      // heading: the alias, else the field name
    QString relation;  // the table it comes from, when it is a plain column
    QString field;     // the column's own name in that table
    unsigned type = 0, subType = 0, length = 0, charSet = 0, offset = 0, nullOffset = 0;
    int scale = 0;
    BoundType bound = BoundType::None;  // what the server sends as text
    int boundScale = 0;  // of a wide NUMERIC/DECIMAL of a table, as declared
};

// One column of a data set. Values are read from the data set's current row
// (or the row being edited) and written into the row being edited.
class Field {
public:
    const QString& fieldName() const { return name_; }
    const QString& displayLabel() const { return name_; }
    FieldType dataType() const { return type_; }
    int index() const { return index_; }
    // Firebird's own description, for writers that need it (the scale of a
    // wide NUMERIC as its table declares it).
    unsigned sqlType() const { return sqlType_; }
    int scale() const { return scale_; }
    unsigned byteLength() const { return length_; }
    // For text columns the declared length in characters, else byteLength().
    unsigned charLength() const;
    unsigned charSet() const { return charSet_; }

    bool isNull() const;
    void clear();  // sets null
    // Whether the value in row `row` of the cache (or the row being edited) is null.
    bool isNullIn(const uint8_t* row) const { return nullIn(row); }
    // The column holds text (CHAR, VARCHAR or a text BLOB), where an empty
    // text is a value of its own rather than null.
    bool holdsText() const { return type_ == ftString || type_ == ftMemo; }

    // Reads: a null reads as 0, 0.0, date 0, empty text or false.
    QString asString() const;
    int32_t asInteger() const;
    int64_t asLargeInt() const;
    int64_t asCurrency() const;  // fixed point, four decimals
    double asFloat() const;
    DateTime asDateTime() const;
    bool asBoolean() const;
    QByteArray asBytes() const;  // raw bytes of text and BLOB values
    // A number as a double when the double holds every digit of it (at most
    // 15 significant digits, within the double's range): what a spreadsheet
    // number shows exactly. Nothing for other values, nulls and other types.
    std::optional<double> exactDouble() const;

    // Writes (the data set must be editing). An empty text writes null to
    // every type but text.
    void setAsString(const QString& value);
    void setAsInteger(int32_t value);
    void setAsLargeInt(int64_t value);
    void setAsCurrency(int64_t value);
    void setAsFloat(double value);
    void setAsDateTime(const DateTime& value);
    void setAsBoolean(bool value);
    void setAsBytes(const QByteArray& value);

    // The value of row `row` of the cache as the grid shows it, without moving
    // the cursor; BLOBs show "(BLOB)"/"(MEMO)" without being read.
    QString displayText(const uint8_t* row) const;

private:
    friend class DataSet;
    Field(DataSet& owner, int index) : ds_(owner), index_(index) {}
    void setup(const ColumnInfo& column);

    const uint8_t* readBuffer() const;  // the row being edited, else the current row, else null
    uint8_t* writeBuffer();             // the row being edited; throws unless editing
    bool nullIn(const uint8_t* row) const;
    QString textIn(const uint8_t* row) const;
    QByteArray bytesIn(const uint8_t* row) const;
    bool isBinaryText() const;  // bytes with no character set of their own
    bool holdsLegacyText() const;  // binary text written in the legacy set
    QString decodeText(const QByteArray& bytes) const;
    QByteArray encodeText(const QString& text, const QByteArray& original) const;
    int64_t exactIn(const uint8_t* row) const;  // integer kinds and BCD: the unscaled value
    double floatIn(const uint8_t* row) const;
    DateTime dateTimeIn(const uint8_t* row) const;
    void writeExact(int64_t unscaled);   // into an integer or BCD column, range-checked
    void writeFloat(double value);
    void writeDateTime(const DateTime& value);
    void writeBool(bool value);
    void writeBytes(const QByteArray& bytes);  // text or BLOB columns
    void setNotNull(uint8_t* buf);
    // The types that arrive as text: the value as shown, the zone of a zoned
    // value, and writing a value given in the program's own formats.
    QString boundShown(const uint8_t* row) const;
    QString zoneIn(const uint8_t* row) const;
    DateTime zonedLocalIn(const uint8_t* row) const;
    void writeBoundNumber(const QString& serverText);
    void writeZoned(const DateTime& local, const QString& zone);
    [[noreturn]] void cannotConvert(const char* kind) const;
    [[noreturn]] void invalidValue(const QString& message) const;

    DataSet& ds_;
    int index_;
    QString name_;
    FieldType type_ = ftUnknown;
    unsigned sqlType_ = 0;
    int scale_ = 0;
    unsigned subType_ = 0;
    unsigned length_ = 0;
    unsigned charSet_ = 0;
    unsigned offset_ = 0;
    unsigned nullOffset_ = 0;
    BoundType bound_ = BoundType::None;
};

}  // namespace quarvo::db
