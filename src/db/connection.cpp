#include "db/connection.h"

#include "db/boundtypes.h"
#include "db/dataset.h"
#include "db/session.h"
#include "db/sqltext.h"

#include <ibase.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

void (*signalStopRequested)() = nullptr;

// Asked before the client library shuts down; a non-zero answer to a
// shutdown for a signal cancels it. Any other shutdown (the process exiting)
// must go on.
int confirmShutdown(int reason, int /*mask*/, void* /*arg*/) {
    if (reason != fb_shutrsn_signal) return 0;
    if (signalStopRequested) signalStopRequested();
    return 1;
}

}  // namespace

void keepEngineThroughSignals(void (*stopRequested)()) {
    signalStopRequested = stopRequested;
    fb::master();  // the engine's environment first, as for every fbclient call
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, confirmShutdown, fb_shut_confirmation, nullptr);
}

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

Ref<IXpbBuilder> attachParameters(Status& st, const QString& user, const QString& password,
                                  const QString& charset = QStringLiteral("UTF8")) {
    Ref<IXpbBuilder> dpb(util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, user.toUtf8().constData());
    if (!password.isEmpty()) dpb->insertString(&st, isc_dpb_password, password.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, charset.toLatin1().constData());
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    // No isc_dpb_set_bind here: Firebird 2.5 refuses the whole attach for an
    // item it does not know, and a database of SQL dialect 1 for the zoned
    // types. The bindings follow the attach as statements (attachFacts).
    return dpb;
}

void detachQuietly(Ref<IAttachment>& att) noexcept {
    try {
        Status st;
        att->detach(&st);
        att.take();
    } catch (const DbError&) {
        att.reset();
    }
}

