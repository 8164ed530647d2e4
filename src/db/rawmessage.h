#pragma once
// Values of a message of the data sets' own statements, as raw rows (see
// rawrows.h): for statements that tell the history what they changed.

#include "db/rawrows.h"
#include "db/session.h"

namespace quarvo::db::detail {

// The columns `first`.. `first + count - 1` of `meta`, named by `names`.
std::vector<RawColumn> rawColumns(fb::Status& st, Firebird::IMessageMetadata* meta, unsigned first, unsigned count,
                                  const QStringList& names);
// Appends the values of those columns of `msg` to `row`, BLOBs read in the
// session's transaction.
void appendRawValues(fb::Status& st, Session& s, Firebird::IMessageMetadata* meta, const uint8_t* msg,
                     unsigned first, unsigned count, RawRow& row);
// BLOB contents by id, and a new BLOB of the session's transaction.
QByteArray readBlobBytes(fb::Status& st, Session& s, const uint8_t* idBytes);
ISC_QUAD writeBlobBytes(fb::Status& st, Session& s, const QByteArray& bytes);
// A value of a row of a data set (never a BLOB id: BLOBs are read by the
// caller).
RawValue rawValue(unsigned type, unsigned length, const uint8_t* value, const uint8_t* nullFlag);

}  // namespace quarvo::db::detail
