#pragma once
// Keeps the history of the database the connection is on.

#include "db/connection.h"
#include "history/history.h"
#include "ops/history/grid.h"
#include "ops/history/scope.h"

#include <QString>
#include <memory>

namespace quarvo::ops {

// Opens the connected database's history when first asked for after a
// connect (then entries left by a program that ended before its commit are
// settled, and old entries pruned), and hears the connection's commits and
// rollbacks.
class HistoryKeeper : public db::TransactionListener {
public:
    explicit HistoryKeeper(db::Connection& connection);
    ~HistoryKeeper() override;
    HistoryKeeper(const HistoryKeeper&) = delete;
    HistoryKeeper& operator=(const HistoryKeeper&) = delete;
    // The connected database's history, opened (settled and pruned) on the
    // first call after a connect; null while not connected. Throws when it
    // cannot be opened.
    history::Store* openedStore();
    // For one operation: no history while not connected; why the history
    // could not be opened, when it could not.
    HistoryScope scope();
    // Records the rows the grid posts itself (set on the browsed table).
    GridHistory& grid() { return *grid_; }
    db::Connection& connection() { return conn_; }
    void beforeCommit() override;
    void transactionEnded(bool committed) override;

private:
    db::Connection& conn_;
    std::unique_ptr<GridHistory> grid_;
    std::unique_ptr<history::Store> store_;
    QString database_;
};

}  // namespace quarvo::ops
