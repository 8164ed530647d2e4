#include "ops/copy.h"

#include "db/table.h"
#include "ops/history/rowrecording.h"
#include "ops/walks.h"

namespace quarvo::ops {

namespace {

int64_t copyRows(db::Table& t, const QString& source, ValueKind from, const QString& target, ValueKind to,
                 Progress& progress) {
    int64_t done = 0, committed = 0;
    t.first();
    progress.begin(rowsUnit, t.allFetched() ? t.fetchedCount() : -1);
    while (!t.eof()) {
        if (progress.stopRequested(done))
            throw Cancelled(QStringLiteral("A cópia foi interrompida após %1 registros. Os %2 registros gravados e "
                                           "confirmados (commit) permanecem no banco.")
                                .arg(countText(done), countText(committed)));
        const std::optional<QString> transfer = readTransfer(from, t.fieldByName(source));
        t.edit();
        writeTransfer(to, t.fieldByName(target), transfer);
        t.post();
        if (commitWork(t.connection(), progress)) ++committed;
        ++done;
        t.next();
    }
    return committed;
}

}  // namespace

// Every row is committed on its own, so the rows are recorded as their
// commits succeed, all in one entry: a row whose commit is refused is
// dropped from it, and the entry ends applied with exactly the rows that
// are in the database.
int64_t copyColumn(db::Table& t, const QString& source, ValueKind from, const QString& target, ValueKind to,
                   Progress& progress, HistoryScope history) {
    if (!history.active() || !t.active()) {
        RowJournalScope none(t, nullptr);
        return copyRows(t, source, from, target, to, progress);
    }
    RowsEntry rec(*history.store, QStringLiteral("Cruzar Campo"), t.storedName(),
                      t.filtered() ? t.filter().trimmed() : QString());
    try {
        rec.begin();
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *history.store));
    }
    for (const QString& n : rowByRowNotes(t.connection(), t.storedName(), false)) rec.note(n);
    rec.holdUntilCommit(t.connection());
    RowJournalScope scope(t, &rec);
    auto settle = [&] {
        try {
            rec.finishCommitted();
        } catch (const history::NoRoom&) {
            rec.abandon();
        }
    };
    try {
        const int64_t committed = copyRows(t, source, from, target, to, progress);
        settle();
        return committed;
    } catch (const history::NoRoom& e) {
        // Before the next row was written: the rows committed are recorded.
        t.cancel();
        settle();
        throw NeedsConsent(QStringLiteral("O disco do histórico encheu durante a cópia; os registros já confirmados "
                                          "estão no histórico.\n\n") +
                           noRoomQuestion(e, *history.store));
    } catch (...) {
        settle();
        throw;
    }
}

}  // namespace quarvo::ops
