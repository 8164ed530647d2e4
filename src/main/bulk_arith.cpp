// The "+  -  * / " tab: one UPDATE that applies an operator and a constant to
// a column, on every row of the named table or on the filtered ones.

#include "common/error.h"
#include "common/formats.h"
#include "main/bulk.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

namespace {

// "--" opens a comment in SQL: "PRECO= PRECO--2" would set the column to
// itself and report success. A negative constant after "-" is set off by one
// blank, so the line still reads as typed and the server subtracts it.
QString minusBefore(const QString& constant) {
    return constant.startsWith(u'-') ? QStringLiteral("- ") : QStringLiteral("-");
}

}  // namespace

// The constant goes into the statement as typed, so it must first read as a
// number: digits, a sign, "." and an exponent, nothing that could change
// what the statement does. The "Tipo" radios play no part.
void TfrmQuarvo::SpeedButton5Click() {
    const QString constant = Edit2->text();
    if (!textToFloat(constant)) throw Error(notAFloatMessage(constant));
    const QString table = bulk::typedName(tableNameInBox());
    const QString column = bulk::typedName(Edit1->text());

    sql.clearSql();
    sql.addLine(QStringLiteral("Update ") + table + QStringLiteral(" Set"));
    const QString assign = column + QStringLiteral("= ") + column;
    if (opMais->isChecked()) sql.addLine(assign + u'+' + constant);
    if (OpMenos->isChecked()) sql.addLine(assign + minusBefore(constant) + constant);
    if (OpVez->isChecked()) sql.addLine(assign + u'*' + constant);
    if (OpDiv->isChecked()) sql.addLine(assign + u'/' + constant);
    bulk::addFilterCondition(*this);
    bulk::runStatement(*this);
    bulk::commitAndReopen(*this);
}

}  // namespace quarvo
