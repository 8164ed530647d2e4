#include "ops/history/grid.h"

#include "db/connection.h"

namespace quarvo::ops {

GridHistory::~GridHistory() {
    if (current_) current_->abandon();
}

void GridHistory::finishCurrent() {
    if (!current_) return;
    std::unique_ptr<RowsEntry> done = std::move(current_);
    try {
        done->finish();
    } catch (const history::NoRoom&) {
        done->abandon();
        throw Error(QStringLiteral("O disco do histórico (%1) não tem espaço para terminar de gravar o histórico das "
                                   "alterações feitas na grade: libere espaço, ou desfaça as alterações (Rollback).")
                        .arg(openedStore_() ? openedStore_()->folder() : QString()));
    }
}

void GridHistory::setCaption(const QString& caption) {
    if (caption == caption_) return;
    finishCurrent();
    caption_ = caption;
}

void GridHistory::beforeCommit() { finishCurrent(); }

void GridHistory::transactionEnded(bool) {
    // A commit found the entry finished; any other end undid its rows.
    if (current_) current_->abandon();
    current_.reset();
}

void GridHistory::beforeWrite(const QString& table) {
    history::Store* store = openedStore_();
    if (!store) return;
    try {
        if (current_ && current_->table() != table) finishCurrent();
        if (!current_) {
            auto rec = std::make_unique<RowsEntry>(*store, caption_, table, QString());
            rec->setSplitRepeatedRows(true);
            rec->noteTablesFrom(conn_);
            rec->begin();
            current_ = std::move(rec);
        }
        // Room for the row, checked before it is written: a grid row that
        // could not be recorded once posted is never posted.
        store->checkRoom(int64_t(1) << 20);
    } catch (const history::NoRoom& e) {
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
void GridHistory::tell(Tell&& tell) {
    if (!current_) return;
    try {
        tell(*current_);
    } catch (const history::NoRoom&) {
        current_->abandon();
        current_.reset();
    }
}

void GridHistory::updated(const QString& table, const std::vector<db::RawColumn>& key,
                          const std::vector<db::RawColumn>& changed, const db::RawRow& row, bool wholeRow) {
    tell([&](RowsEntry& r) { r.updated(table, key, changed, row, wholeRow); });
}

void GridHistory::inserted(const QString& table, const std::vector<db::RawColumn>& key, const db::RawRow& keyValues) {
    tell([&](RowsEntry& r) { r.inserted(table, key, keyValues); });
}

void GridHistory::deleted(const QString& table, const std::vector<db::RawColumn>& key,
                          const std::vector<db::RawColumn>& others, const db::RawRow& row) {
    tell([&](RowsEntry& r) { r.deleted(table, key, others, row); });
}

GridHistory::Caption::Caption(GridHistory& grid, const QString& caption) : grid_(grid), previous_(grid.caption()) {
    grid_.setCaption(caption);
}

GridHistory::Caption::~Caption() {
    try {
        grid_.setCaption(previous_);
    } catch (...) {
        // Told at the commit, which finishes the entry again.
    }
}

}  // namespace quarvo::ops
