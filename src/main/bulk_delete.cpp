// Deleting the filtered rows, emptying the browsed table, and emptying the
// tables chosen in the table-selection dialog.

#include "app/dialogs.h"
#include "dialogs/ufrmEmpty.h"
#include "main/bulk.h"
#include "main/longwork.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

void TfrmQuarvo::SpeedButton1Click() {
    if (!confirmTwice(QStringLiteral("Deseja Eliminar estes Registros ? ? ?"))) return;
    ops::StatementTarget target = bulk::statementTarget(*this);
    target.operation = QStringLiteral("Eliminar Registros Filtrados");
    runRecordedWork(*this, SpeedButton1->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        target.history = j;
        ops::deleteRows(target, p);
    });
}

// Every row, whether or not the browsed table is filtered.
void TfrmQuarvo::SpeedButton7Click() {
    if (!confirmTwice(QStringLiteral("Deseja Executar Empty na Tabela ? ? ?"))) return;
    ops::StatementTarget target = bulk::statementTarget(*this);
    target.filter.reset();
    target.operation = QStringLiteral("Empty na Tabela");
    runRecordedWork(*this, SpeedButton7->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        target.history = j;
        ops::deleteRows(target, p);
    });
}

// Label13 shows the table being emptied while the run goes on.
void TfrmQuarvo::SpeedButton8Click() {
    // The database's own tables (users, other sessions...) are never offered.
    const QStringList names = dtbSuporte.tableNames(db::Connection::Relations::UserOnly);
    Form1->itemLista->clear();
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, Form1->itemLista);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    const QString caption = Label13->text();
    if (Form1->exec() != QDialog::Accepted) return;

    QStringList checked;
    for (int i = 0; i < Form1->itemLista->count(); ++i) {
        const QListWidgetItem* item = Form1->itemLista->item(i);
        if (item->checkState() == Qt::Checked) checked << item->text();
    }
    QLabel* label = Label13;
    const bool finished = runRecordedWork(*this, SpeedButton8->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        ops::emptyTables(sql, Table, checked, [label](const QString& name) {
            showOnWindow(label, [label, name] {
                label->setText(name + QString(36, QLatin1Char(' ')));
                label->repaint();
            });
        }, p, j, QStringLiteral("Empty todas tabelas"));
    });
    Label13->setText(caption);
    Label13->repaint();
    if (finished) app::warningOkCancel(QStringLiteral("Processo Concluido..."));
}

}  // namespace quarvo
