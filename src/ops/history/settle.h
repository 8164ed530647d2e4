#pragma once
// Settling an entry left pending by a program that ended before it learnt
// of its commit: reading back whether the change is in the database.

#include "history/history.h"

namespace quarvo::db { class Connection; }

namespace quarvo::ops {

// Whether an entry left pending by a program that ended before it learnt of
// the commit is in the database now.
bool entryTookEffect(db::Connection& connection, const history::Store& store, const history::Entry& entry);

}  // namespace quarvo::ops