// The embedded engine is Firebird 3 (on-disk structure 12): a file made by
// Firebird 4 (13.0) or 5 (13.1) opens only through a server of that version.
// Nothing else is tried on it.
void rethrowNewerFile(const DbError& e, const QString& database) {
    static const QRegularExpression ods(QStringLiteral("found (\\d+)\\.(\\d+), support (\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = ods.match(e.message());
    if (!m.hasMatch() || m.captured(1).toInt() <= m.captured(3).toInt()) return;
    const int major = m.captured(1).toInt(), minor = m.captured(2).toInt();
    const QString version = major == 13 ? (minor == 0 ? QStringLiteral("4") : QStringLiteral("5"))
                                        : QStringLiteral("mais nova que a 5");
    throw DbError(QStringLiteral("O arquivo %1 foi criado por uma versão mais nova do Firebird (Firebird %2, "
                                 "estrutura em disco %3.%4), que o Firebird 3 embarcado deste programa não abre. "
                                 "Abra-o pelo servidor Firebird dessa versão, informando servidor:caminho "
                                 "(por exemplo localhost:%1).\n\n%5")
                      .arg(database, version)
                      .arg(major)
                      .arg(minor)
                      .arg(e.message()),
                  e.sqlState(), e.gdsCode());
}

// What one statement after the attach tells and does: whether the database
// has no default character set (or NONE), the engine's version, and which
// bindings of the newer types the server took.
struct AttachFacts {
    bool legacy = false;
    // Legacy, with text columns in an 8-bit set other than `legacySet`: the
    // legacy set cannot carry their text.
    bool otherSets = false;
    QString version;
    bool numbersBound = false;
    bool zonesBound = false;
};

// The bindings as statements of their own, for an EXECUTE BLOCK, in blocks
// that each catch a refusal, so that what the server refuses is simply not
// bound: the numbers as one group (`numbers_bound`), TIMESTAMP WITH TIME ZONE
// (`zones_bound`), and TIME WITH TIME ZONE on its own, whose refusal changes
// nothing: a database of SQL dialect 1 refuses any reference to a TIME type
// ("does not support reference to TIME datatype"), its binding included, so
// no TIME value can reach the program there.
QByteArray bindingBlocks() {
    QByteArray numbers, timestamp, time;
    for (const QByteArray& clause : newTypeBindings().split(';')) {
        const QByteArray statement = "EXECUTE STATEMENT 'SET BIND OF " + clause + "'; ";
        if (clause.startsWith("TIMESTAMP WITH TIME ZONE"))
            timestamp += statement;
        else if (clause.startsWith("TIME WITH TIME ZONE"))
            time += statement;
        else
            numbers += statement;
    }
    return "BEGIN " + numbers + "numbers_bound = 1; WHEN ANY DO numbers_bound = 0; END " +
           "BEGIN " + timestamp + "zones_bound = 1; WHEN ANY DO zones_bound = 0; END " +
           "BEGIN " + time + "WHEN ANY DO BEGIN END END ";
}

// One round trip: the facts of the database and the bindings, which only
// Firebird 4 and later know (SET BIND is a statement there; the block's
// EXECUTE STATEMENT texts are parsed only when run, so older servers, 2.5
// included, take the block and skip them). Sets after UTF8 are the 8-bit and
// the Asian ones; UTF8 and UNICODE_FSS columns take what the legacy set
// holds, and their text the legacy set lacks fails the read with a message.
// The legacy set's name is one of the program's own (legacyCodec checked it).
QByteArray attachStatement(const TextCodec& legacySet) {
    return "EXECUTE BLOCK RETURNS (legacy INTEGER, version VARCHAR(32) CHARACTER SET NONE,"
           " numbers_bound INTEGER, zones_bound INTEGER, other_sets INTEGER) AS "
           "BEGIN "
           "SELECT IIF(COALESCE(TRIM(d.RDB$CHARACTER_SET_NAME), 'NONE') IN ('', 'NONE'), 1, 0),"
           " RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION'),"
           " IIF(COALESCE(TRIM(d.RDB$CHARACTER_SET_NAME), 'NONE') IN ('', 'NONE') AND EXISTS(SELECT 1"
           " FROM RDB$RELATION_FIELDS rf JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " JOIN RDB$CHARACTER_SETS cs ON cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID"
           " WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND f.RDB$FIELD_TYPE IN (14, 37, 261)"
           " AND f.RDB$CHARACTER_SET_ID > 4 AND TRIM(cs.RDB$CHARACTER_SET_NAME) <> '" +
           legacySet.name().toLatin1() +
           "'), 1, 0)"
           " FROM RDB$DATABASE d INTO legacy, version, other_sets; "
           "numbers_bound = 0; zones_bound = 0; "
           "IF (version NOT STARTING WITH '1.' AND version NOT STARTING WITH '2.'"
           " AND version NOT STARTING WITH '3.') THEN BEGIN " +
           bindingBlocks() +
           "END "
           "SUSPEND; "
           "END";
}

AttachFacts attachFacts(IAttachment* att, const TextCodec& legacySet) {
    Status st;
    constexpr unsigned versionLength = 32;
    Ref<IMetadataBuilder> b(master()->getMetadataBuilder(&st, 5));
    for (unsigned i : {0u, 2u, 3u, 4u}) {
        b->setType(&st, i, SQL_LONG);
        b->setLength(&st, i, sizeof(int32_t));
    }
    b->setType(&st, 1, SQL_VARYING | 1);
    b->setLength(&st, 1, versionLength);
    b->setCharSet(&st, 1, 0);
    Ref<IMessageMetadata> out(b->getMetadata(&st));
    Ref<ITransaction> tra(att->startTransaction(&st, 0, nullptr));
    const QByteArray sql = attachStatement(legacySet);
    Ref<IResultSet> rs(att->openCursor(&st, tra.get(), unsigned(sql.size()), sql.constData(), 3, nullptr, nullptr,
                                       out.get(), nullptr, 0));
    std::vector<uint8_t> row(out->getMessageLength(&st));
    bool found = rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK;
    rs->close(&st);
    rs.take();
    tra->commit(&st);
    tra.take();
    AttachFacts facts;
    if (!found) return facts;
    auto number = [&](unsigned i) {
        int32_t v = 0;
        std::memcpy(&v, row.data() + out->getOffset(&st, i), sizeof v);
        return v;
    };
    facts.legacy = number(0) != 0;
    facts.numbersBound = number(2) != 0;
    facts.zonesBound = number(3) != 0;
    facts.otherSets = number(4) != 0;
    int16_t versionNull = 0;
    std::memcpy(&versionNull, row.data() + out->getNullOffset(&st, 1), sizeof versionNull);
    if (!versionNull) {
        const uint8_t* v = row.data() + out->getOffset(&st, 1);
        uint16_t n = 0;
        std::memcpy(&n, v, sizeof n);
        facts.version = QString::fromLatin1(reinterpret_cast<const char*>(v + 2), std::min<int>(n, versionLength));
    }
    return facts;
}

}  // namespace

// The attachment's character set follows the database: one without a default
// set (the programs that wrote it stored 8-bit text) is attached in the legacy
// set, so the operator's text reaches its columns in the bytes those programs
// use and the server converts to and from columns declared in other sets; any
// other database is attached as UTF8. A legacy database with columns in
// 8-bit sets other than the legacy set (WIN1251 beside NONE, say) is attached
// in NONE: the legacy set could not carry their text, so the server sends and
// takes each column's text in the column's own set (the messages say which)
// and the program converts per column; statement text still goes in the
// legacy set, so literals reach NONE columns as their bytes (and reach the
// other columns as those same bytes). The set cannot change once attached,
// and only an attachment can read the database's default set. So the first
// attachment uses the set this database string needed last time (UTF8 at
// first) and stays when the database agrees; only otherwise is it replaced by
// one in the right set. That costs one query per open, and a second
// attachment only on the first open of a legacy database, where a separate
// probe attachment would cost one on every open.
void Connection::open() {
    if (session_) return;
    TextCodec legacy = legacyCodec();  // a wrong setting fails before any attach
    const QString none = QStringLiteral("NONE");
    QString charset = QStringLiteral("UTF8");
    if (knownDatabase_ == database_ && knownLegacy_) charset = knownPerColumn_ ? none : legacy.name();
    Ref<IProvider> provider(master()->getDispatcher());
    auto attach = [&](const QString& set) {
        Status st;
        Ref<IXpbBuilder> dpb = attachParameters(st, user_, password_, set);
        return Ref<IAttachment>(provider->attachDatabase(&st, database_.toUtf8().constData(),
                                                         dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    };
    Ref<IAttachment> att;
    try {
        att = attach(charset);
    } catch (const DbError& e) {
        if (!throughServer()) rethrowNewerFile(e, database_);
        throw;
    }
    AttachFacts facts;
    try {
        facts = attachFacts(att.get(), legacy);
    } catch (const DbError&) {
        detachQuietly(att);
        throw;
    }
    const bool legacyDatabase = facts.legacy;
    const bool perColumn = legacyDatabase && facts.otherSets;
    const QString wanted = perColumn ? none : legacyDatabase ? legacy.name() : QStringLiteral("UTF8");
    if (wanted != charset) {
        detachQuietly(att);
        att = attach(wanted);
        // The bindings hold for one attachment: the new one asks again.
        try {
            facts = attachFacts(att.get(), legacy);
        } catch (const DbError&) {
            detachQuietly(att);
            throw;
        }
    }
    knownDatabase_ = database_;
    knownLegacy_ = legacyDatabase;
    knownPerColumn_ = perColumn;
    auto s = std::make_unique<detail::Session>();
    s->lockTimeout = lockTimeout_;
    s->attachment = std::move(att);
    s->text = legacyDatabase ? legacy : TextCodec::utf8();
    s->names = perColumn ? TextCodec::utf8() : s->text;
    s->legacy = legacy;
    s->legacyDatabase = legacyDatabase;
    s->perColumnSets = perColumn;
    s->serverVersion = facts.version;
    const int major = facts.version.section(u'.', 0, 0).toInt();
    s->capabilities.booleanType = major >= 3;
    s->capabilities.identityColumns = major >= 3;
    s->capabilities.numbersAsText = facts.numbersBound;
    s->capabilities.zonedTypesAsText = facts.zonesBound;
    s->capabilities.readConsistency = major >= 4;
    s->catalogue = std::make_unique<Catalogue>(*this);
    session_ = std::move(s);
}

QString Connection::characterSet() const {
    if (!session_) return {};
    return session_->perColumnSets ? QStringLiteral("NONE") : session_->text.name();
}

void Connection::close() {
    if (!session_) return;
    for (DataSet* ds : std::vector<DataSet*>(dataSets_)) ds->connectionClosing();
    std::unique_ptr<detail::Session> s = std::move(session_);
    const bool open = bool(s->transaction);
    try {
        s->end();
    } catch (...) {
        if (open) tellListeners(false);
        throw;
    }
    // Closing undoes the open transaction.
    if (open) tellListeners(false);
}

bool Connection::connected() const { return session_ != nullptr; }

QString Connection::serverDescription() const {
    if (!session_ || session_->serverVersion.isEmpty()) return {};
    return QStringLiteral("Firebird %1").arg(session_->serverVersion);
}

bool Connection::inTransaction() const { return session_ && session_->transaction; }

detail::Session& Connection::session() {
    if (!session_) throw DbError(msg::notConnected);
    return *session_;
}

QStringList Connection::tableNames(Relations which) {
    if (!connected()) throw DbError(msg::notConnected);
    return catalogue().relationNames(which == Relations::UserOnly);
}

Catalogue& Connection::catalogue() {
    if (!connected()) open();
    return *session().catalogue;
}

QString Connection::textLiteral(const QString& table, const QString& column, const QString& text) {
    if (!connected()) open();
    const detail::Session& s = session();
    if (s.legacyDatabase && !s.perColumnSets) return stringLiteral(text);  // the statement itself goes in the legacy set
    const RelationFacts facts = catalogue().relation(table);
    const CatalogueColumn* c = facts.column(column);
    const std::optional<unsigned> set = c && c->holdsText() ? c->charSet : std::nullopt;
    // Through an attachment in NONE a literal's bytes are taken in the
    // column's own set: text for a column of another set goes as its bytes
    // in that set, introduced by the set's name.
    std::optional<TextCodec> codec;
    QString introducer;
    if (s.perColumnSets && set && *set != charsetId::none) {
        codec = codecForCharsetId(*set);
        introducer = u'_' + charsetName(*set) + u' ';
    } else if (!s.perColumnSets && set == charsetId::none) {
        codec = s.legacy;  // a NONE column reached through a UTF8 attachment
    }
    if (!codec) return stringLiteral(text);
    QByteArray bytes = codec->encode(text).value_or(QByteArray());
    if (bytes.isEmpty() && !text.isEmpty())
        throw DbError(QStringLiteral("Campo '%1': %2").arg(column, msg::unrepresentable(codec->unrepresentable(text), codec->name())));
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; })) return stringLiteral(text);
    // A binary literal: the server stores its bytes as they are.
    return introducer + QStringLiteral("x'%1'").arg(QString::fromLatin1(bytes.toHex().toUpper()));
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
        for (TransactionListener* l : std::vector<TransactionListener*>(listeners_)) l->beforeCommit();
    if (commit)
        s.transaction.commit(retain);
    else
        s.transaction.rollback(retain);
    transactionEnded(commit);
}

