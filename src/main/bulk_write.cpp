// The "Grava Campo" tab: setting a column to one value through an UPDATE,
// renumbering it, summing it, counting rows and rewriting it as zero-padded
// digits. The walks visit the rows the browsed table shows, in its order.

#include "common/formats.h"
#include "main/bulk.h"
#include "main/longwork.h"
#include "main/uFrmQuarvo.h"
#include "ops/walks.h"

namespace quarvo {

void TfrmQuarvo::btnProcessarClick() {
    const QString column = edtCampo->text();
    const QString value = edtValor->text();
    if (chkRepress->isChecked()) {
        runRecordedWork(*this, btnProcessar->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
            ops::renumber(Table, column, value, p, j);
            ops::commitWork(dtbSuporte, p);
        });
        return;
    }
    ops::StatementTarget target = bulk::statementTarget(*this);
    target.operation = QStringLiteral("Grava Campo");
    const QString table = tableNameInBox();
    runRecordedWork(*this, btnProcessar->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        target.history = j;
        ops::setColumnValue(target, table, column, value, p);
    });
}

void TfrmQuarvo::SpeedButton2Click() {
    const ops::SumKind kind = rbInteger->isChecked() ? ops::SumKind::Integer
                              : rbReal->isChecked()  ? ops::SumKind::Real
                              : rbFloat->isChecked() ? ops::SumKind::Float
                                                     : ops::SumKind::None;
    const QString column = edtCampo->text();
    QString total;
    if (runLongWork(*this, SpeedButton2->text(), [&](ops::Progress& p) { total = ops::sumColumn(Table, column, kind, p); }))
        edtSoma->setText(total);
}

// The two times tell how long one walk over the shown rows takes.
void TfrmQuarvo::SpeedButton3Click() {
    Label11->setText(timeText(now()));
    int64_t count = 0;
    if (!runLongWork(*this, SpeedButton3->text(), [&](ops::Progress& p) { count = ops::countRows(Table, p); }))
        return;
    Label12->setText(timeText(now()));
    edtSoma->setText(QString::number(count));
}

void TfrmQuarvo::Button5Click() {
    const QString column = edtCampo->text();
    const QString width = edtZeros->text();
    runRecordedWork(*this, Button5->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        ops::padWithZeros(Table, column, width, p, j);
        ops::commitWork(dtbSuporte, p);
    });
}

}  // namespace quarvo
