/*
 * Holds one Firebird transaction at a time, and every path that ends or replaces it resets the
 * serial and changed flag with it. Starting first discards whatever is open. Full commits and
 * rollbacks clear the state through ended(), while retaining ones keep the handle and serial and
 * only clear the changed flag.
 */
#include "db/transaction.h"

#include <atomic>

namespace quarvo::db::detail {

using namespace fb;

namespace {

uint64_t nextSerial() {
    static std::atomic<uint64_t> last{0};
    // Incrementing before returning makes the first serial 1, so 0 stays free to mean no
    // transaction.
    return ++last;
}

}  // namespace

void Transaction::start(IAttachment* attachment, unsigned lockTimeout) {
    discard();
    Status st;
    Ref<IXpbBuilder> tpb(util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
    tpb->insertTag(&st, isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
    tpb->insertTag(&st, isc_tpb_wait);
    tpb->insertInt(&st, isc_tpb_lock_timeout, int(lockTimeout));
    handle_.reset(attachment->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st)));
    // Reached only once the server has started the transaction; if that throws, the serial stays 0
    // from the discard above.
    serial_ = nextSerial();
    changed_ = false;
}

void Transaction::ended() {
    handle_.take();
    serial_ = 0;
    changed_ = false;
}

void Transaction::commit(bool retaining) {
    if (!handle_) return;
    Status st;
    if (retaining) {
        handle_->commitRetaining(&st);
        changed_ = false;
        return;
    }
    handle_->commit(&st);
    ended();
}

void Transaction::rollback(bool retaining) {
    if (!handle_) return;
    Status st;
    if (retaining) {
        handle_->rollbackRetaining(&st);
        changed_ = false;
        return;
    }
    handle_->rollback(&st);
    ended();
}

void Transaction::discard() noexcept {
    if (!handle_) return;
    try {
        Status st;
        handle_->rollback(&st);
        ended();
    } catch (...) {
        handle_.reset();
        serial_ = 0;
        changed_ = false;
    }
}

void Transaction::adopt(ITransaction* returned) {
    // An unchanged handle keeps its serial and changed flag, so values tied to the transaction
    // remain valid.
    if (returned == handle_.get()) return;
    // The statement ended the transaction or replaced it.
    handle_.take();
    handle_.reset(returned);
    serial_ = returned ? nextSerial() : 0;
    changed_ = false;
}

}  // namespace quarvo::db::detail
