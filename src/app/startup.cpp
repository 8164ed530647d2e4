#include "app/startup.h"

#include "app/UFuncoes.h"
#include "app/application.h"
#include "dialogs/ufrmEmpty.h"
#include "main/uFrmQuarvo.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace quarvo::app {

void installTranslations() {
    static QPointer<QTranslator> installed;  // owned by the application object
    if (installed) return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_pt_BR"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

void createForms() {
    createForm(frmQuarvo);
    createForm(Form1);
    createForm(Funcoes);
}

void destroyForms() {
    while (!forms().isEmpty()) delete forms().constLast();
}

}  // namespace quarvo::app
