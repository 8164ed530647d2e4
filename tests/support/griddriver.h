#pragma once
// The browsed table's grid driven as the operator drives it: a cell made
// current, text typed into it through the editor the first key opens, keys
// pressed. A window test mixes it in next to WindowTest.

#include <Qt>
#include <QString>

class QWidget;

namespace quarvo { class GridView; class TfrmQuarvo; }

namespace quarvo::test {

class GridDriver {
public:
    explicit GridDriver(TfrmQuarvo& window) : gridWindow_(window) {}

    GridView* grid() const;
    // The column titled `name`; fails the test (and gives 0) when there is none.
    int column(const QString& name) const;
    // Makes the cell of `row` in the column titled `name` current.
    void go(int row, const QString& name);
    // The cell's text as the grid shows it.
    QString cell(int row, const QString& name) const;
    // The open cell editor, if any.
    QWidget* editor() const;
    // Types into the current cell as the operator does: the first key opens
    // the editor, the others go to it; Enter closes it when asked.
    void type(const QString& text, bool enter = true);
    // A key to the editor when one is open, else to the grid.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier);

private:
    TfrmQuarvo& gridWindow_;
};

}  // namespace quarvo::test
