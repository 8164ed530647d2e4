#pragma once
// The history of changes: before an operation changes rows it hands the
// history what those rows held, inside its transaction, so that the change
// can be undone after its commit. One history per database, in a folder of
// the user's own ($XDG_DATA_HOME/quarvo/historico/<database>/), one entry per
// operation: a small description written whole or not at all (written to a
// scratch name, flushed, renamed), and a file of rows, each checked by a
// CRC, flushed before the description says they are all there. A crash or a
// full disk can leave a row file longer than its description says, never a
// description that claims rows the file does not hold.

#include "db/rawvalue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarvo::history {

enum class State {
    Recording,   // rows being written, the change under way in the open transaction
    Pending,     // the change ran in the open transaction, not yet committed
    Applied,     // committed
    Undone,      // committed, then undone by a later entry that was committed
    NotApplied,  // refused, stopped, rolled back, or never known to be committed
    NoHistory,   // ran without its rows recorded (SQL tab, script replay, the operator's choice)
};
// "aplicada", "desfeita", "não confirmada", "sem histórico".
QString stateText(State state);

// What changed in a group of rows of one table.
enum class ChangeKind {
    Updated,   // key columns, then the old values, then the new values of `changed`
    Deleted,   // every column of the row
    Inserted,  // the key columns
};

struct Section {
    QString table;  // the name as stored
    ChangeKind kind = ChangeKind::Updated;
    std::vector<db::RawColumn> key;      // names the row; empty: deleted rows of a table without a key
    std::vector<db::RawColumn> changed;  // Updated: the columns written; Deleted: the columns not in the key
    // Updated rows of a table without a key: `key` is every stored column
    // (ARRAYs aside), with the values of the row as the operation left it.
    // Rows equal in every column are interchangeable: undo puts back one
    // row holding those values for each row recorded.
    bool wholeRow = false;
    // A row: the key's values, then per kind: Updated old then new values of
    // `changed`; Deleted the values of `changed`; Inserted nothing more.
    size_t rowWidth() const;
    // Of a row of a whole-row section: the whole row as it was before the
    // change (the old values of `changed` in their places).
    db::RawRow wholeRowBefore(const db::RawRow& row) const;
};

struct Entry {
    QString id;  // sortable: the time it began and a counter
    QDateTime time;
    QString operation;  // the operation's caption ("Grava Campo", "Empty na Tabela", ...)
    QString table;
    QString filter;
    QString text;  // the statement, or the script's name, of an entry without history
    QStringList notes;  // what undo cannot know (triggers in other tables...)
    int64_t rows = 0;
    State state = State::Recording;
    QString undoes;    // the entry this one undid
    QString undoneBy;  // the entry that undid this one
    std::vector<Section> sections;
    bool undoable() const { return state == State::Applied && !sections.empty() && rows > 0; }
};

struct Settings {
    // Free space kept on the disk of the history: an operation whose record
    // would leave less runs only without history, when the operator accepts.
    int64_t keepFreeBytes = int64_t(2) << 30;
    int retentionDays = 30;
    int64_t retentionBytes = int64_t(20) << 30;
    // From QUARVO_HISTORY_KEEP_FREE_MB, QUARVO_HISTORY_DAYS and
    // QUARVO_HISTORY_MAX_MB when set.
    static Settings fromEnvironment();
};

// The disk under the history could not take the record.
class NoRoom : public std::runtime_error {
public:
    NoRoom(int64_t needed, int64_t available, int64_t recordBytes = 0, int64_t recordRows = 0)
        : std::runtime_error("history: no room"), needed(needed), available(available), recordBytes(recordBytes),
          recordRows(recordRows) {}
    int64_t needed, available;
    int64_t recordBytes, recordRows;  // how far the record had got
};

class Store;

// Writes one entry's rows while its operation runs. Destroyed without
// finish(), the entry is marked not applied.
class Recorder {
public:
    ~Recorder();
    Recorder(Recorder&&) noexcept;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const QString& id() const { return id_; }
    // Starts a group of rows; rows go to the last one started.
    void section(const Section& section);
    // Throws NoRoom when the disk would keep less than the setting.
    void row(const db::RawRow& values);
    void note(const QString& text);
    int64_t rows() const { return rows_; }
    // The rows are all written and flushed: the entry waits for the commit.
    void finish();
    // For work that commits as it goes and records a row only once its
    // commit succeeded: the rows written are all committed.
    void finishCommitted();
    // The operation failed or was stopped: its changes are gone.
    void abandon() noexcept;

private:
    friend class Store;
    Recorder(Store& store, Entry entry);
    void writeDescription();
    void close(State state);
    Store* store_;
    Entry entry_;
    QString id_;
    struct File;
    std::unique_ptr<File> file_;
    int64_t rows_ = 0;
    bool done_ = false;
};

// One database's history.
class Store {
public:
    // The folder of the database's history under the user's data folder
    // (created when missing). `database` is the connection's database string.
    Store(const QString& database, Settings settings = Settings::fromEnvironment());
    ~Store();
    static QString folderFor(const QString& database);
    const QString& folder() const { return folder_; }
    const Settings& settings() const { return settings_; }

    // Newest first.
    std::vector<Entry> entries() const;
    std::optional<Entry> entry(const QString& id) const;
    // Reads an entry's rows in order; every row's CRC is checked, and a row
    // file shorter than the entry says is refused.
    void readRows(const Entry& entry, const std::function<bool(size_t section, const db::RawRow&)>& each) const;
    // Reads the whole row file once, checking every row, and returns where
    // each section's rows begin (-1: none), so that sections can then be
    // read one at a time, in any order, without holding them in memory.
    struct SectionRows {
        int64_t start = -1;
        int64_t rows = 0;
    };
    std::vector<SectionRows> sectionStarts(const Entry& entry) const;
    // The rows of one section, in order, until `each` says stop.
    void readSection(const Entry& entry, size_t section, const SectionRows& where,
                     const std::function<bool(const db::RawRow&)>& each) const;

    // A new entry, recorded in the open transaction.
    Recorder begin(const QString& operation, const QString& table, const QString& filter);
    // An entry that ran without its rows recorded.
    void noteWithoutHistory(const QString& operation, const QString& table, const QString& text);
    // The transaction ended: the entries waiting for it are applied or not.
    void transactionEnded(bool committed);
    // Writes an entry's description again (its notes, what it undoes).
    void updateEntry(const Entry& entry) { save(entry); }
    // The entry begun last by this store.
    const QString& lastBegun() const { return lastBegun_; }
    // Removes an entry that never took effect (its files go).
    void discard(const QString& id);
    // An entry waiting for the commit whose change was dropped since.
    void discardWaiting(const QString& id);
    // `undo` (now committed) undid `undone`.
    void markUndone(const QString& undone, const QString& undo);
    // Entries whose last state is Recording or Pending are left from a
    // program that ended before the transaction did: `applied` decides.
    void reconcile(const std::function<bool(const Entry&)>& applied);
    // Keeps the entries of the last retentionDays and retentionBytes.
    void prune();
    // The space the disk would keep after `bytes` more; throws NoRoom when it
    // is under the setting.
    void checkRoom(int64_t bytes) const;
    int64_t freeBytes() const;

private:
    friend class Recorder;
    void save(const Entry& entry) const;
    QString newId();
    // A new entry of `operation` on `table`, stamped now.
    Entry newEntry(const QString& operation, const QString& table);
    QString folder_;
    Settings settings_;
    std::vector<QString> waiting_;  // entries waiting for the open transaction's end
    int counter_ = 0;
    QString lastBegun_;
};

}  // namespace quarvo::history
