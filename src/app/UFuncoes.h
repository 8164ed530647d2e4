#pragma once
// The utility form: never shown. Its creation installs the application-wide
// failure report and lists the printers.

#include "app/application.h"
#include "app/dialogs.h"

#include <QWidget>

class QComboBox;

namespace quarvo {

class TFuncoes : public QWidget {
    Q_OBJECT
public:
    explicit TFuncoes(QWidget* parent = nullptr);
    ~TFuncoes() override;

    // A failure that reached the event loop: "Erro de sistema", its message, OK.
    void erros_de_sistema(QObject* Sender, const QString& message);

    QComboBox* CBImpressoras;

private:
    void FormCreate();
    void fillPrinters();
};

extern TFuncoes* Funcoes;

}  // namespace quarvo
