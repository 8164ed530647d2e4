/*
 * Turns the rows a table reports one by one into history entries. A recorder opens an entry in the
 * store, groups the rows into sections of one kind and shape, and either writes them at once or
 * holds them until the connection reports a commit. For a block of work, a recorder replaces the
 * table's journal while the work runs under a savepoint, and the way the work ends decides whether
 * the entry is finished or abandoned. The grid instead keeps one recorder open across edits,
 * changes it when the table or caption changes, and has to finish it before the commit, because
 * the end of the transaction abandons whatever is still open.
 */
#include "ops/tablejournal.h"

#include "db/table.h"
#include "ops/progress.h"

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;

namespace {

// Order counts: the same columns in another order are another shape, since a row's values are
// matched to columns by position.
bool sameColumns(const std::vector<db::RawColumn>& a, const std::vector<db::RawColumn>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].subType != b[i].subType ||
            a[i].length != b[i].length || a[i].charSet != b[i].charSet || a[i].scale != b[i].scale)
            return false;
    return true;
}

// Each value is preceded by a null mark and its length, so different keys cannot run together:
// ("ab", "c") and ("a", "bc") would both be "abc" without the lengths. The mark keeps NULL apart
// from an empty value.
QByteArray keyBytes(const db::RawRow& row, size_t n) {
    QByteArray k;
    for (size_t i = 0; i < n && i < row.size(); ++i) {
        k.append(row[i].null ? '\0' : '\1');
        const int32_t size = int32_t(row[i].bytes.size());
        k.append(reinterpret_cast<const char*>(&size), sizeof size);
        k.append(row[i].bytes);
    }
    return k;
}

const QString rowsSavepoint = QStringLiteral("QUARVO_HISTORICO_LINHAS");

}  // namespace

// Told of the connection's commits while rows are held for them.
struct TableRecorder::Listener : db::TransactionListener {
    Listener(TableRecorder& r, db::Connection& c) : rec(r), conn(c) { conn.addTransactionListener(this); }
    ~Listener() override { conn.removeTransactionListener(this); }
    void transactionEnded(bool committed) override { rec.committed(committed); }
    TableRecorder& rec;
    db::Connection& conn;
};

TableRecorder::TableRecorder(history::Store& store, const QString& operation, const QString& table,
                             const QString& filter)
    : store_(store), operation_(operation), table_(table), filter_(filter) {}

TableRecorder::~TableRecorder() {
    // Unregistered first, so that no commit notice reaches a recorder that is being taken down.
    listener_.reset();
    abandon();
}

const QString& TableRecorder::id() const {
    // Returned by reference, so the empty id has to outlive the call.
    static const QString none;
    return rec_ ? rec_->id() : none;
}

void TableRecorder::begin() {
    // A later call keeps the entry already open, which lets note() call this without checking.
    if (!rec_) rec_.emplace(store_.begin(operation_, table_, filter_));
}

void TableRecorder::note(const QString& text) {
    begin();
    rec_->note(text);
}

void TableRecorder::holdUntilCommit(db::Connection& connection) {
    // The listener's presence is also the switch in record(): while it exists, rows are held
    // instead of written.
    listener_ = std::make_unique<Listener>(*this, connection);
}

void TableRecorder::beforeWrite(const QString&) {
    // Throws the NoRoom that committed() kept, before another row is written.
    if (full_) throw *full_;
}

void TableRecorder::write(ChangeKind kind, const QString& table, const std::vector<db::RawColumn>& key,
                          const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    if (!rec_) begin();
    // Compared before anything is copied: a walk tells a million rows of one shape.
    bool fresh = !haveSection_ || kind != current_.kind || table != current_.table || wholeRow != current_.wholeRow ||
                 !sameColumns(key, current_.key) || !sameColumns(changed, current_.changed);
    // keys_ has the keys already in the current section. When key 5 is changed a second time its
    // bytes are found there, and the row opens a new section. Rows without key columns are not
    // tracked.
    QByteArray bytes;
    if (split_ && !key.empty()) {
        bytes = keyBytes(row, key.size());
        // A row named by its whole self was, before this change, the row
        // with the old values in place of the new.
        QByteArray before = bytes;
        // Example: (7, X) becomes (7, Y) and then (7, Z). The first change stores (7, Y); the
        // second has (7, Y) as its earlier state, finds it and opens a new section. Looking up (7,
        // Z) would miss the repeat.
        if (wholeRow) {
            Section shape;
            shape.key = key;
            shape.changed = changed;
            before = keyBytes(shape.wholeRowBefore(row), key.size());
        }
        if (!fresh && keys_.contains(before)) fresh = true;
    }
    // Looked at only when a section opens, which spares the check on the other rows. described_
    // then limits the notes to one time per table for deletions and one for the other kinds.
    if (fresh && facts_) {
        const bool deleting = kind == ChangeKind::Deleted;
        const QString which = table + (deleting ? QStringLiteral("\nd") : QStringLiteral("\nc"));
        if (!described_.contains(which)) {
            described_.insert(which);
            for (const QString& n : rowByRowNotes(*facts_, table, deleting)) rec_->note(n);
        }
    }
    if (fresh) {
        current_.table = table;
        current_.kind = kind;
        current_.key = key;
        current_.changed = changed;
        current_.wholeRow = wholeRow;
        rec_->section(current_);
        haveSection_ = true;
        // Repeats matter only within one section, so each new section starts with no keys.
        keys_.clear();
    }
    // Comes after the clear above, so the row that opens a section counts among its keys too.
    if (split_ && !key.empty()) keys_.insert(bytes);
    rec_->row(row);
}

