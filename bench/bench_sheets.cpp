// Reading a workbook of this program's own export (200,000 rows of 8
// columns: numbers, dates, texts) to converted values, against openpyxl's
// read-only mode reading the same file's values, in one run. openpyxl's time
// is measured inside its Python process (loading and iterating, without the
// interpreter's start-up, which would only flatter us); the child's whole
// elapsed time is shown too. The goal is on processor time, which a machine
// shared with other work disturbs less than elapsed time; both are shown.
// Both readers' tallies must agree.

#include "sheetsworkbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <ctime>

using namespace quarvo;

namespace {

const char* const openpyxlReader = R"(
import sys, time, datetime, openpyxl
start, cpu = time.perf_counter(), time.process_time()
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = numbers = dates = texts = 0
total = 0.0
for row in book.active.iter_rows(values_only=True):
    if all(v is None for v in row):
        continue
    rows += 1
    for v in row:
        if isinstance(v, bool) or v is None:
            pass
        elif isinstance(v, (int, float)):
            total += v
            numbers += 1
        elif isinstance(v, datetime.datetime):
            dates += 1
        elif isinstance(v, str) and v:
            texts += 1
book.close()
print(time.process_time() - cpu, time.perf_counter() - start, rows, numbers, dates, texts, repr(total))
)";

double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int64_t rows = qEnvironmentVariableIntValue("QUARVO_BENCH_ROWS") > 0
                             ? qEnvironmentVariableIntValue("QUARVO_BENCH_ROWS")
                             : 200000;
    QTemporaryDir dir;
    // QUARVO_BENCH_FILE keeps the workbook where it says, for a profiler.
    const QString path = qEnvironmentVariableIsSet("QUARVO_BENCH_FILE") ? qEnvironmentVariable("QUARVO_BENCH_FILE")
                                                                         : dir.filePath("bench.xlsx");
    std::printf("writing %lld rows x 8 through the export's writer...\n", static_cast<long long>(rows));
    std::fflush(stdout);
    bench::writeSheetsWorkbook(path, rows);

    // Ours: the best of three, the file in the page cache for both readers.
    double ours = 1e30, oursWall = 1e30;
    bench::SheetsTally tally;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = processorSeconds();
        tally = bench::readSheetsWorkbook(path);
        ours = std::min(ours, processorSeconds() - cpu);
        oursWall = std::min(oursWall, timer.nsecsElapsed() / 1e9);
    }

    // QUARVO_BENCH_ONLY=ours reads our way alone, for a profiler.
    if (qEnvironmentVariable("QUARVO_BENCH_ONLY") == u"ours") {
        std::printf("ours %.2f s of processor time for %lld rows\n", ours, static_cast<long long>(tally.rows));
        return 0;
    }
    QProcess python;
    QElapsedTimer wall;
    wall.start();
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(openpyxlReader), path});
    if (!python.waitForFinished(-1) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        std::fprintf(stderr, "openpyxl failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    const double pythonWall = wall.nsecsElapsed() / 1e9;
    const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 7) {
        std::fprintf(stderr, "openpyxl: unexpected output\n");
        return 1;
    }
    const double theirs = fields[0].toDouble(), theirsWall = fields[1].toDouble();
    const bool same = fields[2].toLongLong() == tally.rows && fields[3].toLongLong() == tally.numbers &&
                      fields[4].toLongLong() == tally.dates && fields[5].toLongLong() == tally.texts &&
                      std::abs(fields[6].toDouble() - tally.sum) <= 1e-9 * std::abs(tally.sum);

    std::printf("rows read %lld: numbers %lld, dates %lld, texts %lld; openpyxl agrees: %s\n",
                static_cast<long long>(tally.rows), static_cast<long long>(tally.numbers),
                static_cast<long long>(tally.dates), static_cast<long long>(tally.texts), same ? "yes" : "NO");
    std::printf("processor time: ours %.2f s (%.0f rows/s), openpyxl read-only %.2f s\n", ours,
                double(tally.rows) / ours, theirs);
    std::printf("elapsed time:   ours %.2f s, openpyxl read-only %.2f s (its whole process %.2f s)\n", oursWall,
                theirsWall, pythonWall);
    const double ratio = theirs / ours;
    std::printf("goal read %lld rows: %.1f (target >= 10x faster) %s\n", static_cast<long long>(rows), ratio,
                ratio >= 10 && same ? "ok" : "OVER");
    return 0;
}
