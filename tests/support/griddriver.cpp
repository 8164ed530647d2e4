/*
 * Turns an operator's moves in the browsed table into model lookups, changes of the current cell
 * and key events. Columns are found by header title, so a test does not depend on their position.
 * type() works on whatever cell is current, so go() comes first.
 */
#include "support/griddriver.h"

#include "main/gridview.h"
#include "main/uFrmQuarvo.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace quarvo::test {

GridView* GridDriver::grid() const { return static_cast<GridView*>(gridWindow_.DBDados); }

int GridDriver::column(const QString& name) const {
    for (int c = 0; c < gridWindow_.dtstable.columnCount(); ++c)
        if (gridWindow_.dtstable.headerData(c, Qt::Horizontal).toString() == name) return c;
    ADD_FAILURE() << "no column " << name.toStdString();
    return 0;
}

void GridDriver::go(int row, const QString& name) {
    grid()->setCurrentIndex(gridWindow_.dtstable.index(row, column(name)));
    QApplication::processEvents();
}

QString GridDriver::cell(int row, const QString& name) const {
    return gridWindow_.dtstable.index(row, column(name)).data().toString();
}

// Any focused widget other than the grid counts as the editor; with no focus at all the answer is
// null.
QWidget* GridDriver::editor() const {
    return QApplication::focusWidget() != grid() ? QApplication::focusWidget() : nullptr;
}

// A failed ASSERT leaves only this method; the calling test runs on.
void GridDriver::type(const QString& text, bool enter) {
    ASSERT_FALSE(text.isEmpty());
    QTest::keyClick(grid(), text.at(0).toLatin1());
    ASSERT_NE(editor(), nullptr) << "no editor opened";
    QTest::keyClicks(editor(), text.mid(1));
    if (enter) QTest::keyClick(editor(), Qt::Key_Return);
    QApplication::processEvents();
}

void GridDriver::key(int k, Qt::KeyboardModifiers mods) {
    QTest::keyClick(editor() ? editor() : grid(), Qt::Key(k), mods);
    QApplication::processEvents();
}

}  // namespace quarvo::test
