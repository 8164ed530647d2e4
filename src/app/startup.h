#pragma once
// The program's windows, created in the order the program starts with:
// the main window first (closing it ends the program), then the
// table-selection dialog, then the utility form that installs the failure
// report.

namespace quarvo::app {

void createForms();
// Releases them, the last created first; the main window's connection
// closes, which undoes whatever was not committed.
void destroyForms();

}  // namespace quarvo::app
