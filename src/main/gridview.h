#pragma once
// The grid's view: which keys edit, insert, delete and cancel, and the
// snapshot it shows while long work has the data set. The view knows keys
// and editors; the window's handlers post, insert, delete and cancel through
// the data set.

#include <QTableView>

#include <vector>

class QItemSelectionModel;

namespace quarvo {

class GridDelegate;
class GridModel;

class GridView final : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    // The grid model shown; null while the view shows a snapshot.
    GridModel* gridModel() const;
    // Opens the editor on the cell with this text instead of the cell's own.
    void editWithText(const QModelIndex& index, const QString& text);

    // The rows in view, the first and the last (-1 when it cannot tell).
    int firstRowInView() const;
    int lastRowInView() const;
    // While long work has the data set, the view shows `snapshot` (the same
    // rows and columns) in place of its model, at the same widths, rows and
    // selection. showModel() puts the model back with its current cell,
    // selection, column widths and scroll position.
    void showSnapshot(QAbstractItemModel& snapshot);
    void showModel();
    bool showsSnapshot() const { return shown_ != nullptr; }

signals:
    void insertRequested();     // Insert
    void appendRequested();     // Down on the last row, Tab past the last cell
    void deleteRequested();     // Ctrl+Delete
    void cancelRowRequested();  // Esc with no editor open
    void setNullRequested();    // "Definir como NULL", Ctrl+Shift+N
    // The operator tried to type into a cell that cannot be edited.
    void readOnlyAttempt(const QString& reason);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    bool onLastRow() const;
    // What the snapshot stands in for, kept to be put back.
    struct Kept {
        std::vector<int> widths;
        int horizontalScroll = 0;
        int verticalScroll = 0;
        int sortSection = -1;
        Qt::SortOrder sortOrder = Qt::AscendingOrder;
    };
    Kept keep() const;
    void restore(const Kept& kept);

    GridDelegate* delegate_;
    QAbstractItemModel* shown_ = nullptr;     // the model the snapshot stands in for
    QItemSelectionModel* selection_ = nullptr;  // its selection, current cell included
    Kept kept_;
};

}  // namespace quarvo