// Rows that the data sets posted in the transaction just ended: durable after
// a commit, undone after a rollback.
void Connection::transactionEnded(bool committed) {
    if (session_ && session_->catalogueTouched) {
        session_->catalogue->invalidate();
        session_->catalogueTouched = false;
    }
    for (DataSet* ds : dataSets_) ds->transactionEnded(committed);
    tellListeners(committed);
}

void Connection::tellListeners(bool committed) {
    for (TransactionListener* l : std::vector<TransactionListener*>(listeners_)) l->transactionEnded(committed);
}

bool Connection::restartsAfterConcurrentUpdate() const { return session_ && session_->capabilities.readConsistency; }

ServerCapabilities Connection::capabilities() const { return session_ ? session_->capabilities : ServerCapabilities{}; }

void Connection::addTransactionListener(TransactionListener* listener) { listeners_.push_back(listener); }

void Connection::removeTransactionListener(TransactionListener* listener) {
    std::erase(listeners_, listener);
}

bool Connection::hasPendingChanges() const { return session_ && session_->transaction.changed(); }

uint64_t Connection::transactionSerial() const { return session_ ? session_->transaction.serial() : 0; }

void Connection::executeInTransaction(const QString& statement) {
    detail::Session& s = session();
    const QByteArray text = statement.toUtf8();
    Status st;
    s.adoptTransaction(s.att()->execute(&st, s.tra(), unsigned(text.size()), text.constData(), 3,
                                        nullptr, nullptr, nullptr, nullptr));
}

