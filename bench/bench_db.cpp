// The data-access layer against bare fbclient loops, in one run, as ratios:
//  - opening a 1,000,000-row table and reading 100 rows vs a 1,000-row table;
//  - an edit/post walk over 200,000 rows vs a prepared UPDATE ... WHERE
//    RDB$DB_KEY = ? per row written straight on fbclient;
//  - cache memory per row vs the row's message size;
//  - fetching a table with a BLOB column vs the same without (BLOBs unread),
//    embedded and, when the loopback server is configured, over the server.

#include "support/testdb.h"

#include "db/fb.h"
#include "db/query.h"
#include "db/table.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace quarvo;
using namespace quarvo::db;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

template <class F>
double best(int runs, F f) {
    double b = 1e99;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        b = std::min(b, seconds(t0));
    }
    return b;
}

// V is 0 in every row, which openAndRead100() counts on. With withBlob false the last placeholder
// becomes an empty string, so both kinds of table differ only in column B.
void fill(Connection& c, const QString& table, int rows, bool withBlob) {
    Query q(c);
    q.setSql(QString("CREATE TABLE %1 (ID INTEGER NOT NULL, V INTEGER, NOME VARCHAR(40), PRECO NUMERIC(15,4)%2)")
                 .arg(table, withBlob ? ", B BLOB SUB_TYPE 0" : ""));
    q.execSql();
    c.commit();
    // The first arg() fills %1 with the row count; the two-argument one then fills %2 and %3 in a
    // single pass.
    q.setSql(QString("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                     " INSERT INTO %2 VALUES (:I, 0, 'nome ' || :I, :I * 1.5%3); I = I + 1; END END")
                 .arg(rows)
                 .arg(table, withBlob ? ", 'conteudo do blob ' || :I" : ""));
    q.execSql();
    c.commit();
}

double openAndRead100(Connection& c, const QString& table) {
    return best(5, [&] {
        Table t(c);
        t.setTableName(table);
        t.open();
        int n = 0;
        // V is 0 in each row, so the comparison adds 1 per row and the loop stops after 100 of
        // them, having really read a field from each.
        for (t.first(); !t.eof() && n < 100; t.next()) n += t.fieldByName("V").asInteger() >= 0;
        t.close();
    });
}

double fetchAll(Connection& c, const QString& table) {
    return best(3, [&] {
        Table t(c);
        t.setTableName(table);
        t.open();
        // Asks for up to 100,000 rows at a time until a call brings none. No field is touched, so
        // a BLOB column costs its id in the row, not its contents.
        while (t.fetchMore(100000) > 0) {
        }
        t.close();
        c.commit();
    });
}

// What the layer's walk does, without the layer: fetch each row's DB_KEY and
// execute a prepared UPDATE for it.
double bareUpdateLoop(const QString& path, const QString& table) {
    using namespace Firebird;
    fb::Status st;
    fb::Ref<IProvider> prov(fb::master()->getDispatcher());
    fb::Ref<IXpbBuilder> dpb(fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    fb::Ref<IAttachment> att(prov->attachDatabase(&st, path.toUtf8().constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    // Started after the attach, so connecting is left out of the bare time.
    auto t0 = Clock::now();
    // With no parameter block the engine uses its default transaction: read-write, snapshot,
    // waiting on locks.
    ITransaction* tra = att->startTransaction(&st, 0, nullptr);
    // Firebird does not accept a bare * next to another column, hence the table name before it.
    // The key comes last, so its index is n - 1, and V, the second column, is index 1.
    QByteArray sel = QString("SELECT %1.*, %1.RDB$DB_KEY FROM %1").arg(table).toUtf8();
    fb::Ref<IStatement> s(att->prepare(&st, tra, 0, sel.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    fb::Ref<IMessageMetadata> meta(s->getOutputMetadata(&st));
    unsigned n = meta->getCount(&st);
    unsigned vOff = meta->getOffset(&st, 1), keyOff = meta->getOffset(&st, n - 1);
    std::vector<uint8_t> row(meta->getMessageLength(&st));
    fb::Ref<IResultSet> rs(s->openCursor(&st, tra, nullptr, nullptr, meta.get(), 0));
    QByteArray upd = QString("UPDATE %1 SET V = ? WHERE RDB$DB_KEY = ?").arg(table).toUtf8();
    fb::Ref<IStatement> u(att->prepare(&st, tra, 0, upd.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    fb::Ref<IMessageMetadata> in(u->getInputMetadata(&st));
    // The zeros also serve as the null flags, marking both parameters as not null; the loop writes
    // only the values.
    std::vector<uint8_t> msg(in->getMessageLength(&st), 0);
    unsigned pV = in->getOffset(&st, 0), pK = in->getOffset(&st, 1);
    while (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK) {
        int32_t v;
        std::memcpy(&v, row.data() + vOff, 4);
        v += 1;
        std::memcpy(msg.data() + pV, &v, 4);
        // The DB_KEY of a table row is 8 raw bytes with no length prefix, so it is copied as it
        // stands from the row to the second parameter.
        std::memcpy(msg.data() + pK, row.data() + keyOff, 8);
        u->execute(&st, tra, in.get(), msg.data(), nullptr, nullptr);
    }
    // close() and, below, detach() release their interfaces on success; take() stops the Ref from
    // doing it again.
    rs->close(&st);
    rs.take();
    tra->commit(&st);
    double t = seconds(t0);
    // The statements belong to the attachment, so they are released before it is detached. The
    // time was taken above and leaves this out.
    u.reset();
    s.reset();
    att->detach(&st);
    att.take();
    return t;
}

// Makes the same change as bareUpdateLoop(), V from 0 to 1 in each row, with one commit at the end
// that is inside the measured time.
double layerWalk(const QString& path, const QString& table) {
    Connection c;
    c.setDatabase(path);
    auto t0 = Clock::now();
    Table t(c);
    t.setTableName(table);
    t.open();
    for (t.first(); !t.eof(); t.next()) {
        t.edit();
        t.fieldByName("V").setAsInteger(t.fieldByName("V").asInteger() + 1);
        t.post();
    }
    c.commit();
    return seconds(t0);
}

void report(const char* what, double ours, double base, double limit) {
    double ratio = ours / base;
    std::printf("%-62s %9.4f s / %9.4f s = %5.2f  (goal < %.2f) %s\n", what, ours, base, ratio, limit,
                ratio < limit ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AjustaFormatos();
    test::TestDatabase db;
    Connection c;
    c.setDatabase(db.path());
    std::printf("preparing tables...\n");
    fill(c, "BIG", 1000000, false);
    fill(c, "SMALL", 1000, false);
    fill(c, "WALK", 200000, false);
    fill(c, "WALK2", 200000, false);
    fill(c, "WITHBLOB", 200000, true);
    fill(c, "NOBLOB", 200000, false);

    // C++ does not fix which of the two measurements runs first, here and in the other calls that
    // measure inside their arguments, so neither may rely on the other having run.
    report("open + first 100 rows: 1,000,000-row vs 1,000-row table", openAndRead100(c, "BIG"),
           openAndRead100(c, "SMALL"), 2.0);

    {
        Table t(c);
        t.setTableName("BIG");
        t.open();
        // Many rows are read so that any fixed cost of the cache is spread thin. The division uses
        // the rows actually fetched, not the number asked for.
        t.fetchMore(200000);
        double perRow = double(t.cacheBytes()) / double(t.fetchedCount());
        std::printf("%-62s %9.1f B / %9zu B = %5.2f  (goal < 2.00) %s\n", "cache bytes per row vs message size",
                    perRow, t.rowMessageSize(), perRow / double(t.rowMessageSize()),
                    perRow / double(t.rowMessageSize()) < 2 ? "ok" : "OVER");
        t.close();
        c.commit();
    }

    report("fetch 200,000 rows with an unread BLOB column vs none (embedded)", fetchAll(c, "WITHBLOB"),
           fetchAll(c, "NOBLOB"), 1.5);
    // The two walks below open connections of their own from the path, so this one is closed
    // first.
    c.close();

    // Each walk runs once, on its own table, so both update rows that nothing has changed since
    // fill().
    double bare = bareUpdateLoop(db.path(), "WALK2");
    double ours = layerWalk(db.path(), "WALK");
    report("edit/post walk over 200,000 rows vs bare DB_KEY update loop", ours, bare, 1.5);

    if (test::haveTestServer()) {
        QString server = test::serverDatabase();
        Connection s;
        s.setDatabase(server);
        s.setPassword(test::testServerPassword());
        // The server case uses another database, so both tables are made again there under the
        // same names.
        fill(s, "WITHBLOB", 200000, true);
        fill(s, "NOBLOB", 200000, false);
        report("fetch 200,000 rows with an unread BLOB column vs none (server)", fetchAll(s, "WITHBLOB"),
               fetchAll(s, "NOBLOB"), 1.5);
    } else {
        std::printf("(no loopback server configured: server case skipped; run through scripts/bench.sh)\n");
    }
    return 0;
}
