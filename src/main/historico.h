#pragma once
// The history window: the operations on the connected database, newest
// first, the rows the selected one changed, and its undo and export. It is
// not modal, so the operator can look at the grid while it is open; it reads
// the history again after every handler of the program has run.

#include "history/history.h"

#include <QDialog>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace quarvo {

class HistoryHost;
class HistoryListModel;
class EntryRowsModel;

class TfrmHistorico : public QDialog {
    Q_OBJECT
public:
    // Row lines read into the rows view at most; the rest are counted in its label.
    static constexpr int64_t maxShownRows = 10'000;

    // `host` is the main window, which is also the window's parent.
    TfrmHistorico(HistoryHost& host, QWidget* parent);
    ~TfrmHistorico() override;

    QTableView* lstHistorico;
    QPlainTextEdit* txtNotas;  // the selected operation's notes, and its statement
    QLabel* lblLinhas;  // how many rows the rows view shows, of how many
    QTableView* lstLinhas;
    QPushButton* btnDesfazer;
    QPushButton* btnExportar;
    QPushButton* btnFecharHistorico;

    // Reads the history of the connected database again, keeping the
    // selected operation selected.
    void refresh();
    // The operation selected in the list.
    std::optional<history::Entry> selectedEntry() const;

    void btnDesfazerClick();
    void btnExportarClick();

private:
    void selectionChanged();
    void showEntry(const std::optional<history::Entry>& entry);

    HistoryHost& host_;
    HistoryListModel* entries_;
    EntryRowsModel* rows_;
    // The entry whose rows the rows view shows, as it was when read.
    QString shownId_;
    int64_t shownRows_ = -1;
    history::State shownState_ = history::State::Recording;
};

}  // namespace quarvo
