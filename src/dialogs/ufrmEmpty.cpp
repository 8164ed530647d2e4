#include "dialogs/ufrmEmpty.h"

#include "app/application.h"

namespace quarvo {

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    app::connectGuarded(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    app::connectGuarded(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

TForm1::~TForm1() {
    app::unregisterForm(this);
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::Button2Click() { setAllChecked(Qt::Checked); }

void TForm1::Button3Click() { setAllChecked(Qt::Unchecked); }

void TForm1::setAllChecked(Qt::CheckState state) {
    for (int i = 0; i < itemLista->count(); ++i) itemLista->item(i)->setCheckState(state);
}

}  // namespace quarvo
