#pragma once
// What a connection holds while it is open: the attachment and the one
// transaction, which starts with the first work after a connect, commit or
// rollback.

#include "db/fb.h"

namespace quarvo::db::detail {

struct Session {
    fb::Ref<fb::IAttachment> attachment;
    fb::Ref<fb::ITransaction> transaction;
    unsigned lockTimeout = 10;

    fb::IAttachment* att() const { return attachment.get(); }
    // The open transaction, started when there is none.
    fb::ITransaction* tra();
    // After IAttachment::execute, which hands back the transaction to go on with.
    void adoptTransaction(fb::ITransaction* returned);
    // Ends the attachment; never throws.
    void abandon() noexcept;
};

}  // namespace quarvo::db::detail