void TableRecorder::record(ChangeKind kind, const QString& table, const std::vector<db::RawColumn>& key,
                           const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    if (!listener_) {
        write(kind, table, key, changed, row, wholeRow);
        return;
    }
    // Shape and row are copied, because the caller's references need to last only for this call
    // and the commit comes later.
    Section shape;
    shape.table = table;
    shape.kind = kind;
    shape.key = key;
    shape.changed = changed;
    shape.wholeRow = wholeRow;
    held_.emplace_back(std::move(shape), row);
}

void TableRecorder::committed(bool ok) {
    std::vector<std::pair<Section, db::RawRow>> held;
    // Emptied before anything else: after a rollback the rows are simply dropped, and after a
    // commit no later notice can write them again.
    held.swap(held_);
    if (!ok || full_) return;
    try {
        for (const auto& [shape, row] : held) write(shape.kind, shape.table, shape.key, shape.changed, row, shape.wholeRow);
    } catch (const history::NoRoom& e) {
        // The row is committed and cannot be recorded: the work stops at its
        // next row.
        full_ = e;
    }
}

void TableRecorder::updated(const QString& table, const std::vector<db::RawColumn>& key,
                            const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    record(ChangeKind::Updated, table, key, changed, row, wholeRow);
}

void TableRecorder::inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) {
    // Without key columns nothing could find the row again, so a note takes its place. The note is
    // written at once, even while other rows are held for their commit.
    if (key.empty()) {
        if (!rec_) begin();
        const QString note = QStringLiteral("A tabela %1 não tem chave: os registros incluídos não estão no histórico "
                                            "e desfazer não os exclui.")
                                 .arg(table);
        rec_->note(note);
        return;
    }
    record(ChangeKind::Inserted, table, key, {}, keyValues);
}

void TableRecorder::deleted(const QString& table, const std::vector<db::RawColumn>& key,
                            const std::vector<db::RawColumn>& others, const db::RawRow& row) {
    // The columns outside the key take the place of the changed ones, so the entry has the values
    // of the whole deleted row.
    record(ChangeKind::Deleted, table, key, others, row);
}

void TableRecorder::finish(bool keepEmpty) {
    if (!rec_) return;
    // Held rows are not yet in rows(), so they are checked separately: an entry still waiting for
    // them is not empty.
    if (rec_->rows() == 0 && held_.empty() && !keepEmpty) {
        rec_->abandon();
        return;
    }
    rec_->finish();
}

void TableRecorder::finishCommitted() {
    // Ends the commit notices and puts record() back to writing directly. Rows still held at this
    // point saw no successful commit and are dropped.
    listener_.reset();
    held_.clear();
    if (rec_) rec_->finishCommitted();
}

// Runs in the destructor and inside exception handlers, so it must not throw.
void TableRecorder::abandon() noexcept {
    held_.clear();
    if (rec_) rec_->abandon();
}

// The former journal is read in the initialiser, before the body replaces it. Scopes may nest as
// long as they end in reverse order.
JournalScope::JournalScope(db::Table& table, db::RowJournal* journal) : table_(table), previous_(table.rowJournal()) {
    table.setRowJournal(journal);
}

JournalScope::~JournalScope() { table_.setRowJournal(previous_); }

void recordingRows(db::Table& t, Journal& journal, const QString& operation, const std::function<void()>& run) {
    if (!journal.active() || !t.active()) {
        // A null journal, not the table's own: otherwise these rows would still be told to
        // whichever journal was set before.
        JournalScope none(t, nullptr);
        run();
        return;
    }
    TableRecorder rec(*journal.store, operation, t.storedName(), t.filtered() ? t.filter().trimmed() : QString());
    try {
        rec.begin();
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *journal.store));
    }
    db::Connection& c = t.connection();
    rec.noteTablesFrom(c);
    // Set before the first row, so that a rollback to it undoes this work alone and keeps what the
    // transaction already held.
    c.setSavepoint(rowsSavepoint);
    auto release = [&] {
        try {
            c.releaseSavepoint(rowsSavepoint);
        } catch (...) {
            // The work's own outcome is the one to report.
        }
    };
    // Declared after `rec` and so destroyed before it: the table has its former journal back by
    // the time the recorder goes.
    JournalScope scope(t, &rec);
    try {
        run();
    } catch (const history::NoRoom& e) {
        // Rows changed and not recorded: the work is undone as a stop would.
        t.cancel();
        // Rolling back to a savepoint leaves it in place, hence the release after it. The table is
        // reopened only then, so that it reads the rows as restored.
        c.rollbackToSavepoint(rowsSavepoint);
        release();
        t.close();
        t.open();
        rec.abandon();
        throw NeedsConsent(noRoomQuestion(e, *journal.store));
    } catch (const Cancelled&) {
        // No rollback here: stopped work has already undone its rows, which leaves the savepoint
        // and the entry to deal with.
        release();
        rec.abandon();
        throw;
    } catch (...) {
        release();
        try {
            // The rows before the failure stay posted, so their entry is finished, not abandoned.
            // The bare throw below stands outside the inner handler and sends on the work's own
            // error, not one from finish().
            rec.finish();
        } catch (...) {
            rec.abandon();
        }
        throw;
    }
    c.releaseSavepoint(rowsSavepoint);
    try {
        rec.finish(true);
    } catch (const history::NoRoom& e) {
        c.rollbackToSavepoint(rowsSavepoint);
        t.close();
        t.open();
        rec.abandon();
        throw NeedsConsent(noRoomQuestion(e, *journal.store));
    }
}

