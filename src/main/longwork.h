#pragma once
// Long work started by a button of the main window: the work runs on a
// worker thread while the GUI thread keeps the window painted and, once the
// work has lasted a moment, shows the progress window with "Cancelar".

#include "ops/history/scope.h"
#include "ops/progress.h"

#include <QString>
#include <functional>

class QObject;

namespace quarvo {

class TfrmQuarvo;

// Runs `work` and returns when it has ended, as if it had run here: its
// exception is thrown here, into the handler's guard. Meanwhile the window
// takes no input and its grid shows what it showed before; the grid catches
// up once at the end. Work the operator stopped shows its message in the
// "Operação cancelada" box and gives false; when undoing its changes takes
// longer than a moment, the box shows meanwhile, saying that the undo is
// underway, and the undo still ends before this returns. `title` is the caption of the
// button that started the work.
bool runLongWork(TfrmQuarvo& w, const QString& title, const std::function<void(ops::Progress&)>& work);

// The same for work that keeps a history of its changes: when the history
// cannot be kept (no key to name rows, no room on the disk), the work stops
// before changing anything and the operator is asked whether it should run
// without history; `work` is then run again with a history that records
// nothing.
bool runRecordedWork(TfrmQuarvo& w, const QString& title,
                      const std::function<void(ops::Progress&, ops::HistoryScope&)>& work);

// For the work's own labels: runs `update` on the GUI thread, in order, as
// soon as it gets there; runLongWork has run every one before it returns.
void showOnWindow(QObject* context, std::function<void()> update);

}  // namespace quarvo
