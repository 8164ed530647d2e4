#pragma once
// The history of the rows the browsed table writes one by one: the walks
// ("Grava Campo" renumbering, "Str Zeros"), "Cruzar Campo", pastes, and the
// grid's own edits, new rows and deletions.

#include "db/connection.h"
#include "db/rowjournal.h"
#include "history/history.h"
#include "ops/journal.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarvo::db { class Table; }

namespace quarvo::ops {

// Records what a table tells into one history entry, a section for each run
// of rows of one kind and shape.
class TableRecorder : public db::RowJournal {
public:
    TableRecorder(history::Store& store, const QString& operation, const QString& table, const QString& filter);
    ~TableRecorder() override;  // an entry not finished is not applied
    TableRecorder(const TableRecorder&) = delete;
    TableRecorder& operator=(const TableRecorder&) = delete;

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
class JournalScope {
public:
    JournalScope(db::Table& table, db::RowJournal* journal);
    ~JournalScope();
    JournalScope(const JournalScope&) = delete;
    JournalScope& operator=(const JournalScope&) = delete;

private:
    db::Table& table_;
    db::RowJournal* previous_;
};

// Runs `run`, work that writes rows of the browsed table without committing
// (inside ops::undoableRows), recording them in one entry named
// `operation` (with no row when it met none). Before anything changes, a
// disk without room stops it with NeedsConsent. Stopped by the operator (its rows
// undone), the entry is not applied; the disk filling meanwhile undoes the
// rows and asks for consent. A refused row leaves the rows before it posted
// in the transaction: they are recorded and the entry waits for the
// transaction's end like any other.
void recordingRows(db::Table& table, Journal& journal, const QString& operation, const std::function<void()>& run);

// The grid's own writes (edits, new rows, Ctrl+Delete, the text panel's
// "Confirma"): one entry per table and caption, growing until the commit
// and finished just before it. A row whose entry cannot be written (a full
// disk) is refused before it is posted.
class GridJournal : public db::RowJournal {
public:
    explicit GridJournal(HistoryKeeper& keeper) : keeper_(keeper) {}
    ~GridJournal() override;

    // The entry under way waits for the commit; later rows go to an entry
    // under this caption.
    void setCaption(const QString& caption);
    const QString& caption() const { return caption_; }
    void beforeCommit();
    void transactionEnded(bool committed);

    void beforeWrite(const QString& table) override;
    void updated(const QString& table, const std::vector<db::RawColumn>& key,
                 const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) override;
    void inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) override;
    void deleted(const QString& table, const std::vector<db::RawColumn>& key, const std::vector<db::RawColumn>& others,
                 const db::RawRow& row) override;

    // While it lives, the grid's writes go under `caption`.
    class Caption {
    public:
        Caption(GridJournal& grid, const QString& caption);
        ~Caption();
        Caption(const Caption&) = delete;
        Caption& operator=(const Caption&) = delete;

    private:
        GridJournal& grid_;
        QString previous_;
    };

private:
    void finishCurrent();
    template <class Tell>
    void tell(Tell&& tell);
    HistoryKeeper& keeper_;
    QString caption_ = gridEditCaption;
    std::unique_ptr<TableRecorder> current_;

public:
    static inline const QString gridEditCaption = QStringLiteral("Edição na grade");
};

}  // namespace quarvo::ops
