#pragma once
// The one owner of the connection's transaction: starting it under the
// program's policy, ending it, and undoing it when its owner goes.

#include "db/fb.h"

#include <cstdint>

namespace quarvo::db::detail {

class Transaction {
public:
    Transaction() = default;
    ~Transaction() { discard(); }  // an open transaction is undone
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Read committed, record version, waiting for a locked row at most
    // `lockTimeout` seconds, so that a lock fails with a message instead of
    // freezing the window.
    void start(fb::IAttachment* attachment, unsigned lockTimeout);
    explicit operator bool() const { return bool(handle_); }
    fb::ITransaction* get() const { return handle_.get(); }

    // Tells transactions apart: a new number for every transaction that
    // starts, the same one across a retaining commit or rollback (which keep
    // the transaction's context), 0 when there is none. Values that belong to
    // a transaction (BLOB ids, RDB$DB_KEY) are valid while this stays the same.
    uint64_t serial() const { return serial_; }
    // Whether a statement or a posted row may have changed data since the
    // transaction (or its retained context) began: rows read after that may
    // hold values that a rollback undoes.
    bool changed() const { return changed_; }
    void markChanged() { changed_ = bool(handle_); }

    // A failure leaves the transaction open, so that it can still be undone.
    void commit(bool retaining);
    void rollback(bool retaining);
    // Undoes the transaction and releases it whatever happens (a dead
    // connection cannot roll back; detaching ends it anyway). Never throws.
    void discard() noexcept;
    // After IAttachment::execute, which hands back the transaction to go on
    // with: the same one, another (SET TRANSACTION) or none (COMMIT, ROLLBACK).
    void adopt(fb::ITransaction* returned);

private:
    void ended();  // the interface was released by the call that ended it
    fb::Ref<fb::ITransaction> handle_;
    uint64_t serial_ = 0;
    bool changed_ = false;
};

}  // namespace quarvo::db::detail
