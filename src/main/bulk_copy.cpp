// The "Cruzar Campo" tab: every shown row's source column, read under the
// source kind, written into the target column under the target kind; each
// row is posted and committed on its own.

#include "main/longwork.h"
#include "main/uFrmQuarvo.h"
#include "ops/copy.h"
#include "ops/valuekinds.h"

#include <array>
#include <utility>

namespace quarvo {

namespace {

// The radios in the order the kinds are tested; one of each group is checked.
ValueKind checkedKind(const std::array<std::pair<QRadioButton*, ValueKind>, 6>& radios) {
    for (const auto& [radio, kind] : radios)
        if (radio->isChecked()) return kind;
    return radios.front().second;
}

}  // namespace

void TfrmQuarvo::SpeedButton4Click() {
    const ValueKind from = checkedKind({{{rbdInteger, ValueKind::Integer},
                                         {rbdReal, ValueKind::Real},
                                         {rbdFloat, ValueKind::Float},
                                         {rbdData, ValueKind::Data},
                                         {rbdString, ValueKind::String},
                                         {rbdBoolean, ValueKind::Boolean}}});
    const ValueKind to = checkedKind({{{rbpInteger, ValueKind::Integer},
                                       {rbpReal, ValueKind::Real},
                                       {rbpFloat, ValueKind::Float},
                                       {rbpData, ValueKind::Data},
                                       {rbpString, ValueKind::String},
                                       {rbpBoolean, ValueKind::Boolean}}});
    const QString source = edtdoCampo->text();
    const QString target = pCampo->text();
    runRecordedWork(*this, SpeedButton4->text(), [&](ops::Progress& p, ops::HistoryScope& j) {
        ops::copyColumn(Table, source, from, target, to, p, j);
    });
}

}  // namespace quarvo
