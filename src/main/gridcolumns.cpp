// The grid's rows and columns as the window sets them: one line per row,
// titles that show the order in force, and column widths taken from each
// column's declared size and its title, so that a value of the declared size
// shows whole and one wide column cannot push the others off the screen.

#include "main/uFrmQuarvo.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <algorithm>

namespace quarvo {

namespace {

// A column is never wider than this many average characters.
constexpr int widestColumnChars = 40;
// Room for the cell's margins and the grid line.
constexpr int cellPadding = 12;

// Digits of the largest value an exact number of `bytes` bytes holds.
int exactDigits(unsigned bytes) {
    switch (bytes) {
    case 2: return 5;
    case 4: return 10;
    case 8: return 19;
    default: return 39;
    }
}

// Characters of the longest value the column's declared type shows.
int declaredChars(const db::Field& field) {
    switch (field.dataType()) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint: return exactDigits(field.byteLength()) + 1;  // and the sign
    case db::ftBCD: return exactDigits(field.byteLength()) + 2;       // sign and point
    // Up to 15 significant digits with sign and point; FLOAT holds 7.
    case db::ftFloat: return field.byteLength() <= 4 ? 10 : 17;
    case db::ftDate: return 10;      // dd/mm/yyyy
    case db::ftTime: return 8;       // HH:MM:SS
    case db::ftDateTime: return 19;  // the date, a blank and the time
    case db::ftFMTBcd: return 41;    // 39 digits, sign and point
    case db::ftDecFloat: return int(field.byteLength());  // the longest text the server writes
    case db::ftTimeTZ: return 30;     // the time with its fraction and a zone such as America/Sao_Paulo
    case db::ftDateTimeTZ: return 41;
    case db::ftString: return int(std::min<unsigned>(field.charLength(), widestColumnChars));
    default: return 10;
    }
}

// Pixels that a value of the column's declared size takes.
int dataWidth(const db::Field& field, const QFontMetrics& cells) {
    switch (field.dataType()) {
    // The contents are not shown, only these marks.
    case db::ftMemo: return cells.horizontalAdvance(QStringLiteral("(MEMO)"));
    case db::ftBlob: return cells.horizontalAdvance(QStringLiteral("(BLOB)"));
    case db::ftBoolean: return cells.horizontalAdvance(QStringLiteral("False"));
    case db::ftString:
        return declaredChars(field) * std::max(cells.averageCharWidth(), cells.horizontalAdvance(QLatin1Char('0')));
    default: return declaredChars(field) * cells.horizontalAdvance(QLatin1Char('0'));
    }
}

}  // namespace

void TfrmQuarvo::setupGrid() {
    DBDados->setWordWrap(false);
    DBDados->setTextElideMode(Qt::ElideRight);
    QHeaderView* rows = DBDados->verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(DBDados->fontMetrics().height() + 6);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // The titles' arrow shows the browsed table's order in force; a click on
    // a title asks the server for it (browse.cpp), the view never sorts itself.
    QHeaderView* titles = DBDados->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setSortIndicatorShown(true);
    titles->setSortIndicator(-1, Qt::AscendingOrder);
    // The header resets its sections after the model has told everyone else,
    // so the widths are set once that is over.
    for (GridModel* source : {&dtstable, &dtsScript})
        connect(source, &QAbstractItemModel::modelReset, this, [this, source] {
            if (DBDados->model() == source) fitGridColumns();
        }, Qt::QueuedConnection);
}

void TfrmQuarvo::fitGridColumns() {
    auto* source = qobject_cast<GridModel*>(DBDados->model());
    if (!source) return;
    const QFontMetrics cells = DBDados->fontMetrics();
    const QFontMetrics titles = DBDados->horizontalHeader()->fontMetrics();
    const int average = std::max(cells.averageCharWidth(), cells.horizontalAdvance(QLatin1Char('0')));
    const int widest = widestColumnChars * average + cellPadding;
    for (int c = 0; c < source->columnCount(); ++c) {
        const db::Field* field = source->field(c);
        if (!field) continue;
        const int data = dataWidth(*field, cells) + cellPadding;
        const int title = titles.horizontalAdvance(field->fieldName()) + cellPadding;
        DBDados->setColumnWidth(c, std::min(std::max(data, title), widest));
    }
}

}  // namespace quarvo
