#pragma once
// The types of Firebird 4 and later that the 3.0.11 client cannot take
// (INT128 and NUMERIC/DECIMAL of more than 18 digits, DECFLOAT(16) and (34),
// TIME and TIMESTAMP WITH TIME ZONE). The attachment asks the server to send
// and take them as text, which loses nothing: every digit, the exponent and
// the zone arrive as the server writes them. The bindings are asked for by
// statements after the attach, and only where the server takes them (see
// Connection::open). Each type gets a VARCHAR of
// its own length in charset OCTETS, a shape that a declared column or an
// expression practically never has, so that a result column tells what it
// really is. The conversions of these values live with the others in field.cpp.

#include <QByteArray>
#include <cstdint>

namespace quarvo::db {

enum class BoundType : uint8_t { None, Int128, DecFloat16, DecFloat34, TimeTz, TimestampTz };

// The clauses of SET BIND ("INT128 TO VARCHAR(47) CHARACTER SET OCTETS"),
// separated by ';'.
const QByteArray& newTypeBindings();

// TIME and TIMESTAMP WITH TIME ZONE: bound apart from the numbers, since a
// database of SQL dialect 1 refuses the binding of TIME WITH TIME ZONE.
inline bool isZonedType(BoundType t) { return t == BoundType::TimeTz || t == BoundType::TimestampTz; }

// The type a result column or parameter of this shape stands for, on a
// server of version 4 or later.
BoundType boundTypeOf(unsigned sqlType, unsigned charSet, unsigned length);

}  // namespace quarvo::db
