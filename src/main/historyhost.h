#pragma once
// What the history window asks of the main window, and nothing more: the
// history of the connected database, the connection an undo runs in, the
// main window's long work, its commit and its spreadsheet export, and the
// browsed table read again to show what an undo restored.

#include <QString>
#include <functional>

namespace quarvo {

namespace db {
class Connection;
}
namespace history {
class Store;
}
namespace ops {
class Progress;
}

class HistoryHost {
public:
    // The connected database's history; null with no connection.
    virtual history::Store* openedHistoryStore() = 0;
    // The connection whose open transaction an undo writes in.
    virtual db::Connection& historyConnection() = 0;
    // Runs `work` as the main window runs its long work (progress window,
    // "Cancelar", the grid held meanwhile); false when the operator stopped it.
    virtual bool runHistoryWork(const QString& title, const std::function<void(ops::Progress&)>& work) = 0;
    // Reads the browsed table again, so the grid shows the rows an undo
    // restored; throws, saying which table, when it cannot.
    virtual void showRestoredRows() = 0;
    // Commits the open transaction as the commit button does, with its message.
    virtual void commitAsButton() = 0;
    // Asks for an .xlsx file and runs `write` into it as long work titled `title`.
    virtual void exportToSpreadsheet(const QString& title,
                                     const std::function<void(const QString& path, ops::Progress&)>& write) = 0;

protected:
    ~HistoryHost() = default;
};

}  // namespace quarvo
