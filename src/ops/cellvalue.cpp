#include "ops/cellvalue.h"

#include "common/error.h"
#include "common/formats.h"
#include "db/field.h"
#include "db/table.h"

namespace quarvo::ops {

namespace {

// A NUMERIC text with more decimals than the column keeps would be rounded
// on the way in: the operator is told instead.
bool moreDecimalsThan(const QString& text, int decimals) {
    const QString t = text.trimmed();
    if (t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        const auto exact = textToScaled(t, decimals + 9);
        const auto kept = textToScaled(t, decimals);
        if (!exact || !kept) return false;  // the conversion reports it
        int64_t scale = 1;
        for (int i = 0; i < 9; ++i) scale *= 10;
        return *exact != *kept * scale;
    }
    const qsizetype sep = t.indexOf(formatSettings().decimalSeparator);
    if (sep < 0) return false;
    QString fraction = t.mid(sep + 1);
    while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
    return fraction.size() > decimals;
}

// True when the text stands for NULL in the column.
bool checked(db::Table& table, int column, const QString& text, bool null) {
    const db::Field& f = table.field(column);
    null = null || (text.isEmpty() && !f.holdsText());
    if (null && table.columnRequired(column))
        throw Error(QStringLiteral("O campo '%1' não aceita NULL (NOT NULL)").arg(f.fieldName()));
    if (!null && (f.dataType() == db::ftBCD || f.dataType() == db::ftFMTBcd) && moreDecimalsThan(text, -f.scale()))
        throw Error(QStringLiteral("O valor '%1' tem mais casas decimais do que o campo '%2' guarda (%3)")
                        .arg(text, f.fieldName())
                        .arg(-f.scale()));
    return null;
}

}  // namespace

void checkCellText(db::Table& table, int column, const QString& text, bool null) {
    checked(table, column, text, null);
}

void writeCellText(db::Table& table, int column, const QString& text, bool null) {
    db::Field& f = table.field(column);
    if (checked(table, column, text, null))
        f.clear();
    else
        f.setAsString(text);
}

}  // namespace quarvo::ops
