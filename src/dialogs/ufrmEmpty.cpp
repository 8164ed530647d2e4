/*
 * Runs the selection dialog's three buttons: one asks for confirmation twice and closes with the
 * outcome, the others check or uncheck the whole list. The dialog empties no table itself; the
 * choice stays in itemLista's check states.
 */
#include "dialogs/ufrmEmpty.h"

#include "app/application.h"
#include "app/dialogs.h"

namespace quarvo {

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    app::connectGuarded(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    app::connectGuarded(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    app::connectGuarded(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

TForm1::~TForm1() {
    app::unregisterForm(this);
    // Cleared only when the global points at this instance, so destroying one dialog cannot drop
    // the pointer to another.
    if (Form1 == this) Form1 = nullptr;
}

bool confirmTwice(const QString& question) {
    return app::warningOkCancel(question) && app::warningOkCancel(QStringLiteral("Tem Certeza ? ? ?"));
}

// Whether anything is checked is not examined: with nothing checked the
// caller simply empties nothing.
void TForm1::Button1Click() {
    const bool ok = confirmTwice(QStringLiteral("Deseja Executar Empty em todas as Tabelas ? ? ?"));
    // Refusing either question closes the dialog as rejected instead of returning to the list.
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void TForm1::Button2Click() { setAllChecked(Qt::Checked); }

void TForm1::Button3Click() { setAllChecked(Qt::Unchecked); }

void TForm1::setAllChecked(Qt::CheckState state) {
    for (int i = 0; i < itemLista->count(); ++i) itemLista->item(i)->setCheckState(state);
}

}  // namespace quarvo
