// The spreadsheet export against a bare libxlsxwriter loop, in one run:
// 1,000,000 rows of 8 columns (4 numbers, a date, 3 short texts).
//  - "ours": an open query on an embedded database written by
//    xlsx::exportDataSet (reading its rows from the database included);
//  - "ours, rows already read": the same with every row fetched beforehand,
//    so only the writer and the fields' conversions are timed;
//  - "ours, in turn": the export reading, converting and writing on one
//    thread, where it normally writes on a thread of its own meanwhile;
//  - "bare": libxlsxwriter in constant-memory mode writing the same header,
//    values and formats, the values computed in memory;
//  - "bare fbclient": the same rows fetched straight from fbclient and
//    written straight with libxlsxwriter (what the export costs without the
//    data-access layer and our writer).
// The goal is on elapsed time: the export's reading hides behind its writing
// on a second processor. Processor time is shown too. Each case runs in a
// child process of its own, so its peak memory (maxrss) is its own; at
// 250,000 and 1,000,000 rows it shows whether memory grows with the rows. The data set's row cache (which the grid needs, and which
// grows by design) is reported separately.
// A 1,000-row run of each must give byte-identical sheets.

#include "support/testdb.h"

#include "common/formats.h"
#include "db/fb.h"
#include "db/query.h"
#include "export/xlsxwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace quarvo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double firstDay = 36526;  // 01/01/2000 as a spreadsheet serial

const char* const createTable =
    "CREATE TABLE BENCH (ID INTEGER NOT NULL, QTD BIGINT, PRECO NUMERIC(15,2), "
    "PESO DOUBLE PRECISION, DIA DATE, NOME VARCHAR(16), CIDADE VARCHAR(16), COD VARCHAR(16))";
// The values the bare loop computes for row i (1-based).
const char* const fillTable =
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
    "INSERT INTO BENCH VALUES (:I, :I * 7, :I * 1.25, :I / 3.0e0, "
    "DATEADD(MOD(:I, 3650) DAY TO DATE '2000-01-01'), 'nome ' || :I, "
    "'cidade ' || MOD(:I, 100), 'x' || :I); I = I + 1; END END";
const char* const headers[] = {"ID", "QTD", "PRECO", "PESO", "DIA", "NOME", "CIDADE", "COD"};

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Processor time of the whole process (all threads, the embedded engine's
// too): on a shared machine it varies far less than the elapsed time.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

struct Times {
    double wall = 0, cpu = 0;
};

struct Timer {
    Clock::time_point wall = Clock::now();
    double cpu = cpuSeconds();
    Times elapsed() const { return {seconds(wall), cpuSeconds() - cpu}; }
};

void check(lxw_error e) {
    if (e != LXW_NO_ERROR) {
        std::fprintf(stderr, "libxlsxwriter: %s\n", lxw_strerror(e));
        std::exit(2);
    }
}

// ---- the cases, each run in a child process -----------------------------------

Times bareLoop(long rows, const char* path) {
    Timer t0;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path, &options);
    lxw_format* date = workbook_add_format(book);
    workbook_add_format(book);  // the writer's date-and-time format, unused here
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int c = 0; c < 8; ++c) check(worksheet_write_string(sheet, 0, lxw_col_t(c), headers[c], nullptr));
    char text[32];
    for (long i = 1; i <= rows; ++i) {
        const auto r = lxw_row_t(i);
        check(worksheet_write_number(sheet, r, 0, double(i), nullptr));
        check(worksheet_write_number(sheet, r, 1, double(i * 7), nullptr));
        check(worksheet_write_number(sheet, r, 2, double(i * 125) / 100.0, nullptr));
        check(worksheet_write_number(sheet, r, 3, double(i) / 3.0, nullptr));
        check(worksheet_write_number(sheet, r, 4, firstDay + double(i % 3650), date));
        std::snprintf(text, sizeof text, "nome %ld", i);
        check(worksheet_write_string(sheet, r, 5, text, nullptr));
        std::snprintf(text, sizeof text, "cidade %ld", i % 100);
        check(worksheet_write_string(sheet, r, 6, text, nullptr));
        std::snprintf(text, sizeof text, "x%ld", i);
        check(worksheet_write_string(sheet, r, 7, text, nullptr));
    }
    check(workbook_close(book));
    return t0.elapsed();
}

