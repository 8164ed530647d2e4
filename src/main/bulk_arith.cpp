// The "+  -  * / " tab: one UPDATE that applies an operator and a constant to
// a column, on every row of the named table or on the filtered ones.

#include "main/bulk.h"
#include "main/longwork.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

// The "Tipo" radios play no part.
void TfrmQuarvo::SpeedButton5Click() {
    std::optional<ops::Arithmetic> op;
    if (opMais->isChecked()) op = ops::Arithmetic::Add;
    if (OpMenos->isChecked()) op = ops::Arithmetic::Subtract;
    if (OpVez->isChecked()) op = ops::Arithmetic::Multiply;
    if (OpDiv->isChecked()) op = ops::Arithmetic::Divide;
    ops::StatementTarget target = bulk::statementTarget(*this);
    target.operation = QStringLiteral("+  -  * / ");
    const QString table = tableNameInBox();
    const QString column = Edit1->text();
    const QString constant = Edit2->text();
    runRecordedWork(*this, SpeedButton5->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        target.history = j;
        ops::applyArithmetic(target, table, column, op, constant, p);
    });
}

}  // namespace quarvo
