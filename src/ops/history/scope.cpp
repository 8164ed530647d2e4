/*
 * Decides when an operation must stop and ask the operator before running without history, and
 * words the question for a disk that lacks room.
 */
#include "ops/history/scope.h"

#include "ops/progress.h"

#include <QLocale>
#include <algorithm>

namespace quarvo::ops {

namespace {

// The locale is fixed so that sizes match the Portuguese messages whatever the system uses. Units
// step by 1024: 1536 bytes reads as 1,5 of the next unit.
QString sizeText(int64_t bytes) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

}  // namespace

void HistoryScope::requireHistoryOrConsent() const {
    // With no store and no reason given, as when not connected, there is nothing to ask and the
    // operation goes on unrecorded.
    if (store || withoutHistory || unavailable.isEmpty()) return;
    throw NeedsConsent(QStringLiteral("O histórico de alterações não pôde ser aberto (%1).\nNada foi alterado.\n\n"
                                      "Executar a operação sem histórico? Ela não poderá ser desfeita.")
                           .arg(unavailable));
}

QString noRoomQuestion(const history::NoRoom& e, const history::Store& store) {
    // Bytes already recorded mean the operation was under way, so the text says it was undone.
    if (e.recordBytes > 0)
        return QStringLiteral("O histórico desta operação já ocupava %1 (%2 registros) e o disco ficaria com menos que "
                              "os %3 que devem ficar livres (%4).\nA operação foi desfeita: nada foi alterado.\n\n"
                              "Executar a operação sem histórico? Ela não poderá ser desfeita.")
            .arg(sizeText(e.recordBytes), countText(e.recordRows), sizeText(store.settings().keepFreeBytes),
                 store.folder());
    // With 100 MB available and 150 MB needed the difference is negative, so it is shown as zero.
    return QStringLiteral("O histórico desta operação não cabe no disco: restariam %1 livres, abaixo dos %2 "
                          "que devem ficar livres (%3).\nNada foi alterado.\n\nExecutar a operação sem histórico? "
                          "Ela não poderá ser desfeita.")
        .arg(sizeText(std::max<int64_t>(e.available - e.needed, 0)), sizeText(store.settings().keepFreeBytes),
             store.folder());
}

}  // namespace quarvo::ops
