#pragma once
// The program's windows, created in the order the program starts with:
// the main window first (closing it ends the program), then the
// table-selection dialog, then the utility form that installs the failure
// report.

#include <functional>

namespace quarvo::app {

// Qt's own texts (the standard buttons, the file dialogs) in Brazilian
// Portuguese, like the rest of the program, whatever the system's language.
// Needs the application object; without Qt's translation files the texts
// stay in English.
void installTranslations();

void createForms();
// Releases them, the last created first; the main window's connection
// closes, which undoes whatever was not committed.
void destroyForms();

// The whole run of the program: the application object, the windows, the
// event loop until the main window closes, and the release of the windows.
// SIGTERM, SIGINT and SIGHUP end it as closing the main window does; the
// result is then 128 plus the signal's number. `started`, when given, runs
// once inside the event loop after the main window is shown (for tests
// that drive the program itself).
int runProgram(char* programName, const std::function<void()>& started = {});

}  // namespace quarvo::app
