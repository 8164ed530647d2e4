#pragma once
// The grid's editors: the one each column type gets, what it opens with, and
// what it writes back. The model turns the typed text into field values.

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace quarvo {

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

    // The next editor opened on the cell opens with this text instead of the
    // cell's own; forgetText() drops it when no editor opened.
    void openWithText(const QModelIndex& index, const QString& text);
    void forgetText() { retryIndex_ = QPersistentModelIndex(); }

signals:
    // The cell refused what was typed (the message has been shown): the
    // editor opens again on it with the text typed, so nothing is lost.
    void refused(const QModelIndex& index, const QString& typed);

private:
    mutable QPersistentModelIndex retryIndex_;
    mutable QString retryText_;
};

}  // namespace quarvo
