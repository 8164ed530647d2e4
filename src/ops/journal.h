#pragma once
// The operations' side of the history of changes: statements that record
// what they change as they change it, and undo.

#include "common/error.h"
#include "history/history.h"
#include "ops/progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "db/connection.h"

#include <memory>

namespace quarvo::ops {

class GridJournal;

// What an operation needs to keep its history.
struct Journal {
    history::Store* store = nullptr;  // none: nothing is recorded
    bool withoutHistory = false;      // the operator accepted to run this one without
    QString unavailable = {};         // why the connected database's history could not be opened
    bool active() const { return store && !withoutHistory; }
    // Throws NeedsConsent when a history was wanted and cannot be kept.
    void requireHistoryOrConsent() const;
};

// Keeps the history of the database the connection is on: opened when first
// asked for after a connect (then entries left by a program that ended
// before its commit are settled, and old entries pruned), and told of the
// connection's commits and rollbacks.
class HistoryKeeper : public db::TransactionListener {
public:
    explicit HistoryKeeper(db::Connection& connection);
    ~HistoryKeeper() override;
    HistoryKeeper(const HistoryKeeper&) = delete;
    HistoryKeeper& operator=(const HistoryKeeper&) = delete;
    // The connected database's history; null while not connected.
    history::Store* store();
    // For one operation: no history while not connected.
    Journal journal();
    // Records the rows the grid posts itself (set on the browsed table).
    GridJournal& grid() { return *grid_; }
    db::Connection& connection() { return conn_; }
    void beforeCommit() override;
    void transactionEnded(bool committed) override;

private:
    db::Connection& conn_;
    std::unique_ptr<GridJournal> grid_;
    std::unique_ptr<history::Store> store_;
    QString database_;
};

// The operation stopped before it changed anything: it can run only without
// history. The message is the question put to the operator.
class NeedsConsent : public quarvo::Error {
public:
    using quarvo::Error::Error;
};
inline const QString noHistoryCaption = QStringLiteral("Histórico");
// The question put when the disk has no room for the history.
QString noRoomQuestion(const history::NoRoom& e, const history::Store& store);

// What the history of rows written one by one cannot know of a table: what
// its triggers changed elsewhere and, for deletions, the rows its foreign
// keys deleted or changed with them.
QStringList rowByRowNotes(db::Connection& connection, const QString& table, bool deleting);

// "UPDATE <table> SET <assignment> [WHERE (<filter>)]" recording, row by row
// as the server changes it, the key (without one, the whole row it leaves),
// the column's old value and its new one. `table` and `column` are identifiers as the operation wrote them;
// `assignment` is "<column>= <expression>". Returns the rows changed. Without
// history the statement runs as it is.
int64_t journaledUpdate(db::Connection& connection, Journal& journal, const QString& operation, const QString& table,
                        const QString& column, const QString& assignment, const std::optional<QString>& filter,
                        Progress& progress);

// "DELETE FROM <table> [WHERE (<filter>)]" recording every column of every
// row it deletes (BLOBs with their contents), and the rows that foreign keys
// delete with them or set to null.
int64_t journaledDelete(db::Connection& connection, Journal& journal, const QString& operation, const QString& table,
                        const std::optional<QString>& filter, Progress& progress);

// A statement that changes data outside the history (the SQL tab, the
// script replay): listed with its text so the operator knows what ran.
void noteWithoutHistory(Journal& journal, const QString& operation, const QString& table, const QString& text);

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

// Whether an entry left pending by a program that ended before it learnt of
// the commit is in the database now.
bool entryTookEffect(db::Connection& connection, const history::Store& store, const history::Entry& entry);

// The text of a row of an entry as the history window shows it, a value per
// column of the section (key, then old and new, or the row).
QStringList rowTexts(const history::Section& section, const db::RawRow& row);
QStringList rowHeadings(const history::Section& section);

}  // namespace quarvo::ops