// What the export does, without the data-access layer and our writer: the
// rows straight from fbclient into libxlsxwriter.
Times bareFetchLoop(long rows, const char* database, const char* path) {
    using namespace Firebird;
    db::fb::ensureEngineEnvironment();
    db::fb::Status st;
    db::fb::Ref<IProvider> prov(db::fb::master()->getDispatcher());
    db::fb::Ref<IXpbBuilder> dpb(db::fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    db::fb::Ref<IAttachment> att(
        prov->attachDatabase(&st, database, dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    ITransaction* tra = att->startTransaction(&st, 0, nullptr);
    const QByteArray sql = QString("SELECT * FROM BENCH WHERE ID <= %1").arg(rows).toUtf8();
    db::fb::Ref<IStatement> stmt(
        att->prepare(&st, tra, 0, sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    db::fb::Ref<IMessageMetadata> meta(stmt->getOutputMetadata(&st));
    unsigned off[8], nullOff[8];
    for (unsigned c = 0; c < 8; ++c) {
        off[c] = meta->getOffset(&st, c);
        nullOff[c] = meta->getNullOffset(&st, c);
    }
    std::vector<uint8_t> msg(meta->getMessageLength(&st));
    db::fb::Ref<IResultSet> rs(stmt->openCursor(&st, tra, nullptr, nullptr, meta.get(), 0));

    Timer t0;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path, &options);
    lxw_format* date = workbook_add_format(book);
    workbook_add_format(book);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int c = 0; c < 8; ++c) check(worksheet_write_string(sheet, 0, lxw_col_t(c), headers[c], nullptr));
    auto at = [&](unsigned c) { return msg.data() + off[c]; };
    auto isNull = [&](unsigned c) {
        int16_t n;
        std::memcpy(&n, msg.data() + nullOff[c], 2);
        return n != 0;
    };
    char text[256];  // VARCHAR(16) in UTF8: at most 64 bytes
    lxw_row_t r = 0;
    while (rs->fetchNext(&st, msg.data()) == IStatus::RESULT_OK) {
        ++r;
        for (unsigned c = 0; c < 8; ++c) {
            if (isNull(c)) continue;
            int32_t i32;
            int64_t i64;
            double f64;
            switch (c) {
            case 0:
                std::memcpy(&i32, at(c), 4);
                check(worksheet_write_number(sheet, r, 0, i32, nullptr));
                break;
            case 1:
                std::memcpy(&i64, at(c), 8);
                check(worksheet_write_number(sheet, r, 1, double(i64), nullptr));
                break;
            case 2:  // NUMERIC(15,2)
                std::memcpy(&i64, at(c), 8);
                check(worksheet_write_number(sheet, r, 2, double(i64) / 100.0, nullptr));
                break;
            case 3:
                std::memcpy(&f64, at(c), 8);
                check(worksheet_write_number(sheet, r, 3, f64, nullptr));
                break;
            case 4:  // days since 17/11/1858
                std::memcpy(&i32, at(c), 4);
                check(worksheet_write_number(sheet, r, 4, double(i32 - 15018), date));
                break;
            default: {
                uint16_t len;
                std::memcpy(&len, at(c), 2);
                std::memcpy(text, at(c) + 2, len);
                text[len] = 0;
                check(worksheet_write_string(sheet, r, lxw_col_t(c), text, nullptr));
            }
            }
        }
    }
    check(workbook_close(book));
    Times t = t0.elapsed();
    rs->close(&st);
    rs.take();
    tra->commit(&st);
    stmt.reset();
    att->detach(&st);
    att.take();
    return t;
}

Times ourExport(long rows, const char* database, const char* path, bool prefetch, bool inTurn, size_t& cache) {
    AjustaFormatos();
    if (inTurn) xlsx::setExportWriting(xlsx::ExportWriting::Sequential);
    db::Connection c;
    c.setDatabase(QString::fromLocal8Bit(database));
    db::Query q(c);
    q.setSql(QString("SELECT * FROM BENCH WHERE ID <= %1").arg(rows));
    // The export starts from an open data set, as the window's are.
    c.open();
    q.open();
    if (prefetch) {
        while (q.fetchMore(100000) > 0) {
        }
    }
    Timer t0;
    xlsx::exportDataSet(q, QString::fromLocal8Bit(path));
    Times t = t0.elapsed();
    cache = q.cacheBytes();
    return t;
}

int child(char** argv) {
    const QString kind = argv[2];
    const long rows = std::atol(argv[3]);
    size_t cache = 0;
    Times t = kind == "bare"    ? bareLoop(rows, argv[5])
              : kind == "fetch" ? bareFetchLoop(rows, argv[4], argv[5])
                                : ourExport(rows, argv[4], argv[5], kind == "cached", kind == "inturn", cache);
    std::printf("%.6f %.6f %zu\n", t.wall, t.cpu, cache);
    return 0;
}

// ---- the parent ---------------------------------------------------------------

struct Run {
    double seconds = 0;  // processor time
    double wall = 0;
    double peakMb = 0;
    double cacheMb = 0;
};

Run spawn(const char* self, const char* kind, long rows, const QString& database, const QString& out) {
    const QByteArray n = QByteArray::number(qlonglong(rows)), d = database.toLocal8Bit(),
                     o = out.toLocal8Bit();
    char* args[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(kind),
                    const_cast<char*>(n.constData()), const_cast<char*>(d.constData()),
                    const_cast<char*>(o.constData()), nullptr};
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    if (posix_spawn(&pid, self, &fa, nullptr, args, environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[128] = {};
    ssize_t got = 0, r;
    while ((r = read(fds[0], buf + got, sizeof buf - 1 - size_t(got))) > 0) got += r;
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "case %s %ld failed\n", kind, rows);
        std::exit(1);
    }
    Run run;
    size_t cache = 0;
    std::sscanf(buf, "%lf %lf %zu", &run.wall, &run.seconds, &cache);
    run.peakMb = double(ru.ru_maxrss) / 1024.0;
    run.cacheMb = double(cache) / (1024.0 * 1024.0);
    return run;
}

Run best(const char* self, const char* kind, long rows, const QString& database, const QString& out,
         int runs) {
    Run b;
    for (int i = 0; i < runs; ++i) {
        Run r = spawn(self, kind, rows, database, out);
        if (i == 0 || r.wall < b.wall) b = r;
    }
    return b;
}

QByteArray sheetXml(const QString& path) {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c", "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                   ".read('xl/worksheets/sheet1.xml'))",
             path});
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) return child(argv);
    QCoreApplication app(argc, argv);
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    test::TestDatabase db;
    QTemporaryDir out;
    std::printf("preparing 1,000,000 rows...\n");
    std::fflush(stdout);
    db.exec(QStringList{createTable, QString(fillTable).arg(1000000)});

    // The same cells both ways, or the comparison means nothing.
    const QString a = out.filePath("ours.xlsx"), b = out.filePath("bare.xlsx"),
                  f = out.filePath("fetch.xlsx");
    spawn(self, "ours", 1000, db.path(), a);
    spawn(self, "bare", 1000, db.path(), b);
    spawn(self, "fetch", 1000, db.path(), f);
    const QByteArray xa = sheetXml(a), xb = sheetXml(b), xf = sheetXml(f);
    std::printf("1,000-row sheets identical: %s (%lld bytes)\n",
                !xa.isEmpty() && xa == xb && xa == xf ? "yes" : "NO", qlonglong(xa.size()));

    std::printf("%-34s %10s %9s %9s %9s %13s\n", "case", "rows", "cpu s", "wall s", "peak MB",
                "row cache MB");
    struct Row { const char* label; const char* kind; long rows; Run run; };
    std::vector<Row> table;
    for (long rows : {250000L, 1000000L}) {
        const int runs = rows == 1000000 ? 2 : 1;
        // Interleaved so that a busy moment of the machine does not fall on one side only.
        Run bare = best(self, "bare", rows, db.path(), b, runs);
        Run ours = best(self, "ours", rows, db.path(), a, runs);
        Run cached = best(self, "cached", rows, db.path(), a, runs);
        Run fetch = best(self, "fetch", rows, db.path(), f, runs);
        Run inTurn = best(self, "inturn", rows, db.path(), a, runs);
        table.push_back({"bare libxlsxwriter loop", "bare", rows, bare});
        table.push_back({"ours, reading and writing in turn", "inturn", rows, inTurn});
        table.push_back({"bare fbclient + libxlsxwriter loop", "fetch", rows, fetch});
        table.push_back({"ours (rows read from database)", "ours", rows, ours});
        table.push_back({"ours (rows already read)", "cached", rows, cached});
    }
    for (const Row& r : table)
        std::printf("%-34s %10ld %9.2f %9.2f %9.1f %13.1f\n", r.label, r.rows, r.run.seconds, r.run.wall,
                    r.run.peakMb, r.run.cacheMb);

    auto at = [&](const char* kind, long rows) {
        for (const Row& r : table)
            if (r.rows == rows && std::strcmp(r.kind, kind) == 0) return r.run;
        return Run{};
    };
    const Run bare = at("bare", 1000000), ours = at("ours", 1000000), cached = at("cached", 1000000),
              fetch = at("fetch", 1000000), inTurn = at("inturn", 1000000);
    std::printf("\nexport of 1,000,000 rows vs bare loop (cpu):    %.2fx\n", ours.seconds / bare.seconds);
    std::printf("same, elapsed time:                            %.2fx\n", ours.wall / bare.wall);
    std::printf("in turn, elapsed time:                         %.2fx (cpu %.2fx)\n", inTurn.wall / bare.wall,
                inTurn.seconds / bare.seconds);
    std::printf("rows already read (writer alone, cpu):         %.2fx\n", cached.seconds / bare.seconds);
    std::printf("export vs bare fbclient + libxlsxwriter (cpu): %.2fx\n", ours.seconds / fetch.seconds);
    std::printf("bare fbclient + libxlsxwriter vs bare loop:    %.2fx (the engine reading the rows)\n",
                fetch.seconds / bare.seconds);
    std::printf("goal export 1000000x8: %.2f (target <= 1.05) %s\n", ours.wall / bare.wall,
                ours.wall / bare.wall <= 1.05 ? "ok" : "OVER");
    // Memory that grows with the rows, apart from the data set's own cache.
    auto growth = [&](const char* kind, bool lessCache) {
        const Run small = at(kind, 250000), big = at(kind, 1000000);
        return (big.peakMb - (lessCache ? big.cacheMb : 0)) - (small.peakMb - (lessCache ? small.cacheMb : 0));
    };
    std::printf("peak growth 250,000 -> 1,000,000 rows: bare %.1f MB; ours %.1f MB, of which the data "
                "set's row cache %.1f MB; ours less its cache %.1f MB\n",
                growth("bare", false), growth("ours", false),
                at("ours", 1000000).cacheMb - at("ours", 250000).cacheMb, growth("ours", true));
    return 0;
}
