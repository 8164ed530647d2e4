// Peak resident memory of the program's walks against the number of rows, in
// one run: exporting, "Conta Registros" and renumbering a table of 1,000,000
// rows against the same on 100,000 rows. Each case runs the real main window
// (offscreen) in a child process of its own, which reports its peak (VmHWM),
// so no case inherits another's memory. Embedded, then through the loopback
// server when one is configured, and the Firebird 5 one when given.
//
//   bench_memory [large [small]]    row counts, 1000000 and 100000 by default

#include "peakmemory.h"
#include "servers.h"
#include "support/testdb.h"

#include "app/dialogs.h"
#include "app/startup.h"
#include "common/formats.h"
#include "db/query.h"
#include "db/table.h"
#include "main/uFrmQuarvo.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace quarvo;
using namespace quarvo::db;

namespace {

// Answers the export's save dialog with the file given, its replace question and its closing box;
// any other box means the case failed.
class Answers final : public app::DialogProvider {
public:
    QString saveAs;
    app::MsgButton message(const app::MessageRequest& r) override {
        if (r.caption == QStringLiteral("Mensagem de Informação")) return app::MsgButton::Ok;
        if (r.caption == QStringLiteral("Mensagem de Questionamento")) return app::MsgButton::Yes;  // replace
        std::fprintf(stderr, "unexpected message \"%s\": %s\n", qPrintable(r.caption), qPrintable(r.text));
        std::exit(1);
    }
    std::optional<QString> fileDialog(const app::FileDialogRequest&) override { return saveAs; }
    std::optional<QString> password(const app::PasswordRequest&) override { std::exit(1); }
};

void fill(const QString& database, const QString& password, const QString& table, int rows) {
    Connection c;
    c.setDatabase(database);
    c.setPassword(password);
    Query q(c);
    q.setSql(QString("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, COD INTEGER, NOME VARCHAR(40),"
                     " PRECO NUMERIC(15,4), F DOUBLE PRECISION, DT DATE, TS TIMESTAMP, OBS VARCHAR(20))")
                 .arg(table));
    q.execSql();
    c.commit();
    q.setSql(QString("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN"
                     " INSERT INTO %2 VALUES (:I, 0, 'nome ' || :I, :I * 1.5, :I / 7.0,"
                     " DATEADD(MOD(:I, 9000) DAY TO DATE '2000-01-01'), TIMESTAMP '2020-01-01 10:00:00',"
                     " 'obs ' || MOD(:I, 97)); I = I + 1; END END")
                 .arg(rows)
                 .arg(table));
    q.execSql();
    c.commit();
}

// In the child: the case on the real window, then its peak on stdout.
int child(const QString& kind, const QString& database, const QString& password, const QString& table,
          const QString& scratch) {
    Answers answers;
    answers.saveAs = scratch + "/out.xlsx";
    app::setDialogProvider(&answers);
    AjustaFormatos();
    app::createForms();
    TfrmQuarvo& w = *frmQuarvo;
    w.show();
    w.dtbSuporte.setPassword(password);
    w.edtAlias->setText(database);
    w.btnconClick();
    w.edtArquivo->setEditText(table);
    w.btnAbrirClick();
    if (kind == "export") {
        w.SpeedButton12Click();
    } else if (kind == "count") {
        w.SpeedButton3Click();
    } else if (kind == "renumber") {
        w.chkRepress->setChecked(true);
        w.edtCampo->setText("COD");
        w.edtValor->setText("1");
        w.btnProcessarClick();
    }
    const long peak = bench::peakKiB();
    const int64_t rows = w.Table.fetchedCount();
    app::destroyForms();
    std::printf("%ld %lld\n", peak, static_cast<long long>(rows));
    return 0;
}

long measure(const char* self, const QString& kind, const QString& database, const QString& password,
             const QString& table, int rows, const QString& scratch) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUARVO_BENCH_PASSWORD", password);  // not on the command line
    p.setProcessEnvironment(env);
    p.start(self, {"--child", kind, database, table, scratch});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s on %s failed: %s\n", qPrintable(kind), qPrintable(table),
                     p.readAllStandardError().right(2000).constData());
        std::exit(1);
    }
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (out.size() != 2 || out[1].toLongLong() != rows) {
        std::fprintf(stderr, "%s on %s did not walk its %d rows\n", qPrintable(kind), qPrintable(table), rows);
        std::exit(1);
    }
    return out[0].toLong();
}

void compare(const char* self, const char* where, const QString& database, const QString& password, int large,
             int small, const QString& scratch) {
    for (const char* kind : {"export", "count", "renumber"}) {
        const long big = measure(self, kind, database, password, "BIG", large, scratch);
        const long little = measure(self, kind, database, password, "SMALL", small, scratch);
        const double ratio = double(big) / double(little);
        std::printf("goal peak memory %s %s %d vs %d rows: %.2f (target <= 1.2) %s   [%ld KiB vs %ld KiB]\n",
                    kind, where, large, small, ratio, ratio <= 1.2 ? "ok" : "OVER", big, little);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc == 6 && QByteArray(argv[1]) == "--child")
        return child(argv[2], argv[3], qEnvironmentVariable("QUARVO_BENCH_PASSWORD"), argv[4], argv[5]);

    const int large = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int small = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir scratch;
    std::printf("peak resident memory (VmHWM) of each case in a process of its own\n");
    std::fflush(stdout);
    {
        test::TestDatabase db;
        fill(db.path(), {}, "BIG", large);
        fill(db.path(), {}, "SMALL", small);
        compare(argv[0], "embedded", db.path(), {}, large, small, scratch.path());
    }
    for (const test::ServerTarget target : bench::benchServers()) {
        const QString database = test::serverDatabase(target);
        const QString password = test::testServerPassword(target);
        fill(database, password, "BIG", large);
        fill(database, password, "SMALL", small);
        compare(argv[0], bench::serverLabel(target), database, password, large, small, scratch.path());
    }
    return 0;
}
