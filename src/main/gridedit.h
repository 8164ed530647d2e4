#pragma once
// Editing in the grid, on the view's side: which keys edit, insert, delete
// and cancel, and the editor each column type gets. The view knows keys and
// editors; the model turns typed text into field values; the window's
// handlers post, insert, delete and cancel through the data set.

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>

namespace quarvo {

class GridModel;

// Typed editors: a line for text (limited to the declared length), numbers,
// dates and times as the grid shows them; a list for BOOLEAN (with null); a
// text box for text BLOBs, which keeps the line ends it did not touch.
class GridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    // The cell refused what was typed (the message has been shown): the
    // editor opens again on it with the text typed, so nothing is lost.
    void refused(const QModelIndex& index, const QString& typed);

private:
    friend class GridView;
    mutable QPersistentModelIndex retryIndex_;
    mutable QString retryText_;
};

class GridView final : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    GridModel* gridModel() const;
    // Opens the editor on the cell with this text instead of the cell's own.
    void editWithText(const QModelIndex& index, const QString& text);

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
    GridDelegate* delegate_;
};

}  // namespace quarvo
