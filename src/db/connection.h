#pragma once
// One connection to a Firebird database with automatic commit off: all work
// between two commits or rollbacks is one transaction.

#include "common/formats.h"
#include "db/error.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvo::db {

class DataSet;
namespace detail { struct Session; }

class Connection {
public:
    Connection();
    ~Connection();  // closes: uncommitted work is undone
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A plain path opens the file through the embedded engine; "server:path"
    // or "server/port:path" goes to a server. Taken at the next open().
    void setDatabase(const QString& database) { database_ = database; }
    const QString& database() const { return database_; }
    void setUser(const QString& user) { user_ = user; }
    const QString& user() const { return user_; }
    // Kept in memory only. Empty: fbclient's own ISC_PASSWORD applies.
    void setPassword(const QString& password) { password_ = password; }
    bool hasPassword() const { return !password_.isEmpty(); }
    // Seconds a statement waits for a locked row before it fails.
    void setLockTimeout(unsigned seconds) { lockTimeout_ = seconds; }
    unsigned lockTimeout() const { return lockTimeout_; }

    void open();   // does nothing when already open
    void close();  // closes the data sets, undoes the open transaction
    bool connected() const;
    void setConnected(bool on) { on ? open() : close(); }

    // Every relation (tables, views, system tables), trimmed, ascending.
    QStringList tableNames();

    // Commit and rollback leave every open data set open on its current row.
    void commit();
    void rollback();
    bool inTransaction() const;
    // The transaction's own mark: true from the first statement that may
    // change data, post or script line until a commit or rollback settles the
    // transaction (including a COMMIT or ROLLBACK run as a statement, and the
    // program's own commits); false while closed.
    bool hasPendingChanges() const;

    // True when a failure means the server wanted a password it did not get.
    static bool isMissingPasswordError(const DbError& e);

    // Creates an empty database (UTF8, page size 8192) and detaches.
    static void createDatabase(const QString& database, const QString& user = "SYSDBA",
                               const QString& password = {});

    // For the data sets of this layer.
    detail::Session& session();
    void registerDataSet(DataSet* ds);
    void unregisterDataSet(DataSet* ds);
    // The open transaction's number (see detail::Transaction::serial), 0
    // when none is open.
    uint64_t transactionSerial() const;
    // Tells the data sets that the transaction ended: committed, or undone
    // (also when a statement ended it and which of the two is not known).
    void transactionEnded(bool committed);

private:
    void endTransaction(bool commit);
    QString database_;
    QString user_;
    QString password_;
    unsigned lockTimeout_ = 10;
    std::unique_ptr<detail::Session> session_;
    std::vector<DataSet*> dataSets_;
};

// The user name and lock timeout that a connection starts with: ISC_USER
// (default SYSDBA) and QUARVO_LOCK_TIMEOUT (seconds, default 10).
QString defaultUserName();
unsigned defaultLockTimeout();

}  // namespace quarvo::db
