/*
 * Ties the application's exception handler to a widget's lifetime: construction installs one that
 * shows the message in a box, destruction removes it.
 */
#include "app/UFuncoes.h"

#include <QComboBox>
#include <QPrinterInfo>

namespace quarvo {

TFuncoes* Funcoes = nullptr;

TFuncoes::TFuncoes(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Funcoes"));
    setWindowTitle(QStringLiteral("Funcoes"));
    CBImpressoras = new QComboBox(this);
    CBImpressoras->setObjectName(QStringLiteral("CBImpressoras"));
    CBImpressoras->hide();
    // Must come after CBImpressoras is created, since filling the printer list dereferences it.
    FormCreate();
}

TFuncoes::~TFuncoes() {
    // The handler captures this, so it must not outlive the object.
    app::setExceptionHandler({});
    app::unregisterForm(this);
    // Destroying another instance leaves the global pointer alone.
    if (Funcoes == this) Funcoes = nullptr;
}

void TFuncoes::FormCreate() {
    app::setExceptionHandler(
        [this](QObject* sender, const QString& message) { erros_de_sistema(sender, message); });
    try {
        fillPrinters();
    } catch (...) {
        // No printer or no printing service: nothing here depends on the list.
    }
}

void TFuncoes::fillPrinters() {
    CBImpressoras->addItems(QPrinterInfo::availablePrinterNames());
    const int current = CBImpressoras->findText(QPrinterInfo::defaultPrinterName());
    // findText gives -1 when the default printer isn't listed; the selection then stays as it was.
    if (current >= 0) CBImpressoras->setCurrentIndex(current);
}

void TFuncoes::erros_de_sistema(QObject* /*Sender*/, const QString& message) {
    app::messageBox(QStringLiteral("Erro de sistema"), message, app::MsgIcon::None,
                    app::MsgButton::Ok, app::MsgButton::Ok);
}

}  // namespace quarvo
