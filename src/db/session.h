#pragma once
// What a connection holds while it is open: the attachment and the one
// transaction, which starts with the first work after a connect, commit or
// rollback.

#include "db/boundtypes.h"
#include "db/catalogue.h"
#include "db/charset.h"
#include "db/connection.h"
#include "db/fb.h"
#include "db/transaction.h"

#include <memory>
#include <QString>

namespace quarvo::db::detail {

struct Session {
    fb::Ref<fb::IAttachment> attachment;
    Transaction transaction;
    unsigned lockTimeout = 10;
    // The set of statement text (UTF8, or the legacy set for a database
    // without one), and the set of legacy text in columns of charset NONE.
    TextCodec text = TextCodec::utf8();
    TextCodec legacy = TextCodec::windows1252();
    bool legacyDatabase = false;  // a database without a default set
    // Attached in NONE (a legacy database with columns in sets the legacy
    // set cannot carry): every column's text travels in the column's own set,
    // names in the catalogue's UTF-8, and statement text in the legacy set
    // but for its quoted names.
    bool perColumnSets = false;
    // The set of names in metadata and messages.
    TextCodec names = TextCodec::utf8();
    // The server's engine version as it reports it ("5.0.4"), and what it
    // can do (see Connection::open).
    QString serverVersion;
    ServerCapabilities capabilities;
    // Whether the server sends a type the 3.0.11 client lacks bound as text
    // (see boundTypeOf).
    bool binds(BoundType t) const {
        return t != BoundType::None &&
               (isZonedType(t) ? capabilities.zonedTypesAsText : capabilities.numbersAsText);
    }
    // The catalogue's facts, read once and dropped when a statement may have
    // changed them; `catalogueTouched`: a statement of the open transaction
    // may have, so its end (a rollback undoes it) drops them again.
    std::unique_ptr<Catalogue> catalogue;
    bool catalogueTouched = false;
    // Called after a statement ran that may have changed the catalogue.
    void catalogueChanged() {
        if (catalogue) catalogue->invalidate();
        catalogueTouched = true;
    }

    // Statement text in the attachment's character set; DbError when the
    // text has a character the set lacks.
    QByteArray sql(const QString& statement) const {
        return perColumnSets ? encodeStatement(statement, text) : text.encodeOrThrow(statement);
    }
    // Names in metadata and messages.
    QString decode(const char* name) const { return names.decode(QByteArray(name)); }

    fb::IAttachment* att() const { return attachment.get(); }
    // The open transaction, started when there is none.
    fb::ITransaction* tra() {
        if (!transaction) transaction.start(att(), lockTimeout);
        return transaction.get();
    }
    // After IAttachment::execute, which hands back the transaction to go on with.
    void adoptTransaction(fb::ITransaction* returned) { transaction.adopt(returned); }
    // Undoes the transaction and detaches. When detaching fails the
    // attachment is released all the same, and the failure is passed on.
    void end();
    // The same, never throwing.
    void abandon() noexcept;
};

}  // namespace quarvo::db::detail
