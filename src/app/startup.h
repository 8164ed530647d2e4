#pragma once
// The program's windows, created in the order the program starts with:
// the main window first (closing it ends the program), then the
// table-selection dialog, then the utility form that installs the failure
// report.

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

}  // namespace quarvo::app