// Savepoint names are the program's own, never the operator's.
void Connection::setSavepoint(const QString& name) { executeInTransaction("SAVEPOINT " + name); }

void Connection::rollbackToSavepoint(const QString& name) {
    executeInTransaction("ROLLBACK TO SAVEPOINT " + name);
    releaseSavepoint(name);
}

void Connection::releaseSavepoint(const QString& name) {
    executeInTransaction("RELEASE SAVEPOINT " + name + " ONLY");
}

void Connection::cancelOperation() noexcept {
    IAttachment* att = session_ ? session_->att() : nullptr;
    if (!att) return;
    try {
        Status st;
        att->cancelOperation(&st, fb_cancel_raise);
    } catch (const DbError&) {
        // Nothing running, or the connection is gone: there is nothing to stop.
    }
}

void Connection::clearPendingCancel() noexcept {
    IAttachment* att = session_ ? session_->att() : nullptr;
    if (!att) return;
    try {
        Status st;
        att->ping(&st);
    } catch (const DbError&) {
        // The pending cancel is reported here, and so taken.
    }
}

bool Connection::isCancelledError(const DbError& e) { return e.gdsCode() == isc_cancelled; }

bool Connection::isMissingPasswordError(const DbError& e) { return e.gdsCode() == isc_login; }

