#include "ops/walks.h"

#include "common/formats.h"
#include "common/routines.h"
#include "db/dataset.h"
#include "db/postbatch.h"
#include "db/table.h"
#include "ops/history/rowrecording.h"

#include <algorithm>

namespace quarvo::ops {

namespace {

const QString savepointName = QStringLiteral("QUARVO_WALK");

int32_t integerIn(const QString& text) {
    const auto value = textToInt(text);
    if (!value) throw Error(notAnIntegerMessage(text));
    return *value;
}

// Cutting a value to the width would store a different number.
QString zeroPadded(int32_t value, int32_t width) {
    return fitsWidth(value, width) ? PreencheZeros(value, width) : QString::number(value);
}

int64_t knownTotal(db::DataSet& ds) { return ds.allFetched() ? ds.fetchedCount() : -1; }

// A walk over the table from its first row to its last.
template <class Row>
void walkUnderSavepoint(db::Table& t, Progress& progress, Row&& row) {
    t.first();
    rowsUnderSavepoint(t, progress, knownTotal(t), [&t] { return !t.eof(); }, [&] {
        row();
        t.next();
    });
}

[[noreturn]] void stoppedReading(int64_t done) {
    throw Cancelled(QStringLiteral("A operação foi interrompida após %1 registros; o total não foi alterado.")
                        .arg(countText(done)));
}

}  // namespace

// Writes each row and leaves the commit to its caller. A stop between two
// rows rolls back to a savepoint taken before the first row and reads the
// table again, so the transaction and the grid hold what they held before. A
// failure keeps the rows already posted, as a walk always has. Through a
// server the rows go several to a round trip; the last ones are sent before
// the run ends, also when it fails, and rows still waiting at a stop are
// dropped.
void rowsUnderSavepoint(db::Table& t, Progress& progress, int64_t total, const std::function<bool()>& more,
                        const std::function<void()>& row) {
    db::Connection& c = t.connection();
    progress.begin(rowsUnit, total);
    c.setSavepoint(savepointName);
    int64_t done = 0;
    bool stopped = false;
    try {
        db::PostBatch batch(t);
        try {
            while (more()) {
                if (progress.stopRequested(done)) {
                    stopped = true;
                    break;
                }
                row();
                ++done;
            }
        } catch (...) {
            // A row refused before its post sent anything (a value the
            // program refuses, say): the rows queued before it are sent, so
            // that the same rows stay posted as one at a time. The server
            // refusing one of those is then the failure reported.
            batch.flush();
            throw;
        }
        if (!stopped) batch.flush();
    } catch (...) {
        try {
            c.releaseSavepoint(savepointName);
        } catch (...) {
            // The run's own failure is the one to report.
        }
        throw;
    }
    if (!stopped) {
        c.releaseSavepoint(savepointName);
        return;
    }
    // The server undoes the rows one by one, which takes about as long as
    // changing them did.
    progress.undoing(QStringLiteral("A operação foi interrompida após %1 registros. As alterações que ela fez estão "
                                    "sendo desfeitas, para que a transação fique como estava antes dela; o programa "
                                    "espera o fim disso antes de continuar.")
                         .arg(countText(done)));
    t.cancel();
    c.rollbackToSavepoint(savepointName);
    t.close();
    t.open();
    throw Cancelled(QStringLiteral("A operação foi interrompida após %1 registros. As alterações que ela fez foram "
                                   "desfeitas: a transação está como estava antes dela.")
                        .arg(countText(done)));
}

void renumber(db::Table& t, const QString& column, const QString& first, Progress& progress, HistoryScope history) {
    const int64_t start = integerIn(first);
    recordingRows(t, history, QStringLiteral("Grava Campo"), [&] {
        int64_t number = start;
        walkUnderSavepoint(t, progress, [&] {
            t.edit();
            t.fieldByName(column).setAsLargeInt(number);
            t.post();
            ++number;
        });
    });
}

void padWithZeros(db::Table& t, const QString& column, const QString& widthText, Progress& progress,
                  HistoryScope history) {
    const int32_t width = integerIn(widthText);
    if (width < 1)
        throw Error(QStringLiteral("Largura inválida em \"Nros de (0)\": %1 (informe um número inteiro maior que zero)")
                        .arg(widthText));
    recordingRows(t, history, QStringLiteral("Str Zeros"), [&] {
        walkUnderSavepoint(t, progress, [&] {
            const int32_t value = integerIn(QLatin1Char('0') + t.fieldByName(column).asString());
            t.edit();
            t.fieldByName(column).setAsString(zeroPadded(value, width));
            t.post();
        });
    });
}

QString sumColumn(db::DataSet& ds, const QString& column, SumKind kind, Progress& progress) {
    int64_t integerTotal = 0;  // 64 bits: a column of 32-bit values cannot overflow it
    double numberTotal = 0;
    int64_t done = 0;
    ds.first();
    progress.begin(rowsUnit, knownTotal(ds));
    while (!ds.eof()) {
        if (progress.stopRequested(done)) stoppedReading(done);
        if (kind == SumKind::Integer) integerTotal += ds.fieldByName(column).asInteger();
        if (kind == SumKind::Real) numberTotal += double(ds.fieldByName(column).asCurrency()) / 10000.0;
        if (kind == SumKind::Float) numberTotal += ds.fieldByName(column).asFloat();
        ++done;
        ds.next();
    }
    return kind == SumKind::Integer ? QString::number(integerTotal) : numberText(numberTotal);
}

int64_t countRows(db::DataSet& ds, Progress& progress) {
    int64_t count = 0;
    ds.first();
    progress.begin(rowsUnit, knownTotal(ds));
    while (!ds.eof()) {
        if (progress.stopRequested(count)) stoppedReading(count);
        ++count;
        ds.next();
    }
    return count;
}

void readAllRows(db::DataSet& ds, Progress& progress) { readRows(ds, INT64_MAX, progress); }

void readRows(db::DataSet& ds, int64_t count, Progress& progress) {
    progress.begin(rowsUnit, -1);
    constexpr int64_t batch = 1024;
    while (!ds.allFetched() && ds.fetchedCount() < count) {
        const int64_t wanted = std::min(batch, count - ds.fetchedCount());
        if (progress.stopRequested(ds.fetchedCount()))
            throw Cancelled(QStringLiteral("A leitura foi interrompida após %1 registros; a grade vai até o último "
                                           "deles, e os demais não foram lidos.")
                                .arg(countText(ds.fetchedCount())));
        if (ds.fetchMore(wanted) < wanted) break;
    }
}

}  // namespace quarvo::ops
