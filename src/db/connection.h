#pragma once
// One connection to a Firebird database with automatic commit off: all work
// between two commits or rollbacks is one transaction.

#include "common/formats.h"
#include "db/catalogue.h"
#include "db/error.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvo::db {

class DataSet;
namespace detail { struct Session; }

// Several statements to one round trip pay only through a server: embedded,
// a statement alone costs less than its part of a batch. Always and Never are
// for tests and comparisons.
enum class Batching { Auto, Always, Never };

// Told when the open transaction is about to commit and when it ended
// (the history of changes waits for the commit to call a change applied).
struct TransactionListener {
    virtual ~TransactionListener() = default;
    // Before the commit is asked for; a throw stops the commit.
    virtual void beforeCommit() {}
    virtual void transactionEnded(bool committed) { (void)committed; }
};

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
    // True when the database string names a server ("host:path",
    // "host/port:path", "inet://..."), false for a file the embedded engine opens.
    bool throughServer() const;
    // Whether work sends several statements to a round trip under `mode`.
    bool batches(Batching mode) const { return mode == Batching::Always || (mode == Batching::Auto && throughServer()); }
    void setUser(const QString& user) { user_ = user; }
    const QString& user() const { return user_; }
    // Kept in memory only. Empty: fbclient's own ISC_PASSWORD applies.
    void setPassword(const QString& password) { password_ = password; }
    bool hasPassword() const { return !password_.isEmpty(); }
    // Seconds a statement waits for a locked row before it fails.
    void setLockTimeout(unsigned seconds) { lockTimeout_ = seconds; }
    unsigned lockTimeout() const { return lockTimeout_; }

    // Attaches in the database's own terms: a database without a default
    // character set in the legacy set (QUARVO_LEGACY_CHARSET, else WIN1252),
    // or in NONE when it has columns in other 8-bit sets (see open() in the
    // source), any other in UTF8. Does nothing when already open.
    void open();
    void close();  // closes the data sets, undoes the open transaction
    bool connected() const;
    // The open attachment's character set ("UTF8", "WIN1252", "NONE", ...); empty when closed.
    QString characterSet() const;
    void setConnected(bool on) { on ? open() : close(); }
    // The engine the attachment reached ("Firebird 5.0.4"); empty when closed.
    QString serverDescription() const;
    // What that engine can do; all false when closed.
    ServerCapabilities capabilities() const;

    // Relation names (tables and views), trimmed, ascending: every one, or
    // only the user's own, without the system tables of every family (RDB$,
    // MON$, SEC$...), as the metadata flags them.
    enum class Relations { All, UserOnly };
    QStringList tableNames(Relations which = Relations::All);
    // What the catalogue says of the tables, read once per attachment (see
    // db/catalogue.h); opens the connection when it is closed.
    Catalogue& catalogue();

    // An SQL literal that stores `text` into the column (names as stored) as
    // a post would: quoted, except that a column in charset NONE reached
    // through a UTF8 attachment gets its legacy bytes as x'..', which the
    // server stores unconverted, and through an attachment in NONE a column of
    // another set gets its bytes in that set as _SET x'..'. DbError when the
    // set lacks a character.
    QString textLiteral(const QString& table, const QString& column, const QString& text);

    // Commit and rollback leave every open data set open on its current row.
    void commit();
    void rollback();
    bool inTransaction() const;
    // The transaction's own mark: true from the first statement that may
    // change data, post or script line until a commit or rollback settles the
    // transaction (including a COMMIT or ROLLBACK run as a statement, and the
    // program's own commits); false while closed.
    bool hasPendingChanges() const;

    // Savepoints in the open transaction (started when there is none), so
    // that one piece of work can be undone without the rest of it.
    void setSavepoint(const QString& name);
    void rollbackToSavepoint(const QString& name);
    void releaseSavepoint(const QString& name);

    // Stops the statement running on this connection: it fails with the
    // server's "operation was cancelled" and its changes are undone. The one
    // call another thread may make while a statement runs; does nothing when
    // the connection is closed.
    void cancelOperation() noexcept;
    // A cancel that reached the server after its statement ended stays
    // pending and would fail the next call, whatever it is (a commit): this
    // takes it. Harmless when none is pending.
    void clearPendingCancel() noexcept;
    static bool isCancelledError(const DbError& e);

    // True when a failure means the server wanted a password it did not get.
    static bool isMissingPasswordError(const DbError& e);
    // True when a failure means the connection itself is gone (the server
    // stopped, the network failed): no later statement on it can succeed.
    static bool isConnectionLostError(const DbError& e);

    // Creates an empty database (page size 8192, default character set UTF8
    // unless another is named, "NONE" for none, SQL dialect 3 unless 1 is
    // asked for) and detaches.
    static void createDatabase(const QString& database, const QString& user = "SYSDBA",
                               const QString& password = {}, const QString& charset = QStringLiteral("UTF8"),
                               int dialect = 3);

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

    // Firebird 4 and later run a read-committed statement again when the
    // holder of a row lock it waited for committed (read consistency). A
    // selectable statement that already sent rows cannot be run again, so
    // work done through one repeats it by itself where the server would.
    bool restartsAfterConcurrentUpdate() const;

    void addTransactionListener(TransactionListener* listener);
    void removeTransactionListener(TransactionListener* listener);

private:
    void tellListeners(bool committed);
    void endTransaction(bool commit);
    void executeInTransaction(const QString& statement);
    QString database_;
    QString user_;
    QString password_;
    unsigned lockTimeout_ = 10;
    std::unique_ptr<detail::Session> session_;
    QString knownDatabase_;  // the last database opened, and whether it had no character set
    bool knownLegacy_ = false;
    bool knownPerColumn_ = false;  // and whether it was attached in NONE
    std::vector<DataSet*> dataSets_;
    std::vector<TransactionListener*> listeners_;
};

// Once its engine is loaded, the client library answers SIGINT and SIGTERM
// by shutting the engine down, and the program goes on with every attachment
// dead. This keeps the engine up through such a signal: the library calls
// `stopRequested` instead (on a thread of its own, so it must be
// thread-safe), and the program ends its work as it decides.
void keepEngineThroughSignals(void (*stopRequested)());

// The user name and lock timeout that a connection starts with: ISC_USER
// (default SYSDBA) and QUARVO_LOCK_TIMEOUT (seconds, default 10).
QString defaultUserName();
unsigned defaultLockTimeout();

}  // namespace quarvo::db
