#pragma once
// The six value kinds under which a field is read into text and text is
// written into a field ("Integer", "Real", "Float", "Data", "String",
// "Boolean"). Reading gives the transfer text; writing converts it back.

#include "common/formats.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace quarvo {

namespace db { class Field; }

enum class ValueKind { Integer, Real, Float, Data, String, Boolean };

// A fixed-point amount with four decimals, as value * 10000.
struct Amount {
    int64_t scaled = 0;
    bool operator==(const Amount&) const = default;
};

// What a kind makes of a transfer text: the value to write, or nothing (a
// Boolean kind given a text that is neither "TRUE" nor "FALSE").
using TargetValue = std::variant<std::monostate, int32_t, Amount, double, DateTime, QString, bool>;

// The transfer text of a field read under a kind.
QString readValue(ValueKind kind, const db::Field& field);
// Converts the text under the kind and writes it into the field (which must
// be in edit state); throws Error for a text that does not convert.
void writeValue(ValueKind kind, db::Field& field, const QString& text);

// One row of a copy, in two halves so that the source is read before the row
// is edited. The transfer of a NULL source is no text at all, and writing it
// makes the target NULL under every pair of kinds: no kind may turn "no
// value" into one.
std::optional<QString> readTransfer(ValueKind kind, const db::Field& field);
void writeTransfer(ValueKind kind, db::Field& field, const std::optional<QString>& transfer);

// The pure halves of the two above.
// An amount as number text: at most 15 significant digits, the cut rounded
// half to even, no trailing zeros.
QString amountText(int64_t scaled);
QString truthText(bool value);  // "TRUE" / "FALSE"
TargetValue targetValue(ValueKind kind, const QString& text);

}  // namespace quarvo
