// The grid's editors, one kind per column type; an editor closed without a
// change writes nothing.

#include "main/griddelegate.h"

#include "app/plaintext.h"
#include "main/gridmodel.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace quarvo {

namespace {

// The field's type picks the editor, which is then loaded from the cell and, on closing, compared
// with what it was loaded with. That starting value travels on the editor itself, in the property
// "quarvoLoaded", so setEditorData must run before setModelData. When the model refuses a value,
// `refused` carries the typed text out, and openWithText lets the next load on that cell start
// from a given text.
const QString nullChoice = QStringLiteral("(NULL)");
// Text BLOBs open in a box taller than a cell.
constexpr int memoEditorLines = 8;

// Null when the index belongs to no GridModel; createEditor then falls back to Qt's standard
// editor.
db::Field* fieldAt(const QModelIndex& index) {
    auto* model = qobject_cast<const GridModel*>(index.model());
    return model ? model->field(index.column()) : nullptr;
}

}  // namespace

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    db::Field* f = fieldAt(index);
    if (!f) return QStyledItemDelegate::createEditor(parent, option, index);
    switch (f->dataType()) {
    case db::ftMemo: {
        auto* box = new QPlainTextEdit(parent);
        // Tab leaves the box instead of typing a tab into the text.
        box->setTabChangesFocus(true);
        return box;
    }
    case db::ftBoolean: {
        auto* list = new QComboBox(parent);
        // The order matters: setEditorData and setModelData both take entry 2 to be the null.
        list->addItems({QStringLiteral("True"), QStringLiteral("False"), nullChoice});
        return list;
    }
    default: {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        if (f->dataType() == db::ftString) line->setMaxLength(int(std::min<unsigned>(f->charLength(), 32767)));
        return line;
    }
    }
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const bool retry = retryIndex_.isValid() && retryIndex_ == index;
    const QString text = retry ? retryText_ : index.data(Qt::EditRole).toString();
    // The kept text serves one opening only; after that the cell shows its own value again.
    if (retry) retryIndex_ = QPersistentModelIndex();
    // On a retry this is the refused text, so closing without a further change writes nothing.
    editor->setProperty("quarvoLoaded", text);
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        box->setPlainText(text);
        box->selectAll();
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
        auto* model = qobject_cast<const GridModel*>(index.model());
        list->setCurrentIndex(model && model->isNull(index) && !retry ? 2 : std::max(0, list->findText(text)));
        // The list is compared by entry, so the index replaces the text stored above.
        editor->setProperty("quarvoLoaded", list->currentIndex());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(text);
    }
}

// An editor closed without a change writes nothing, so that looking into a
// cell does not start an edit of its row.
void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    QVariant value;
    bool changed = true;
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        const QString loaded = editor->property("quarvoLoaded").toString();
        // The loaded text goes along so that untouched line ends can be kept: the box itself gives
        // back plain line feeds, which would make a CRLF text look changed.
        const QString text = app::editorText(box, loaded);
        changed = text != loaded;
        value = text;
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
        changed = list->currentIndex() != editor->property("quarvoLoaded").toInt();
        // For the null entry the value stays an invalid QVariant, which reaches the model as null.
        if (list->currentIndex() != 2) value = list->currentText();
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        changed = line->text() != editor->property("quarvoLoaded").toString();
        value = line->text();
    }
    if (!changed) return;
    // The cast is needed because this method is const and the signal is not.
    if (!model->setData(index, value.isNull() ? QVariant() : value, Qt::EditRole))
        emit const_cast<GridDelegate*>(this)->refused(index, value.toString());
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        QRect r = option.rect;
        // The box grows from the cell's top left corner over its neighbours: with a font 16 pixels
        // high it is at least 128 high.
        r.setHeight(std::max(r.height(), box->fontMetrics().height() * memoEditorLines));
        r.setWidth(std::max(r.width(), box->fontMetrics().averageCharWidth() * 60));
        box->setGeometry(r);
        return;
    }
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}

void GridDelegate::openWithText(const QModelIndex& index, const QString& text) {
    // A persistent index follows its cell when rows move and turns invalid when the row goes,
    // which also ends the retry.
    retryIndex_ = index;
    retryText_ = text;
}

}  // namespace quarvo
