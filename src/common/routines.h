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

// The name under which the program is installed for desktops: its desktop
// entry, icon and AppStream metadata.
inline constexpr const char* applicationId = "org.quarvo.Quarvo";

// The folder that holds the settings file, ending with "/": the program's own
// folder in a build tree, where the program may write; the user's
// configuration folder for it, $XDG_CONFIG_HOME/quarvo/ (by default
// ~/.config/quarvo/), for an installed program: one whose folder it may not
// write (/usr/bin), or one installed with its desktop entry beside it
// (<prefix>/bin and <prefix>/share/applications), which root could write.
// The folder is not created here.
QString settingsFolder(const QString& programFolder);
// Whether the running user may create files in the folder.
bool folderWritable(const QString& folder);

}  // namespace quarvo
