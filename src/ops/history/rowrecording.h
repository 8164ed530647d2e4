#pragma once
// The history of the rows the browsed table writes one by one: the walks
// ("Grava Campo" renumbering, "Str Zeros"), "Cruzar Campo", pastes and
// copies; the grid's own writes go through GridHistory.

#include "db/connection.h"
#include "db/rowjournal.h"
#include "history/history.h"
#include "ops/history/scope.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarvo::db { class Table; }

namespace quarvo::ops {

// What the history of rows written one by one cannot know of a table: what
// its triggers changed elsewhere and, for deletions, the rows its foreign
// keys deleted or changed with them.
QStringList rowByRowNotes(db::Connection& connection, const QString& table, bool deleting);

// Records what a table tells into one history entry, a section for each run
// of rows of one kind and shape.
class RowsEntry : public db::RowJournal {
public:
    RowsEntry(history::Store& store, const QString& operation, const QString& table, const QString& filter);
    ~RowsEntry() override;  // an entry not finished is not applied
    RowsEntry(const RowsEntry&) = delete;
    RowsEntry& operator=(const RowsEntry&) = delete;

    // Starts the entry; throws history::NoRoom.
    void begin();
    bool begun() const { return rec_.has_value(); }
    const QString& table() const { return table_; }
    const QString& id() const;
    int64_t rows() const { return rec_ ? rec_->rows() : 0; }
    // A row changed twice in one entry goes to a new section the second
    // time, so that undo, which puts rows back section by section from the
    // last, meets the changes in reverse order.
    void setSplitRepeatedRows(bool on) { split_ = on; }
    // For work that commits every row: rows are held until their commit and
    // written only once it succeeded (the connection's listener).
    void holdUntilCommit(db::Connection& connection);
    // Notes for the entry on the first rows of a table (of deleted rows, and
    // of the others): what the history cannot know of it.
    void noteTablesFrom(db::Connection& connection) { facts_ = &connection; }
    void note(const QString& text);

    void updated(const QString& table, const std::vector<db::RawColumn>& key,
                 const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) override;
    void inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) override;
    void deleted(const QString& table, const std::vector<db::RawColumn>& key, const std::vector<db::RawColumn>& others,
                 const db::RawRow& row) override;
    void beforeWrite(const QString& table) override;

    // The rows are written: the entry waits for the commit. An entry that
    // recorded nothing is dropped as not applied, unless `keepEmpty`: an
    // operation that ran to its end and met no row to change.
    void finish(bool keepEmpty = false);
    // Work that held its rows until their commits: what was recorded is
    // committed.
    void finishCommitted();
    void abandon() noexcept;

private:
    struct Held;
    struct Listener;
    void record(history::ChangeKind kind, const QString& table, const std::vector<db::RawColumn>& key,
                const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow = false);
    void write(history::ChangeKind kind, const QString& table, const std::vector<db::RawColumn>& key,
               const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow);
    void committed(bool ok);

    history::Store& store_;
    QString operation_, table_, filter_;
    std::optional<history::Recorder> rec_;
    bool haveSection_ = false;
    history::Section current_;
    bool split_ = false;
    QSet<QByteArray> keys_;  // of the current section, when splitting
    db::Connection* facts_ = nullptr;
    QSet<QString> described_;  // "table\nkind" whose notes were taken
    std::vector<std::pair<history::Section, db::RawRow>> held_;
    std::unique_ptr<Listener> listener_;
    std::optional<history::NoRoom> full_;  // a held row found no room after its commit
};

// While it lives, the table tells `journal` instead of its own.
class RowJournalScope {
public:
    RowJournalScope(db::Table& table, db::RowJournal* journal);
    ~RowJournalScope();
    RowJournalScope(const RowJournalScope&) = delete;
    RowJournalScope& operator=(const RowJournalScope&) = delete;

private:
    db::Table& table_;
    db::RowJournal* previous_;
};

// Runs `run`, work that writes rows of the browsed table without committing
// (inside ops::rowsUnderSavepoint), recording them in one entry named
// `operation` (with no row when it met none). Before anything changes, a
// disk without room stops it with NeedsConsent. Stopped by the operator (its rows
// undone), the entry is not applied; the disk filling meanwhile undoes the
// rows and asks for consent. A refused row leaves the rows before it posted
// in the transaction: they are recorded and the entry waits for the
// transaction's end like any other.
void recordingRows(db::Table& table, HistoryScope& scope, const QString& operation, const std::function<void()>& run);

}  // namespace quarvo::ops
