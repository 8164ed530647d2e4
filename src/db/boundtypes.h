#pragma once
// The types of Firebird 4 and later that the 3.0.11 client cannot take
// (INT128 and NUMERIC/DECIMAL of more than 18 digits, DECFLOAT(16) and (34),
// TIME and TIMESTAMP WITH TIME ZONE). The attachment asks the server to send
// and take them as text, which loses nothing: every digit, the exponent and
// the zone arrive as the server writes them. Each type gets a VARCHAR of
// its own length in charset OCTETS, a shape that a declared column or an
// expression practically never has, so that a result column tells what it
// really is. The conversions of these values live with the others in field.cpp.

#include <QByteArray>
#include <cstdint>

namespace quarvo::db {

// isc_dpb_set_bind, which the 3.0.11 headers do not know.
constexpr unsigned char kDpbSetBind = 93;

enum class BoundType : uint8_t { None, Int128, DecFloat16, DecFloat34, TimeTz, TimestampTz };

// The DPB text of the bindings (the clauses of SET BIND, separated by ';').
const QByteArray& newTypeBindings();

// The type a result column or parameter of this shape stands for, on a
// server of version 4 or later.
BoundType boundTypeOf(unsigned sqlType, unsigned charSet, unsigned length);

}  // namespace quarvo::db