// ---- the grid ----

GridJournal::~GridJournal() {
    if (current_) current_->abandon();
}

void GridJournal::finishCurrent() {
    if (!current_) return;
    std::unique_ptr<TableRecorder> done = std::move(current_);
    try {
        done->finish();
    } catch (const history::NoRoom&) {
        done->abandon();
        throw Error(QStringLiteral("O disco do histórico (%1) não tem espaço para terminar de gravar o histórico das "
                                   "alterações feitas na grade: libere espaço, ou desfaça as alterações (Rollback).")
                        .arg(keeper_.store() ? keeper_.store()->folder() : QString()));
    }
}

void GridJournal::setCaption(const QString& caption) {
    if (caption == caption_) return;
    // Comes before the assignment: when this throws, the old caption stays in force.
    finishCurrent();
    caption_ = caption;
}

// Has to run before the commit: an entry still open when transactionEnded arrives is abandoned,
// whatever the outcome.
void GridJournal::beforeCommit() { finishCurrent(); }

void GridJournal::transactionEnded(bool) {
    // A commit found the entry finished; any other end undid its rows.
    if (current_) current_->abandon();
    current_.reset();
}

void GridJournal::beforeWrite(const QString& table) {
    history::Store* store = keeper_.store();
    // With no store no recorder is opened, and the row is written without history.
    if (!store) return;
    try {
        // An entry covers one table, so edits in A, then B, then A again make three entries.
        if (current_ && current_->table() != table) finishCurrent();
        if (!current_) {
            auto rec = std::make_unique<TableRecorder>(*store, caption_, table, QString());
            // The same grid row can be posted several times before a commit, so repeats must go to
            // separate sections.
            rec->setSplitRepeatedRows(true);
            rec->noteTablesFrom(keeper_.connection());
            rec->begin();
            // Kept only once begin() has succeeded: when it throws, current_ stays empty and the
            // next row tries again.
            current_ = std::move(rec);
        }
        // Room for the row, checked before it is written: a grid row that
        // could not be recorded once posted is never posted.
        store->checkRoom(int64_t(1) << 20);
    } catch (const history::NoRoom& e) {
        // The shift by 20 turns bytes into MB for the message: 1073741824 is shown as 1024.
        throw db::DbError(QStringLiteral("O disco do histórico de alterações (%1) ficaria com menos que os %2 MB que "
                                         "devem ficar livres: o registro não foi gravado e continua em edição. Libere "
                                         "espaço no disco e grave de novo.")
                              .arg(store->folder())
                              .arg(store->settings().keepFreeBytes >> 20));
    }
}

// A row the server took but the history could not: the entry no longer
// holds all of its rows and must never be undone as if it did.
template <class Tell>
void GridJournal::tell(Tell&& tell) {
    if (!current_) return;
    try {
        tell(*current_);
    } catch (const history::NoRoom&) {
        current_->abandon();
        current_.reset();
    }
}

void GridJournal::updated(const QString& table, const std::vector<db::RawColumn>& key,
                          const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    // The table is not compared with the recorder's here: beforeWrite must have run for this row
    // and chosen the entry.
    tell([&](TableRecorder& r) { r.updated(table, key, changed, row, wholeRow); });
}

void GridJournal::inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) {
    tell([&](TableRecorder& r) { r.inserted(table, key, keyValues); });
}

void GridJournal::deleted(const QString& table, const std::vector<db::RawColumn>& key,
                          const std::vector<db::RawColumn>& others, const db::RawRow& row) {
    tell([&](TableRecorder& r) { r.deleted(table, key, others, row); });
}

GridJournal::Caption::Caption(GridJournal& grid, const QString& caption) : grid_(grid), previous_(grid.caption()) {
    // The change of caption finishes the entry under way, so rows written during this scope do not
    // mix with those from before it. The same caption again changes nothing and the entry goes on.
    grid_.setCaption(caption);
}

GridJournal::Caption::~Caption() {
    try {
        grid_.setCaption(previous_);
    } catch (...) {
        // Told at the commit, which finishes the entry again.
    }
}

}  // namespace quarvo::ops
