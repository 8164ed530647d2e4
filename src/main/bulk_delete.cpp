// Deleting the filtered rows, emptying the browsed table, and emptying the
// tables chosen in the table-selection dialog.

#include "app/dialogs.h"
#include "db/sqltext.h"
#include "dialogs/ufrmEmpty.h"
#include "main/bulk.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

namespace {

const QString deleteFrom = QStringLiteral("delete from ");

// The loop does not return to the event loop, so the label is repainted at
// once to show where the run is.
void showProgress(QLabel* label, const QString& text) {
    label->setText(text);
    label->repaint();
}

}  // namespace

void TfrmQuarvo::SpeedButton1Click() {
    if (!confirmTwice(QStringLiteral("Deseja Eliminar estes Registros ? ? ?"))) return;
    const QString table = bulk::typedName(Table.tableName());
    sql.clearSql();
    sql.addLine(deleteFrom + table);
    bulk::addFilterCondition(*this);
    bulk::runStatement(*this);
    bulk::commitAndReopen(*this);
}

// Every row, whether or not the browsed table is filtered.
void TfrmQuarvo::SpeedButton7Click() {
    if (!confirmTwice(QStringLiteral("Deseja Executar Empty na Tabela ? ? ?"))) return;
    const QString table = bulk::typedName(Table.tableName());
    sql.clearSql();
    sql.addLine(deleteFrom + table);
    bulk::runStatement(*this);
    bulk::commitAndReopen(*this);
}

// Each checked table is emptied and committed before the next one starts, so
// a refused table stops the run with the earlier ones already emptied.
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

    Table.close();
    for (int i = 0; i < Form1->itemLista->count(); ++i) {
        const QListWidgetItem* item = Form1->itemLista->item(i);
        if (item->checkState() != Qt::Checked) continue;
        showProgress(Label13, item->text() + QString(36, QLatin1Char(' ')));
        sql.clearSql();
        sql.addLine(deleteFrom + db::listedIdentifier(item->text()));
        bulk::runStatement(*this);
        bulk::commitAndReopen(*this);
    }
    showProgress(Label13, caption);
    app::warningOkCancel(QStringLiteral("Processo Concluido..."));
}

}  // namespace quarvo
