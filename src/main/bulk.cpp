// The bulk operations' buttons and what their statements share.

#include "main/bulk.h"

#include "app/application.h"
#include "main/uFrmQuarvo.h"

namespace quarvo {

void TfrmQuarvo::connectBulkHandlers() {
    using app::connectGuarded;
    connectGuarded(SpeedButton1, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton1Click);
    connectGuarded(SpeedButton7, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton7Click);
    connectGuarded(SpeedButton8, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton8Click);
    connectGuarded(btnProcessar, &QToolButton::clicked, this, &TfrmQuarvo::btnProcessarClick);
    connectGuarded(SpeedButton2, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton2Click);
    connectGuarded(SpeedButton3, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton3Click);
    connectGuarded(Button5, &QPushButton::clicked, this, &TfrmQuarvo::Button5Click);
    connectGuarded(SpeedButton4, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton4Click);
    connectGuarded(SpeedButton5, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton5Click);
}

namespace bulk {

ops::StatementTarget statementTarget(TfrmQuarvo& w) {
    return {w.sql, w.Table, w.Table.filtered() ? std::optional(w.edtFiltro->text()) : std::nullopt};
}

}  // namespace bulk
}  // namespace quarvo
