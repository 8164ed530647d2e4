#pragma once
// What a browsed table tells whoever keeps a history of its changes: each
// row it wrote, once the server took the statement, in the transaction that
// wrote it. Values come as the server holds them (see rawrows.h), so they go
// back byte for byte.

#include "db/rawvalue.h"

#include <QString>
#include <vector>

namespace quarvo::db {

class RowJournal {
public:
    virtual ~RowJournal() = default;
    // Before a row statement goes to the server; a throw refuses the post
    // with nothing changed (the row stays in edit). `table` is the name as
    // stored.
    virtual void beforeWrite(const QString& table) { (void)table; }
    // An UPDATE of one row: `row` holds the values that name the row as it
    // is now, the old values of `changed`, then the new ones as stored. A
    // table with a key names its rows by the key; one without (located by
    // RDB$DB_KEY, which names nothing once the transaction ends) by the whole
    // new row: `wholeRow`, `key` is then every stored column but ARRAYs.
    virtual void updated(const QString& table, const std::vector<RawColumn>& key,
                         const std::vector<RawColumn>& changed, const RawRow& row, bool wholeRow) = 0;
    // A new row: its key's values (none for a table without a key).
    virtual void inserted(const QString& table, const std::vector<RawColumn>& key, const RawRow& keyValues) = 0;
    // A deleted row: the key's values, then those of every other stored
    // column (BLOBs as their contents).
    virtual void deleted(const QString& table, const std::vector<RawColumn>& key,
                         const std::vector<RawColumn>& others, const RawRow& row) = 0;
};

}  // namespace quarvo::db
