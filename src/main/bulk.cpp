// The pieces that the bulk operations share, and their buttons' connections.

#include "main/bulk.h"

#include "app/application.h"
#include "common/error.h"
#include "db/sqltext.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

// The click handlers have no try block of their own, so an exception leaving one is left to the
// connectGuarded wrapper.
void TfrmQuarvo::connectBulkHandlers() {
    using app::connectGuarded;
    connectGuarded(SpeedButton1, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton1Click);
    connectGuarded(SpeedButton7, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton7Click);
    connectGuarded(SpeedButton8, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton8Click);
    connectGuarded(btnProcessar, &QToolButton::clicked, this, &TfrmQuarvo::btnProcessarClick);
    connectGuarded(SpeedButton2, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton2Click);
    connectGuarded(SpeedButton3, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton3Click);
    connectGuarded(Button5, &QPushButton::clicked, this, &TfrmQuarvo::Button5Click);
    connectGuarded(SpeedButton4, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton4Click);
    connectGuarded(SpeedButton5, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton5Click);
}

namespace bulk {

QString typedName(const QString& text) { return db::checkIdentifier(text); }

void addFilterCondition(TfrmQuarvo& w) {
    // The flag decides, not the box: filter text typed while the table is unfiltered adds no
    // condition.
    if (!w.Table.filtered()) return;
    w.sql.addLine(QStringLiteral("WHERE"));
    w.sql.addLine(QLatin1Char('(') + w.edtFiltro->text() + QLatin1Char(')'));
}

void runStatement(TfrmQuarvo& w) {
    w.sql.prepare();
    w.sql.execSql();
}

void reopenBrowsedTable(TfrmQuarvo& w) {
    if (w.Table.tableName().isEmpty()) return;
    // An open that fails leaves the table closed, and its error goes to the caller.
    w.Table.close();
    w.Table.open();
}

void commitAndReopen(TfrmQuarvo& w) {
    // False means the helper has already rolled back and told the operator; the table is still
    // reopened. A rollback that fails throws from here, outside the try, so nothing is reopened.
    const bool committed = w.dtmSuporteCommit(&w.Table);
    try {
        reopenBrowsedTable(w);
    } catch (const Error& e) {
        // Nothing was committed, so the failure passes unchanged rather than claiming a saved
        // change.
        if (!committed) throw;
        throw Error(committedButNotReopened(w.Table.tableName(), e.message()));
    }
}

QString committedButNotReopened(const QString& table, const QString& failure) {
    // One arg call fills both places, so a "%2" inside the table name stays as text.
    return QStringLiteral("A alteração foi gravada (commit), mas a tabela %1 não pôde ser reaberta para mostrar o "
                          "resultado. Não repita a operação.\n\n%2")
        .arg(table, failure);
}

}  // namespace bulk
}  // namespace quarvo
