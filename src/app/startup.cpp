#include "app/startup.h"

#include "app/UFuncoes.h"
#include "app/application.h"
#include "dialogs/ufrmEmpty.h"
#include "main/uFrmQuarvo.h"

namespace quarvo::app {

void createForms() {
    createForm(frmQuarvo);
    createForm(Form1);
    createForm(Funcoes);
}

void destroyForms() {
    while (!forms().isEmpty()) delete forms().constLast();
}

}  // namespace quarvo::app
