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

// The folder that holds the settings file, ending with "/": the program's own
// folder where the program may write there (a build tree), else the user's
// configuration folder for it, $XDG_CONFIG_HOME/quarvo/ (by default
// ~/.config/quarvo/), as for a program installed in /usr/bin. The folder is
// not created here.
QString settingsFolder(const QString& programFolder);
// Whether the running user may create files in the folder.
bool folderWritable(const QString& folder);

}  // namespace quarvo
