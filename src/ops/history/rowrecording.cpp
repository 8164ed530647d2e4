/*
 * Turns the rows a table reports one at a time into a history entry. recordingRows starts a
 * RowsEntry, sets a savepoint and makes the entry the table's journal while the work runs. Each
 * reported row passes through record, which writes it at once or, after holdUntilCommit, keeps it
 * until the connection reports the commit. write groups rows into sections and opens a new one
 * when the kind, table or shape changes. How the work ends decides whether the entry is finished
 * or abandoned.
 */
#include "ops/history/rowrecording.h"

#include "db/table.h"
#include "ops/history/internal.h"
#include "ops/progress.h"

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;

namespace {

// Order counts: a row's values are matched to its columns by position, so the same columns in
// another order are another shape.
bool sameColumns(const std::vector<db::RawColumn>& a, const std::vector<db::RawColumn>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].subType != b[i].subType ||
            a[i].length != b[i].length || a[i].charSet != b[i].charSet || a[i].scale != b[i].scale)
            return false;
    return true;
}

// Each value becomes a null flag, a four-byte length and its bytes. The lengths keep the pairs
// ("a", "bc") and ("ab", "c") apart, and the flag tells a null from an empty value.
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


}  // namespace

// Reads the catalogue on every call, so write asks only once for each table and group of kinds.
QStringList rowByRowNotes(db::Connection& conn, const QString& table, bool deleting) {
    const historyinternal::TableFacts t = historyinternal::tableFacts(conn, table);
    QStringList notes;
    if (t.triggers) notes << historyinternal::triggersNote(t.name);
    if (deleting)
        for (const historyinternal::TableFacts::Child& child : t.children)
            notes << QStringLiteral("Os registros de %1 que a chave estrangeira (%2) mudou junto com os excluídos de %3 "
                                    "não estão no histórico: desfazer não os restaura.")
                         .arg(child.table, child.rule, t.name);
    return notes;
}

// Told of the connection's commits while rows are held for them.
struct RowsEntry::Listener : db::TransactionListener {
    // Registration lasts as long as this object: resetting listener_ is what stops the calls, and
    // the connection must outlive it.
    Listener(RowsEntry& r, db::Connection& c) : rec(r), conn(c) { conn.addTransactionListener(this); }
    ~Listener() override { conn.removeTransactionListener(this); }
    void transactionEnded(bool committed) override { rec.committed(committed); }
    RowsEntry& rec;
    db::Connection& conn;
};

RowsEntry::RowsEntry(history::Store& store, const QString& operation, const QString& table,
                             const QString& filter)
    : store_(store), operation_(operation), table_(table), filter_(filter) {}

RowsEntry::~RowsEntry() {
    // The listener goes first, so that no transaction end can reach an entry being torn down.
    listener_.reset();
    abandon();
}

// The static empty string gives the returned reference something to refer to before the entry has
// begun.
const QString& RowsEntry::id() const {
    static const QString none;
    return rec_ ? rec_->id() : none;
}

// Calling it again does nothing. If the store throws, rec_ stays empty and a later call tries
// again.
void RowsEntry::begin() {
    if (!rec_) rec_.emplace(store_.begin(operation_, table_, filter_));
}

void RowsEntry::note(const QString& text) {
    begin();
    rec_->note(text);
}

void RowsEntry::holdUntilCommit(db::Connection& connection) {
    listener_ = std::make_unique<Listener>(*this, connection);
}

// Raises here, before the next row is changed, the lack of room that committed met and could only
// keep.
void RowsEntry::beforeWrite(const QString&) {
    if (full_) throw *full_;
}

void RowsEntry::write(ChangeKind kind, const QString& table, const std::vector<db::RawColumn>& key,
                          const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    if (!rec_) begin();
    // Compared before anything is copied: a walk tells a million rows of one shape.
    bool fresh = !haveSection_ || kind != current_.kind || table != current_.table || wholeRow != current_.wholeRow ||
                 !sameColumns(key, current_.key) || !sameColumns(changed, current_.changed);
    QByteArray bytes;
    // keys_ holds the rows of the current section as they stand after their change. A row with key
    // 7 changed twice is found there the second time and opens a new section.
    if (split_ && !key.empty()) {
        bytes = keyBytes(row, key.size());
        // A row named by its whole self was, before this change, the row
        // with the old values in place of the new.
        QByteArray before = bytes;
        // In a table without a key, a row going from 1 to 2 is remembered as 2. When it then goes
        // from 2 to 3, its old self, 2, is what must be looked up; looking up 3 would miss the
        // repeat.
        if (wholeRow) {
            Section shape;
            shape.key = key;
            shape.changed = changed;
            before = keyBytes(shape.wholeRowBefore(row), key.size());
        }
        if (!fresh && keys_.contains(before)) fresh = true;
    }
    if (fresh && facts_) {
        const bool deleting = kind == ChangeKind::Deleted;
        // Inserts and updates share one mark, since only deletions add the notes on foreign keys.
        const QString which = table + (deleting ? QStringLiteral("\nd") : QStringLiteral("\nc"));
        if (!described_.contains(which)) {
            described_.insert(which);
            for (const QString& n : rowByRowNotes(*facts_, table, deleting)) rec_->note(n);
        }
    }
    // The section must be open before its first row is written. The keys are cleared here and this
    // row's added afterwards, so the set covers just the new section.
    if (fresh) {
        current_.table = table;
        current_.kind = kind;
        current_.key = key;
        current_.changed = changed;
        current_.wholeRow = wholeRow;
        rec_->section(current_);
        haveSection_ = true;
        keys_.clear();
    }
    if (split_ && !key.empty()) keys_.insert(bytes);
    rec_->row(row);
}

