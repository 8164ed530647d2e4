// The bulk operations of the main window against bare fbclient loops doing
// the same database work, in one run, as ratios:
//  - renumbering 200,000 rows vs a prepared UPDATE ... WHERE ID = ? per row;
//  - "Str Zeros" over 200,000 rows vs the same bare loop writing the text;
//  - "Conta Registros" over 1,000,000 rows vs fetching them with a cursor;
//  - "Cruzar Campo" over 50,000 rows, a commit per row, vs a bare loop that
//    updates and commits each row.
// The window runs for real (offscreen), its grid bound to the browsed table.

#include "support/testdb.h"

#include "app/dialogs.h"
#include "app/startup.h"
#include "common/formats.h"
#include "common/routines.h"
#include "db/fb.h"
#include "db/query.h"
#include "db/table.h"
#include "main/uFrmQuarvo.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace quarvo;
using namespace quarvo::db;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// No dialog may appear while measuring: one would mean the run failed.
class NoDialogs final : public app::DialogProvider {
public:
    // Exiting here keeps a run that was stopped by a message from printing a time as if it had
    // finished; the process ends with status 1.
    app::MsgButton message(const app::MessageRequest& r) override {
        std::fprintf(stderr, "unexpected message \"%s\": %s\n", qPrintable(r.caption), qPrintable(r.text));
        std::exit(1);
    }
    std::optional<QString> fileDialog(const app::FileDialogRequest&) override { std::exit(1); }
    std::optional<QString> password(const app::PasswordRequest&) override { std::exit(1); }
};

// Commits at once, so what one call creates is there for the next: fill() makes its table in the
// first call and inserts into it in the second.
void run(Connection& c, const QString& sql) {
    Query q(c);
    q.setSql(sql);
    q.execSql();
    c.commit();
}

// IDs run from 0 to rows - 1, COD starts at 0, and V is the text of ID modulo 1000, so it has one
// to three digits. Row 1003 holds V '3' and PRECO 1504.5. The timed loops later overwrite COD, V
// and F.
void fill(Connection& c, const QString& table, int rows) {
    run(c, QString("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER, V VARCHAR(10),"
                   " NOME VARCHAR(40), PRECO NUMERIC(15,4), F DOUBLE PRECISION)")
               .arg(table));
    run(c, QString("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                   " INSERT INTO %2 VALUES (:I, 0, MOD(:I, 1000), 'nome ' || :I, :I * 1.5, :I / 7.0);"
                   " I = I + 1; END END")
               .arg(rows)
               .arg(table));
}

// One attachment of its own, straight on fbclient.
struct Bare {
    fb::Status st;
    fb::Ref<Firebird::IProvider> prov{fb::master()->getDispatcher()};
    fb::Ref<Firebird::IAttachment> att;

