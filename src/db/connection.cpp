#include "db/connection.h"

#include "db/dataset.h"
#include "db/session.h"

#include <algorithm>
#include <cstdlib>

namespace quarvo::db {

using namespace fb;

namespace detail {

void Session::end() {
    transaction.discard();
    if (!attachment) return;
    Status st;
    try {
        attachment->detach(&st);
        attachment.take();
    } catch (const DbError&) {
        attachment.reset();
        throw;
    }
}

void Session::abandon() noexcept {
    try {
        end();
    } catch (...) {
    }
}

}  // namespace detail

QString defaultUserName() {
    const char* u = std::getenv("ISC_USER");
    return (u && *u) ? QString::fromLocal8Bit(u) : QStringLiteral("SYSDBA");
}

unsigned defaultLockTimeout() {
    const char* t = std::getenv("QUARVO_LOCK_TIMEOUT");
    bool ok = false;
    unsigned v = t ? QString::fromLatin1(t).toUInt(&ok) : 0;
    return ok ? v : 10;
}

Connection::Connection() : user_(defaultUserName()), lockTimeout_(defaultLockTimeout()) {}

Connection::~Connection() {
    try {
        close();
    } catch (...) {
        if (session_) session_->abandon();
    }
}

namespace {

Ref<IXpbBuilder> attachParameters(Status& st, const QString& user, const QString& password) {
    Ref<IXpbBuilder> dpb(util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, user.toUtf8().constData());
    if (!password.isEmpty()) dpb->insertString(&st, isc_dpb_password, password.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    return dpb;
}

}  // namespace

void Connection::open() {
    if (session_) return;
    auto s = std::make_unique<detail::Session>();
    s->lockTimeout = lockTimeout_;
    Status st;
    Ref<IXpbBuilder> dpb = attachParameters(st, user_, password_);
    Ref<IProvider> provider(master()->getDispatcher());
    s->attachment.reset(provider->attachDatabase(&st, database_.toUtf8().constData(),
                                                 dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    session_ = std::move(s);
}

void Connection::close() {
    if (!session_) return;
    for (DataSet* ds : std::vector<DataSet*>(dataSets_)) ds->connectionClosing();
    std::unique_ptr<detail::Session> s = std::move(session_);
    s->end();
}

bool Connection::connected() const { return session_ != nullptr; }

bool Connection::inTransaction() const { return session_ && session_->transaction; }

detail::Session& Connection::session() {
    if (!session_) throw DbError(msg::notConnected);
    return *session_;
}

QStringList Connection::tableNames() {
    Query q(*this);
    // Stored names are padded at the end only; a leading blank is part of the name.
    q.setSql("SELECT TRIM(TRAILING FROM RDB$RELATION_NAME) FROM RDB$RELATIONS ORDER BY RDB$RELATION_NAME");
    if (!connected()) throw DbError(msg::notConnected);
    q.open();
    QStringList names;
    for (q.first(); !q.eof(); q.next()) names << q.field(0).asString();
    q.close();
    return names;
}

void Connection::commit() { endTransaction(true); }

void Connection::rollback() { endTransaction(false); }

// Data sets that still read from a server cursor, or whose rows are located
// by RDB$DB_KEY, need the transaction's context to survive: those get a
// retaining commit. Otherwise the transaction really ends, so that the server's
// garbage collection is not held back.
void Connection::endTransaction(bool commit) {
    detail::Session& s = session();
    if (!s.transaction) return;
    bool retain = std::any_of(dataSets_.begin(), dataSets_.end(),
                              [](DataSet* ds) { return ds->needsRetainedTransaction(); });
    if (commit)
        s.transaction.commit(retain);
    else
        s.transaction.rollback(retain);
    transactionEnded(commit);
}

// Rows that the data sets posted in the transaction just ended: durable after
// a commit, undone after a rollback.
void Connection::transactionEnded(bool committed) {
    for (DataSet* ds : dataSets_) ds->transactionEnded(committed);
}

bool Connection::hasPendingChanges() const { return session_ && session_->transaction.changed(); }

uint64_t Connection::transactionSerial() const { return session_ ? session_->transaction.serial() : 0; }

bool Connection::isMissingPasswordError(const DbError& e) { return e.gdsCode() == isc_login; }

void Connection::createDatabase(const QString& database, const QString& user, const QString& password) {
    Status st;
    Ref<IXpbBuilder> dpb = attachParameters(st, user, password);
    dpb->insertInt(&st, isc_dpb_page_size, 8192);
    dpb->insertString(&st, isc_dpb_set_db_charset, "UTF8");
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    Ref<IProvider> provider(master()->getDispatcher());
    Ref<IAttachment> att(provider->createDatabase(&st, database.toUtf8().constData(),
                                                  dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    att->detach(&st);
    att.take();
}

void Connection::registerDataSet(DataSet* ds) { dataSets_.push_back(ds); }

void Connection::unregisterDataSet(DataSet* ds) { std::erase(dataSets_, ds); }

}  // namespace quarvo::db