bool Connection::isConnectionLostError(const DbError& e) {
    // SQLSTATE class 08 is "connection exception".
    return e.sqlState().startsWith(QLatin1String("08")) || e.gdsCode() == isc_network_error ||
           e.gdsCode() == isc_net_read_err || e.gdsCode() == isc_net_write_err || e.gdsCode() == isc_att_shutdown;
}

void Connection::createDatabase(const QString& database, const QString& user, const QString& password,
                                const QString& charset, int dialect) {
    Status st;
    Ref<IXpbBuilder> dpb = attachParameters(st, user, password);
    dpb->insertInt(&st, isc_dpb_page_size, 8192);
    dpb->insertString(&st, isc_dpb_set_db_charset, charset.toLatin1().constData());
    dpb->insertInt(&st, isc_dpb_sql_dialect, dialect);
    Ref<IProvider> provider(master()->getDispatcher());
    Ref<IAttachment> att(provider->createDatabase(&st, database.toUtf8().constData(),
                                                  dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    att->detach(&st);
    att.take();
}

void Connection::registerDataSet(DataSet* ds) { dataSets_.push_back(ds); }

void Connection::unregisterDataSet(DataSet* ds) { std::erase(dataSets_, ds); }

bool Connection::throughServer() const {
    // A path of the file system: absolute, or relative without a host part.
    return !database_.startsWith(u'/') && database_.contains(u':');
}

}  // namespace quarvo::db
