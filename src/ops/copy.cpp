#include "ops/copy.h"

#include "db/dataset.h"
#include "ops/walks.h"

namespace quarvo::ops {

int64_t copyColumn(db::Table& t, const QString& source, ValueKind from, const QString& target, ValueKind to,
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

}  // namespace quarvo::ops
