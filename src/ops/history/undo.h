#pragma once
// Undoing a committed entry of the history.

#include "history/history.h"
#include "ops/progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace quarvo::db { class Connection; }

namespace quarvo::ops {

// A row undo did not restore, and why.
struct UndoConflict {
    QString table;
    QString key;     // "ID=7"
    QString reason;  // "alterado depois da operação", "chave já existe"...
};

struct UndoOutcome {
    QString entry;          // the history entry of the undo itself (committed later)
    int64_t restored = 0;   // rows put back as they were
    std::vector<UndoConflict> conflicts;
    QStringList later;      // later operations on the same tables not undone, newest first
    QString savepoint;      // while it stands, the undo can still be dropped as a whole
};

// Undoes a committed entry in the open transaction, as one unit under a
// savepoint: rows whose current values are those the operation left are put
// back; rows changed since, and deleted rows whose key is taken again, are
// left as they are and listed. The caller then keeps the undo (releasing the
// savepoint) or drops it (dropUndo).
UndoOutcome undoEntry(db::Connection& connection, history::Store& store, const QString& entryId, Progress& progress);
void keepUndo(db::Connection& connection, const UndoOutcome& outcome);
void dropUndo(db::Connection& connection, history::Store& store, const UndoOutcome& outcome);

}  // namespace quarvo::ops