void RowsEntry::record(ChangeKind kind, const QString& table, const std::vector<db::RawColumn>& key,
                           const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    if (!listener_) {
        write(kind, table, key, changed, row, wholeRow);
        return;
    }
    // The caller's row and column lists may change before the commit, so a full copy of both is
    // held.
    Section shape;
    shape.table = table;
    shape.kind = kind;
    shape.key = key;
    shape.changed = changed;
    shape.wholeRow = wholeRow;
    held_.emplace_back(std::move(shape), row);
}

void RowsEntry::committed(bool ok) {
    // Taking the rows out first empties held_ whatever happens next: a rollback drops them, and a
    // later commit cannot write them twice.
    std::vector<std::pair<Section, db::RawRow>> held;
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

void RowsEntry::updated(const QString& table, const std::vector<db::RawColumn>& key,
                            const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    record(ChangeKind::Updated, table, key, changed, row, wholeRow);
}

void RowsEntry::inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) {
    // Without a key nothing identifies the new row for an undo to delete, so a note takes its
    // place. With one, the key values are enough and no changed columns are passed.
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

void RowsEntry::deleted(const QString& table, const std::vector<db::RawColumn>& key,
                            const std::vector<db::RawColumn>& others, const db::RawRow& row) {
    record(ChangeKind::Deleted, table, key, others, row);
}

void RowsEntry::finish(bool keepEmpty) {
    if (!rec_) return;
    // Rows still held count as recorded, although rows() does not include them until their commit.
    if (rec_->rows() == 0 && held_.empty() && !keepEmpty) {
        rec_->abandon();
        return;
    }
    rec_->finish();
}

// Rows still held at this point never had their commit reported, so they are dropped and not
// written.
void RowsEntry::finishCommitted() {
    listener_.reset();
    held_.clear();
    if (rec_) rec_->finishCommitted();
}

void RowsEntry::abandon() noexcept {
    held_.clear();
    if (rec_) rec_->abandon();
}

// The previous journal is read before the new one is set, so nested scopes restore correctly when
// they end in reverse order. A null journal turns reporting off.
RowJournalScope::RowJournalScope(db::Table& table, db::RowJournal* journal) : table_(table), previous_(table.rowJournal()) {
    table.setRowJournal(journal);
}

RowJournalScope::~RowJournalScope() { table_.setRowJournal(previous_); }

void recordingRows(db::Table& t, HistoryScope& scope, const QString& operation, const std::function<void()>& run) {
    if (!scope.active() || !t.active()) {
        // Without an active history the table's own journal is silenced too, so it does not record
        // these rows in its place.
        RowJournalScope none(t, nullptr);
        run();
        return;
    }
    RowsEntry rec(*scope.store, operation, t.storedName(), t.filtered() ? t.filter().trimmed() : QString());
    try {
        // Starting the entry before the savepoint and the first write means that a full disk found
        // here leaves no row to undo.
        rec.begin();
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *scope.store));
    }
    db::Connection& c = t.connection();
    rec.noteTablesFrom(c);
    c.setSavepoint(historyinternal::rowsSavepoint);
    auto release = [&] {
        try {
            c.releaseSavepoint(historyinternal::rowsSavepoint);
        } catch (...) {
            // The work's own outcome is the one to report.
        }
    };
    // Declared after rec, so it is destroyed first and the table never keeps a pointer to an entry
    // that is gone.
    RowJournalScope reporting(t, &rec);
    try {
        run();
    } catch (const history::NoRoom& e) {
        // Rows changed and not recorded: the work is undone as a stop would.
        t.cancel();
        // The rollback comes before the table is reopened, so that the reopened table reads the
        // restored rows.
        c.rollbackToSavepoint(historyinternal::rowsSavepoint);
        release();
        t.close();
        t.open();
        rec.abandon();
        throw NeedsConsent(noRoomQuestion(e, *scope.store));
    } catch (const Cancelled&) {
        // Nothing is rolled back here: `run` must have undone its rows before throwing Cancelled,
        // or they would stay in the transaction with their entry abandoned.
        release();
        rec.abandon();
        throw;
    } catch (...) {
        // Rows posted before the failure stay in the transaction, so their entry is finished, or
        // dropped if there were none. A failure to finish must not hide the error being rethrown.
        release();
        try {
            rec.finish();
        } catch (...) {
            rec.abandon();
        }
        throw;
    }
    c.releaseSavepoint(historyinternal::rowsSavepoint);
    try {
        rec.finish(true);
    } catch (const history::NoRoom& e) {
        c.rollbackToSavepoint(historyinternal::rowsSavepoint);
        t.close();
        t.open();
        rec.abandon();
        throw NeedsConsent(noRoomQuestion(e, *scope.store));
    }
}

}  // namespace quarvo::ops
