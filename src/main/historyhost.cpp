// The main window's side of the history: the button that opens the history
// window, and what the window asks of its host.

#include "main/historyhost.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "main/historico.h"
#include "main/longwork.h"
#include "main/uFrmQuarvo.h"
#include "ops/statements.h"

namespace quarvo {

// Answers the history window's requests with the main window's own store, connection, long work
// and commit button, and opens that window on demand.
history::Store* TfrmQuarvo::openedHistoryStore() { return historyKeeper.openedStore(); }

db::Connection& TfrmQuarvo::historyConnection() { return dtbSuporte; }

bool TfrmQuarvo::runHistoryWork(const QString& title, const std::function<void(ops::Progress&)>& work) {
    return runLongWork(*this, title, work);
}

void TfrmQuarvo::showRestoredRows() {
    try {
        ops::reopenBrowsedTable(Table);
    } catch (const Error& failure) {
        // Adds the table's name to the reason; btnDesfazerClick() holds this error back until the
        // commit question has been answered.
        throw Error(QStringLiteral("A tabela %1 não pôde ser reaberta para mostrar as linhas restauradas.\n\n%2")
                        .arg(Table.tableName(), failure.message()));
    }
}

void TfrmQuarvo::commitAsButton() { SpeedButton9Click(); }

void TfrmQuarvo::connectHistoryHandlers() {
    app::connectGuarded(btnHistorico, &QAbstractButton::clicked, this, &TfrmQuarvo::btnHistoricoClick);
}

void TfrmQuarvo::btnHistoricoClick() {
    if (!openedHistoryStore()) {
        app::showMessage(QStringLiteral("Sem conexão: conecte-se a um banco para ver o seu histórico."));
        return;
    }
    // Created at the first click as a child of the main window, then used again. The refresh comes
    // before show(), because a hidden history window does not follow the handlers.
    if (!frmHistorico) frmHistorico = new TfrmHistorico(*this, this);
    frmHistorico->refresh();
    frmHistorico->show();
    frmHistorico->raise();
    frmHistorico->activateWindow();
}

}  // namespace quarvo
