#pragma once
// What one operation needs to keep its history, and the question put when
// it cannot be kept.

#include "common/error.h"
#include "history/history.h"

#include <QString>

namespace quarvo::ops {

// The history an operation records into, as the keeper hands it over.
struct HistoryScope {
    history::Store* store = nullptr;  // none: nothing is recorded
    bool withoutHistory = false;      // the operator accepted to run this one without
    QString unavailable = {};         // why the connected database's history could not be opened
    bool active() const { return store && !withoutHistory; }
    // Throws NeedsConsent when a history was wanted and cannot be kept.
    void requireHistoryOrConsent() const;
};

// The operation stopped before it changed anything: it can run only without
// history. The message is the question put to the operator.
class NeedsConsent : public quarvo::Error {
public:
    using quarvo::Error::Error;
};
inline const QString noHistoryCaption = QStringLiteral("Histórico");
// The question put when the disk has no room for the history.
QString noRoomQuestion(const history::NoRoom& e, const history::Store& store);

}  // namespace quarvo::ops