    // UTF8 as the connection character set is what lets the "Str Zeros" binder read text with
    // fromUtf8 and write it back with toUtf8.
    explicit Bare(const QString& path) {
        fb::Ref<Firebird::IXpbBuilder> dpb(fb::util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        att.reset(prov->attachDatabase(&st, path.toUtf8().constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    }
    ~Bare() {
        // A successful detach() releases the interface itself, so take() empties the Ref to keep
        // its destructor from releasing the attachment a second time.
        att->detach(&st);
        att.take();
    }
    // The same transaction options as the program's connection: read
    // committed, so a commit per row costs what it costs the program.
    Firebird::ITransaction* startTransaction() {
        fb::Ref<Firebird::IXpbBuilder> tpb(fb::util()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0));
        tpb->insertTag(&st, isc_tpb_write);
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, isc_tpb_rec_version);
        tpb->insertTag(&st, isc_tpb_wait);
        tpb->insertInt(&st, isc_tpb_lock_timeout, 10);
        return att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    }
    Firebird::IStatement* prepare(Firebird::ITransaction* tra, const QString& sql) {
        // Length 0 makes fbclient measure the null-terminated text, and 3 is the SQL dialect. The
        // metadata comes with the prepare, so asking for the message formats afterwards costs no
        // further request. The caller owns the statement and wraps it in a Ref.
        return att->prepare(&st, tra, 0, sql.toUtf8().constData(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    }

    // Reads `select` row by row and, for each row, executes `update` with the
    // parameters `bind` fills from the row; commits after each row or once.
    using Binder = std::function<void(const uint8_t* row, Firebird::IMessageMetadata* out, uint8_t* msg,
                                      Firebird::IMessageMetadata* in)>;
    double updateLoop(const QString& select, const QString& update, const Binder& bind, bool commitEachRow) {
        using namespace Firebird;
        // The clock covers the start of the transaction, both prepares, the cursor and the final
        // commit, but not the attach, which the constructor has already done.
        auto t0 = Clock::now();
        ITransaction* tra = startTransaction();
        {
            fb::Ref<IStatement> s(prepare(tra, select));
            fb::Ref<IMessageMetadata> out(s->getOutputMetadata(&st));
            std::vector<uint8_t> row(out->getMessageLength(&st));
            fb::Ref<IResultSet> rs(s->openCursor(&st, tra, nullptr, nullptr, out.get(), 0));
            fb::Ref<IStatement> u(prepare(tra, update));
            fb::Ref<IMessageMetadata> in(u->getInputMetadata(&st));
            // Filled with zeros once and reused for each row. A null flag of 0 means "not null",
            // so a binder that writes only values still sends them. Whatever a binder leaves alone
            // carries over from the row before.
            std::vector<uint8_t> msg(in->getMessageLength(&st), 0);
            while (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK) {
                bind(row.data(), out.get(), msg.data(), in.get());
                u->execute(&st, tra, in.get(), msg.data(), nullptr, nullptr);
                // Commit retaining makes the row's change permanent but keeps the transaction
                // context, so rs stays open for the next fetch. A plain commit would close the
                // cursor after the first row.
                if (commitEachRow) tra->commitRetaining(&st);
            }
            // close() releases the result set as detach() does the attachment, hence take(). The
            // end of the scope then drops the statements and metadata while the transaction is
            // still alive.
            rs->close(&st);
            rs.take();
        }
        // A successful commit() also releases the transaction, so tra must not be used after this.
        tra->commit(&st);
        return seconds(t0);
    }

    // Reads whole row messages but looks at no column. The number of rows goes back through
    // `rows`, 0 for an empty result, so that main can check the window's own count against it.
    double fetchAll(const QString& select, int64_t& rows) {
        using namespace Firebird;
        auto t0 = Clock::now();
        ITransaction* tra = startTransaction();
        {
            fb::Ref<IStatement> s(prepare(tra, select));
            fb::Ref<IMessageMetadata> out(s->getOutputMetadata(&st));
            std::vector<uint8_t> row(out->getMessageLength(&st));
            fb::Ref<IResultSet> rs(s->openCursor(&st, tra, nullptr, nullptr, out.get(), 0));
            rows = 0;
            while (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK) ++rows;
            rs->close(&st);
            rs.take();
        }
        tra->commit(&st);
        return seconds(t0);
    }
};

template <class T>
T load(const uint8_t* p) {
    // memcpy works at any offset in a byte buffer, where a cast pointer could break the alignment
    // and aliasing rules. T must have the size and type of the column in the message.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

void report(const char* what, double ours, double base, double limit) {
    // The ratio must be strictly below the limit: 3.0 s against 2.0 s is 1.50, which prints OVER
    // for a limit of 1.5. Only the printed word changes, not the exit status.
    const double ratio = ours / base;
    std::printf("%-66s %8.3f s / %8.3f s = %5.2f  (goal < %.2f) %s\n", what, ours, base, ratio, limit,
                ratio < limit ? "ok" : "OVER");
    std::fflush(stdout);
}

double timed(const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NoDialogs noDialogs;
    app::setDialogProvider(&noDialogs);
    AjustaFormatos();

    test::TestDatabase db;
    {
        Connection c;
        c.setDatabase(db.path());
        std::printf("preparing tables...\n");
        std::fflush(stdout);
        // The window changes the tables ending in A and the bare loop those ending in B, so
        // neither side has to deal with row versions left by the other.
        for (const char* t : {"WALK_A", "WALK_B"}) fill(c, t, 200000);
        fill(c, "BIG", 1000000);
        for (const char* t : {"COPY_A", "COPY_B"}) fill(c, t, 50000);
    }

    app::createForms();
    TfrmQuarvo& w = *frmQuarvo;
    w.show();
    w.edtAlias->setText(db.path());
    w.btnconClick();
    // Called before each timed click, never inside it, so opening the table is not part of the
    // window's time.
    auto browse = [&](const QString& table) {
        w.edtArquivo->setEditText(table);
        w.btnAbrirClick();
    };
    // Declared after db, so it is destroyed first and detaches while the test database object
    // still exists.
    Bare bare(db.path());
    const int runs = 2;

    // Renumbering.
    {
        double ours = 1e99, base = 1e99;
        for (int r = 0; r < runs; ++r) {
            // The binder is built anew on each run, so n starts at 100 each time and the 200,000
            // rows get 100 to 200,099; edtValor gives the window the same start. The offset
            // lookups made for each row count towards the bare time.
            base = std::min(base, bare.updateLoop(
                "SELECT ID FROM WALK_B", "UPDATE WALK_B SET COD = ? WHERE ID = ?",
                [n = int32_t(100)](const uint8_t* row, auto* out, uint8_t* msg, auto* in) mutable {
                    fb::Status st;
                    store<int32_t>(msg + in->getOffset(&st, 0), n++);
                    store<int32_t>(msg + in->getOffset(&st, 1), load<int32_t>(row + out->getOffset(&st, 0)));
                },
                false));
            browse("WALK_A");
            w.chkRepress->setChecked(true);
            w.edtCampo->setText("COD");
            w.edtValor->setText("100");
            ours = std::min(ours, timed([&] { w.btnProcessarClick(); }));
        }
        report("renumbering 200,000 rows vs bare prepared UPDATE per row", ours, base, 1.5);
    }

    // "Str Zeros".
    {
        double ours = 1e99, base = 1e99;
        for (int r = 0; r < runs; ++r) {
            base = std::min(base, bare.updateLoop(
                "SELECT ID, V FROM WALK_B", "UPDATE WALK_B SET V = ? WHERE ID = ?",
                [](const uint8_t* row, auto* out, uint8_t* msg, auto* in) {
                    fb::Status st;
                    // A VARCHAR lies in the message as a two-byte length followed by its bytes, so
                    // the text starts at v + 2. The parameter below is written in the same layout.
                    const uint8_t* v = row + out->getOffset(&st, 1);
                    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(v + 2), load<uint16_t>(v));
                    // The leading "0" gives an empty text a digit to parse, and "7" is parsed as
                    // "07", still 7. The second run reads the texts the first one wrote, where
                    // further leading zeros do not change the number.
                    const QByteArray padded = PreencheZeros(textToInt("0" + text).value_or(0), 6).toUtf8();
                    uint8_t* p = msg + in->getOffset(&st, 0);
                    store<uint16_t>(p, uint16_t(padded.size()));
                    std::memcpy(p + 2, padded.constData(), size_t(padded.size()));
                    store<int16_t>(msg + in->getNullOffset(&st, 0), 0);
                    store<int32_t>(msg + in->getOffset(&st, 1), load<int32_t>(row + out->getOffset(&st, 0)));
                },
                false));
            browse("WALK_A");
            w.edtCampo->setText("V");
            w.edtZeros->setText("6");
            ours = std::min(ours, timed([&] { w.Button5Click(); }));
        }
        report("\"Str Zeros\" over 200,000 rows vs bare prepared UPDATE per row", ours, base, 1.5);
    }

    // "Conta Registros": the rows are read from the database on each run.
    {
        double ours = 1e99, base = 1e99;
        for (int r = 0; r < runs + 1; ++r) {
            int64_t rows = 0;
            base = std::min(base, bare.fetchAll("SELECT * FROM BIG", rows));
            browse("BIG");
            ours = std::min(ours, timed([&] { w.SpeedButton3Click(); }));
            // The window's count must match the cursor's as plain digits, "1000000" with no
            // separators; otherwise the time would be for a different amount of work.
            if (w.edtSoma->text() != QString::number(rows)) {
                std::fprintf(stderr, "count %s, expected %lld\n", qPrintable(w.edtSoma->text()), (long long)rows);
                return 1;
            }
        }
        w.Table.close();
        w.dtmSuporteCommit();
        report("\"Conta Registros\" over 1,000,000 rows vs bare cursor fetch", ours, base, 2.0);
    }

    // "Cruzar Campo": PRECO read as "Real", written into F as "Float". Both
    // sides keep their cursor open across the commits (commit retaining).
    {
        // Measured once per side, unlike the cases above: each run already makes 50,000 commits.
        const double base = bare.updateLoop(
            "SELECT ID, PRECO FROM COPY_B", "UPDATE COPY_B SET F = ? WHERE ID = ?",
            [](const uint8_t* row, auto* out, uint8_t* msg, auto* in) {
                fb::Status st;
                // PRECO is NUMERIC(15,4), which arrives as a 64-bit integer scaled by 10,000. The
                // row with ID 3 holds 4.5, read as 45000 and divided back to 4.5 for F.
                store<double>(msg + in->getOffset(&st, 0), double(load<int64_t>(row + out->getOffset(&st, 1))) / 10000.0);
                store<int16_t>(msg + in->getNullOffset(&st, 0), 0);
                store<int32_t>(msg + in->getOffset(&st, 1), load<int32_t>(row + out->getOffset(&st, 0)));
            },
            true);
        browse("COPY_A");
        w.rbdReal->setChecked(true);
        w.rbpFloat->setChecked(true);
        w.edtdoCampo->setText("PRECO");
        w.pCampo->setText("F");
        const double ours = timed([&] { w.SpeedButton4Click(); });
        report("\"Cruzar Campo\" over 50,000 rows, commit per row, vs bare loop", ours, base, 1.5);
    }

    // The forms go while the application, the dialog provider and the database, all locals of
    // main, still exist.
    app::destroyForms();
    return 0;
}
