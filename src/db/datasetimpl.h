#pragma once
// The server side of an open data set.

#include "db/dataset.h"
#include "db/fb.h"
#include "db/field.h"

#include <vector>

namespace quarvo::db {

struct DataSet::Cursor {
    fb::Ref<fb::IStatement> stmt;
    fb::Ref<fb::IMessageMetadata> meta;
    fb::Ref<fb::IResultSet> rs;  // empty once every row is read
    std::vector<ColumnInfo> columns;
    unsigned messageSize = 0;
};

// Closes a server cursor, releasing it even when the close fails.
void closeResultSet(fb::Ref<fb::IResultSet>& rs) noexcept;

// Firebird stores dates as days since 17/11/1858; the program counts from 30/12/1899.
constexpr int64_t kIscDateOffset = 15018;

}  // namespace quarvo::db
