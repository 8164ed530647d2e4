// The "Grava Campo" tab: setting a column to one value through an UPDATE,
// renumbering it, summing it, counting rows and rewriting it as zero-padded
// digits. The walks visit the rows the browsed table shows, in its order.

#include "common/error.h"
#include "common/formats.h"
#include "common/routines.h"
#include "db/sqltext.h"
#include "main/bulk.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

namespace {

int32_t integerIn(const QString& text) {
    const auto value = textToInt(text);
    if (!value) throw Error(notAnIntegerMessage(text));
    return *value;
}

// A value with more digits than the width keeps all of them, unpadded:
// cutting it to the width would store a different number.
QString zeroPadded(int32_t value, int32_t width) {
    return fitsWidth(value, width) ? PreencheZeros(value, width) : QString::number(value);
}

void setValue(TfrmQuarvo& w) {
    const QString table = bulk::typedName(w.tableNameInBox());
    const QString column = bulk::typedName(w.edtCampo->text());
    w.sql.clearSql();
    w.sql.addLine(QStringLiteral("Update ") + table + QStringLiteral(" Set"));
    // Whatever the value kind, the value is a string literal that the
    // database converts to the column's type; its quotes are doubled, so it
    // cannot end the literal. A column in charset NONE gets the legacy bytes.
    w.sql.addLine(column + QStringLiteral("= ")
                  + w.dtbSuporte.textLiteral(db::identifierToName(table), db::identifierToName(column),
                                             w.edtValor->text()));
    bulk::addFilterCondition(w);
    bulk::runStatement(w);
    bulk::commitAndReopen(w);
}

// Consecutive numbers in the order the grid shows the rows. The count goes on
// in 64 bits, so passing the largest integer is refused by the column rather
// than wrapping round to negative numbers.
void renumber(TfrmQuarvo& w) {
    int64_t number = integerIn(w.edtValor->text());
    db::Table& t = w.Table;
    t.first();
    while (!t.eof()) {
        t.edit();
        t.fieldByName(w.edtCampo->text()).setAsLargeInt(number);
        t.post();
        ++number;
        t.next();
    }
    w.dtmSuporteCommit(&t);
}

}  // namespace

void TfrmQuarvo::btnProcessarClick() {
    if (chkRepress->isChecked())
        renumber(*this);
    else
        setValue(*this);
}

// Only "Integer", "Real" and "Float" add anything; with another kind the walk
// still passes over every row and the total stays 0.
void TfrmQuarvo::SpeedButton2Click() {
    int64_t integerTotal = 0;  // 64 bits: a column of 32-bit values cannot overflow it
    double numberTotal = 0;
    Table.first();
    while (!Table.eof()) {
        if (rbInteger->isChecked()) integerTotal += Table.fieldByName(edtCampo->text()).asInteger();
        if (rbReal->isChecked()) numberTotal += double(Table.fieldByName(edtCampo->text()).asCurrency()) / 10000.0;
        if (rbFloat->isChecked()) numberTotal += Table.fieldByName(edtCampo->text()).asFloat();
        Table.next();
    }
    edtSoma->setText(rbInteger->isChecked() ? QString::number(integerTotal) : numberText(numberTotal));
}

// The two times tell how long one walk over the shown rows takes.
void TfrmQuarvo::SpeedButton3Click() {
    Label11->setText(timeText(now()));
    int64_t count = 0;
    Table.first();
    while (!Table.eof()) {
        ++count;
        Table.next();
    }
    Label12->setText(timeText(now()));
    edtSoma->setText(QString::number(count));
}

// The width is checked before any row is touched. Each value is read as an
// integer with "0" put in front, so an empty value counts as 0 and a sign or
// any other character stops the run before that row is edited.
void TfrmQuarvo::Button5Click() {
    const int32_t width = integerIn(edtZeros->text());
    if (width < 1)
        throw Error(QStringLiteral("Largura inválida em \"Nros de (0)\": %1 (informe um número inteiro maior que zero)")
                        .arg(edtZeros->text()));
    Table.first();
    while (!Table.eof()) {
        const int32_t value = integerIn(QLatin1Char('0') + Table.fieldByName(edtCampo->text()).asString());
        Table.edit();
        Table.fieldByName(edtCampo->text()).setAsString(zeroPadded(value, width));
        Table.post();
        Table.next();
    }
    dtmSuporteCommit(&Table);
}

}  // namespace quarvo
