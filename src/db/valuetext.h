#pragma once
// The one value-to-text of the program: what the operator reads for a value
// as the server sent it. The grid (through Field), the export, the history
// window and its export all show values through it, so the same value reads
// the same everywhere.

#include "db/charset.h"
#include "db/rawvalue.h"

#include <QByteArrayView>
#include <QString>

namespace quarvo::db {

// A value (never null) of a column of type `c`, its bytes as they travel:
// numbers and dates in the program's formats, text in the set the column's
// bytes are in (decodeInCharset: NONE and OCTETS by the legacy rule, with
// `legacy` the set of legacy text), CHAR without its padding, a BLOB's
// contents as text.
QString valueText(const RawColumn& c, QByteArrayView bytes, const TextCodec& legacy);
// The same for a listing of values that may be null or binary (the history
// window and its export): "(NULL)", and "(BLOB, n bytes)" for a binary BLOB.
QString listedValueText(const RawColumn& c, const RawValue& v, const TextCodec& legacy);

}  // namespace quarvo::db
