#pragma once
// Small routines that several windows share.

#include <QString>
#include <cstdint>

namespace quarvo {

// value written with leading zeros to exactly `width` characters; digits that
// do not fit are dropped from the left (1234, 2 -> "34"), width < 1 gives "".
// Callers that must not lose digits check fitsWidth first.
QString PreencheZeros(int32_t value, int32_t width);
bool fitsWidth(int64_t value, int32_t width);

// The folder path with the folder separator "/" at its end.
QString IncluiBarra(const QString& path);

// The folder of the running executable, ending with "/".
QString PastaAplicacao();

}  // namespace quarvo
