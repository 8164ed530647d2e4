#include "ops/history/keeper.h"

#include "ops/history/settle.h"

namespace quarvo::ops {

HistoryKeeper::HistoryKeeper(db::Connection& connection)
    : conn_(connection), grid_(std::make_unique<GridHistory>(connection, [this] { return openedStore(); })) {
    conn_.addTransactionListener(this);
}

HistoryKeeper::~HistoryKeeper() {
    conn_.removeTransactionListener(this);
    grid_.reset();
}

void HistoryKeeper::beforeCommit() { grid_->beforeCommit(); }

history::Store* HistoryKeeper::openedStore() {
    if (!conn_.connected()) return nullptr;
    if (store_ && database_ == conn_.database()) return store_.get();
    // Another database: its own history. Entries of the one before that
    // still wait for a commit can no longer get it.
    grid_->transactionEnded(false);
    if (store_) store_->transactionEnded(false);
    store_ = std::make_unique<history::Store>(conn_.database());
    database_ = conn_.database();
    store_->reconcile([this](const history::Entry& e) {
        try {
            return entryTookEffect(conn_, *store_, e);
        } catch (const std::exception&) {
            return false;  // what cannot be told is never called applied
        }
    });
    store_->prune();
    return store_.get();
}

HistoryScope HistoryKeeper::scope() {
    try {
        return HistoryScope{openedStore(), false, {}};
    } catch (const std::exception& e) {
        return HistoryScope{nullptr, false, QString::fromLocal8Bit(e.what())};
    }
}

void HistoryKeeper::transactionEnded(bool committed) {
    grid_->transactionEnded(committed);
    if (store_) store_->transactionEnded(committed);
}

}  // namespace quarvo::ops
