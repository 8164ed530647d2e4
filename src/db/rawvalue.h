#pragma once
// A value as the server holds it, with the type it came with: what the
// history of changes stores and gives back byte for byte. It depends on
// nothing else of the data layer, so the history's file format does not
// change with it.

#include <QByteArray>
#include <QString>
#include <vector>

namespace quarvo::db {

// A column's type as the server described it. For text the length is in
// bytes; BLOB values are their contents.
struct RawColumn {
    QString name;
    unsigned type = 0;  // Firebird's SQL type code, without the nullable bit
    unsigned subType = 0;
    unsigned length = 0;
    unsigned charSet = 0;  // the set of the bytes as they travel (see charset.h)
    int scale = 0;
    // Firebird's codes of SQL_BLOB, SQL_TEXT and SQL_VARYING.
    bool isBlob() const { return type == 520; }
    bool isText() const { return type == 452 || type == 448; }  // CHAR or VARCHAR
};

struct RawValue {
    bool null = true;
    QByteArray bytes;  // VARCHAR: the text without its length; BLOB: the contents
    bool operator==(const RawValue& o) const { return null == o.null && (null || bytes == o.bytes); }
};
using RawRow = std::vector<RawValue>;

}  // namespace quarvo::db
