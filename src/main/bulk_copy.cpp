// The "Cruzar Campo" tab: every shown row's source column, read under the
// source kind, written into the target column under the target kind; each
// row is posted and committed on its own.

#include "main/uFrmQuarvo.h"
#include "main/valuekinds.h"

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

// A run that stops part-way keeps the rows before it, already committed. A
// commit the database refuses is undone and reported by the commit helper,
// and the run goes on with the next row.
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
    Table.first();
    while (!Table.eof()) {
        const std::optional<QString> transfer = readTransfer(from, Table.fieldByName(edtdoCampo->text()));
        Table.edit();
        writeTransfer(to, Table.fieldByName(pCampo->text()), transfer);
        Table.post();
        dtmSuporteCommit(&Table);
        Table.next();
    }
}

}  // namespace quarvo
