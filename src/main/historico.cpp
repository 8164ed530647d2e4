// The history window. It knows the main window only as its host.

#include "main/historico.h"

#include "main/historyhost.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "ops/history/entryexport.h"
#include "ops/history/entrytext.h"
#include "ops/history/scope.h"
#include "ops/history/undo.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace quarvo {

namespace {

// Lists the recorded operations in one table, shows the selected one's notes and rows below it,
// and undoes or exports it through the host. A refresh reloads the entries from the store, selects
// the same id again and lets selectionChanged() set the buttons, notes and rows. The id, row count
// and state last shown are remembered, so a refresh does not read unchanged rows again. An undo
// runs as long work, is then dropped or kept, and only a kept one leads to the commit question.
const QString timeFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");
const QString undoCaption = QStringLiteral("Desfazer");
// What a cell shows of a long value (a text BLOB, a statement); the tooltip
// holds the whole text, and the export writes it.
constexpr qsizetype maxCellText = 500;
// Conflicts listed one by one in the box; the rest are counted.
constexpr size_t maxListedConflicts = 40;

QString linesText(int64_t n) { return ops::countOf(n, QStringLiteral("linha"), QStringLiteral("linhas")); }

// The ellipsis comes on top of the limit: 600 characters become 501, while a text of exactly 500
// is returned whole.
QString shortened(const QString& text) {
    return text.size() <= maxCellText ? text : text.left(maxCellText) + QStringLiteral("…");
}

// All three values go in through one arg() call, so a "%1" inside a table name stays as it is
// instead of being replaced.
QString describe(const history::Entry& e) {
    return QStringLiteral("%1 %2 (%3)").arg(e.time.toString(timeFormat), e.operation, e.table);
}

}  // namespace

// The operations, newest first.
class HistoryListModel : public QAbstractTableModel {
public:
    // The order must match the titles in headerData(), which are looked up by column number.
    // ColumnCount stays last, because columnCount() returns it.
    enum Column { Time, Table, Operation, Filter, Rows, State, Text, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    // The reset clears the view's selection, so refresh() takes the selected entry beforehand and
    // selects it again by id.
    void setEntries(std::vector<history::Entry> entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    // The row is not checked, so callers must pass one that is in the model now. The reference is
    // good only until the next setEntries().
    const history::Entry& entry(int row) const { return entries_[size_t(row)]; }
    // Rows shift when the list is read again, so an operation is found by its id. An empty id, or
    // one that is not listed, gives -1.
    int rowOf(const QString& id) const {
        if (id.isEmpty()) return -1;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].id == id) return int(i);
        return -1;
    }

    // An undo of the entry stands in the open transaction, not yet committed.
    bool undoWaiting(const QString& id) const {
        // The undo points back at the operation through its undoes field, so the whole list is
        // searched for it. An undo in any state but these two does not count as waiting.
        for (const history::Entry& e : entries_)
            if (e.undoes == id && (e.state == history::State::Pending || e.state == history::State::Recording)) return true;
        return false;
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override {
        // entry() does not check its row, so it is checked here first.
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const history::Entry& e = entry(index.row());
        const bool noHistory = e.state == history::State::NoHistory;
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case Time: return e.time.toString(timeFormat);
            case Table: return e.table;
            case Operation: return e.operation;
            case Filter: return shortened(e.filter);
            // An operation without history and without sections gets an empty cell, because a
            // number would pass for a recorded count.
            case Rows: return noHistory && e.sections.empty() ? QString() : ops::countText(e.rows);
            case State: return history::stateText(e.state);
            // simplified() turns line breaks and runs of spaces into single spaces, so a statement
            // of many lines fits one row. It runs before the cut, so the 500 characters are
            // counted in the folded text.
            case Text: return shortened(e.text.simplified());
            }
        }
        if (role == Qt::ToolTipRole) {
            // The filter cell explains itself; the other cells, and a filter cell with no filter,
            // fall through to the whole statement.
            if (index.column() == Filter && !e.filter.isEmpty()) return e.filter;
            if (!e.text.isEmpty()) return e.text;
        }
        if (role == Qt::TextAlignmentRole && index.column() == Rows)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const QStringList titles{QStringLiteral("Data/Hora"), QStringLiteral("Tabela"), QStringLiteral("Operação"),
                                        QStringLiteral("Filtro"),    QStringLiteral("Linhas"), QStringLiteral("Situação"),
                                        QStringLiteral("Comando")};
        // value() gives an empty string for a section past the last title.
        return titles.value(section);
    }

private:
    std::vector<history::Entry> entries_;
};

// The selected operation's rows as ops::entryLines lays them out, headings in bold.
class EntryRowsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setLines(std::vector<ops::EntryLine> lines) {
        beginResetModel();
        lines_ = std::move(lines);
        columns_ = 0;
        // Lines may differ in their number of cells, and the longest sets the width: lines of 2, 5
        // and 3 cells give 5 columns. This must be done before endResetModel(), when the view asks
        // for the counts again.
        for (const auto& l : lines_) columns_ = std::max(columns_, int(l.cells.size()));
        endResetModel();
    }
    void clear() { setLines({}); }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const ops::EntryLine& line = lines_[size_t(index.row())];
        // value() gives an empty string where this line has fewer cells than the widest one.
        const QString text = line.cells.value(index.column());
        switch (role) {
        case Qt::DisplayRole: return shortened(text);
        case Qt::ToolTipRole: return text.size() > maxCellText ? QVariant(text) : QVariant();
        case Qt::FontRole:
            if (line.heading) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        default: return {};
        }
    }

private:
    std::vector<ops::EntryLine> lines_;
    int columns_ = 0;
};

// The models are children of the dialog, and the widgets become its descendants when the layouts
// and the splitter take them in, so nothing here is deleted by hand.
TfrmHistorico::TfrmHistorico(HistoryHost& host, QWidget* parent)
    : QDialog(parent, Qt::Window), host_(host), entries_(new HistoryListModel(this)), rows_(new EntryRowsModel(this)) {
    setObjectName(QStringLiteral("frmHistorico"));
    setWindowTitle(QStringLiteral("Histórico"));

    lstHistorico = new QTableView;
    lstHistorico->setObjectName(QStringLiteral("lstHistorico"));
    lstHistorico->setModel(entries_);
    lstHistorico->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstHistorico->setSelectionMode(QAbstractItemView::SingleSelection);
    lstHistorico->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstHistorico->setWordWrap(false);
    lstHistorico->verticalHeader()->hide();
    lstHistorico->horizontalHeader()->setStretchLastSection(true);

    txtNotas = new QPlainTextEdit;
    txtNotas->setObjectName(QStringLiteral("txtNotas"));
    txtNotas->setReadOnly(true);
    // Caps the notes at about five lines of text; longer ones scroll, and the list keeps the
    // space.
    txtNotas->setMaximumHeight(fontMetrics().lineSpacing() * 5 + 12);

    lblLinhas = new QLabel;
    lblLinhas->setObjectName(QStringLiteral("lblLinhas"));
    lstLinhas = new QTableView;
    lstLinhas->setObjectName(QStringLiteral("lstLinhas"));
    lstLinhas->setModel(rows_);
    lstLinhas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstLinhas->setWordWrap(false);
    lstLinhas->verticalHeader()->hide();
    lstLinhas->horizontalHeader()->hide();

    btnDesfazer = new QPushButton(undoCaption);
    btnDesfazer->setObjectName(QStringLiteral("btnDesfazer"));
    btnExportar = new QPushButton(QStringLiteral("Exportar"));
    btnExportar->setObjectName(QStringLiteral("btnExportar"));
    btnFecharHistorico = new QPushButton(QStringLiteral("Fechar"));
    btnFecharHistorico->setObjectName(QStringLiteral("btnFecharHistorico"));
    // Push buttons in a QDialog are auto-default, so without this Enter in the list could press
    // one of them, the undo included.
    for (QPushButton* b : {btnDesfazer, btnExportar, btnFecharHistorico}) b->setAutoDefault(false);

    auto* top = new QWidget;
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(lstHistorico);
    topLayout->addWidget(txtNotas);
    auto* bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(lblLinhas);
    bottomLayout->addWidget(lstLinhas);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(top);
    split->addWidget(bottom);
    // Keeps the operator from dragging the splitter until one half disappears.
    split->setChildrenCollapsible(false);
    split->setSizes({300, 340});
    // Rows as tall as a line of text, like the grid's, so more of them show.
    for (QTableView* view : {lstHistorico, lstLinhas}) {
        view->verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 4);
        view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDesfazer);
    buttons->addWidget(btnExportar);
    buttons->addStretch();
    buttons->addWidget(btnFecharHistorico);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    resize(1000, 640);

    // The selection model exists only since setModel() above. Setting another model on the view
    // later would bring a new selection model, and this connection would stay with the old one.
    connect(lstHistorico->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { app::guarded(this, [this] { selectionChanged(); }); });
    app::connectGuarded(btnDesfazer, &QPushButton::clicked, this, &TfrmHistorico::btnDesfazerClick);
    app::connectGuarded(btnExportar, &QPushButton::clicked, this, &TfrmHistorico::btnExportarClick);
    connect(btnFecharHistorico, &QPushButton::clicked, this, &QDialog::close);
    // Any handler may have changed the history (an operation, a commit, a
    // rollback): the list follows while it shows.
    connect(&app::handlerEvents(), &app::HandlerEvents::handlerFinished, this, [this] {
        // A hidden window is left alone, as the host refreshes it before showing it again.
        if (isVisible()) app::guarded(this, [this] { refresh(); });
    });
    // No selection signal has come yet, so this call sets the buttons and the hint for an empty
    // selection.
    selectionChanged();
}

TfrmHistorico::~TfrmHistorico() = default;

void TfrmHistorico::refresh() {
    // This is a copy, so it outlives the entries that setEntries() replaces below.
    const auto kept = selectedEntry();
    history::Store* store = host_.openedHistoryStore();
    // With no store the list becomes empty, and the last call below then clears the rows and
    // disables both buttons.
    entries_->setEntries(store ? store->entries() : std::vector<history::Entry>{});
    lstHistorico->resizeColumnsToContents();
    if (kept) {
        const int row = entries_->rowOf(kept->id);
        if (row >= 0) lstHistorico->selectRow(row);
    }
    // A model reset clears the selection without a signal, so this call is what updates the window
    // when no row was selected again. After selectRow() it repeats work already done, but the rows
    // are not read twice.
    selectionChanged();
}

std::optional<history::Entry> TfrmHistorico::selectedEntry() const {
    // SelectRows and SingleSelection on the list make this one row or none.
    const QModelIndexList rows = lstHistorico->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return entries_->entry(rows.first().row());
}

void TfrmHistorico::selectionChanged() {
    const auto e = selectedEntry();
    // An operation whose undo still waits for the commit cannot be undone a second time.
    btnDesfazer->setEnabled(e && e->undoable() && !entries_->undoWaiting(e->id));
    btnExportar->setEnabled(e && !e->sections.empty());
    if (!e) {
        txtNotas->setPlainText(host_.openedHistoryStore() ? QStringLiteral("Selecione uma operação para ver as linhas que ela alterou.")
                                                       : QStringLiteral("Sem conexão: conecte-se a um banco para ver o seu histórico."));
        showEntry(std::nullopt);
        return;
    }
    QStringList notes;
    if (e->state == history::State::NoHistory)
        notes << (e->text.isEmpty() ? QStringLiteral("Executada sem histórico: não pode ser desfeita.")
                                    : QStringLiteral("Executado sem histórico (não pode ser desfeito):\n%1").arg(e->text));
    // An operation that is not in the list is named by its bare id.
    auto other = [this](const QString& id) {
        const int row = entries_->rowOf(id);
        return row >= 0 ? describe(entries_->entry(row)) : id;
    };
    if (!e->undoes.isEmpty()) notes << QStringLiteral("Desfaz a operação %1.").arg(other(e->undoes));
    if (!e->undoneBy.isEmpty()) notes << QStringLiteral("Desfeita por %1.").arg(other(e->undoneBy));
    notes << e->notes;
    // Setting the text again would scroll the notes to the top and drop the operator's text
    // selection at each refresh, so equal text is left alone.
    if (txtNotas->toPlainText() != notes.join(u'\n')) txtNotas->setPlainText(notes.join(u'\n'));
    // The id alone is not enough: an operation seen while recording with 200 rows may have 350 at
    // the next refresh, and its rows are then read again.
    if (e->id != shownId_ || e->rows != shownRows_ || e->state != shownState_) showEntry(e);
}

void TfrmHistorico::showEntry(const std::optional<history::Entry>& e) {
    // Remembered before the rows are read, so a failed read is not tried again at every refresh,
    // only once the entry changes or is selected anew. With no entry the values are reset.
    shownId_ = e ? e->id : QString();
    shownRows_ = e ? e->rows : -1;
    shownState_ = e ? e->state : history::State::Recording;
    // Cleared first, so the early returns below never leave another operation's rows under the new
    // label.
    rows_->clear();
    if (!e) {
        lblLinhas->clear();
        return;
    }
    history::Store* store = host_.openedHistoryStore();
    if (e->sections.empty() || !store) {
        lblLinhas->setText(e->state == history::State::NoHistory ? QStringLiteral("As linhas desta operação não foram registradas.")
                                                                 : QStringLiteral("Nenhuma linha registrada."));
        return;
    }
    // Collected here and handed to the model only after the whole read, so a failure midway leaves
    // the rows view empty, not half filled.
    std::vector<ops::EntryLine> lines;
    int64_t shown = 0;
    try {
        shown = ops::entryLines(*store, *e, maxShownRows, [&](const ops::EntryLine& line) {
            lines.push_back(line);
            return true;
        });
    } catch (...) {
        // Said where the rows would be: a box at every refresh would not let the operator go on.
        lblLinhas->setText(QStringLiteral("As linhas desta operação não puderam ser lidas: %1")
                               .arg(app::exceptionMessage(std::current_exception())));
        return;
    }
    rows_->setLines(std::move(lines));
    lstLinhas->resizeColumnsToContents();
    // The lines include headings, so the count comes from entryLines() and not from lines.size().
    // With 10,000 rows shown of 25,000 the label gives both numbers; when all are shown it gives
    // just the total.
    lblLinhas->setText(shown < e->rows ? QStringLiteral("mostrando %1 de %2 (Exportar grava todas)").arg(ops::countText(shown), linesText(e->rows))
                                       : linesText(e->rows));
}

// undoEntry() fills the outcome, the operator decides about conflicts, and then either dropUndo()
// or keepUndo() settles it. A new path after a completed run must also call one of the two.
void TfrmHistorico::btnDesfazerClick() {
    const auto e = selectedEntry();
    if (!e || !e->undoable()) return;
    history::Store* store = host_.openedHistoryStore();
    if (!store) {
        app::showMessage(QStringLiteral("Sem conexão: conecte-se a um banco para desfazer uma operação."));
        return;
    }
    ops::UndoOutcome outcome;
    // The lambda runs on a worker thread and writes outcome by reference. The host joins that
    // thread before returning, so outcome is complete when it is read below.
    const bool ran = host_.runHistoryWork(btnDesfazer->text(), [&](ops::Progress& p) {
        outcome = ops::undoEntry(host_.historyConnection(), *store, e->id, p);
    });
    // The long work has already told the operator about the stop, so only the list is read again.
    if (!ran) {
        refresh();
        return;
    }
    if (!outcome.conflicts.empty()) {
        QStringList text;
        text << QStringLiteral("%1 foram alteradas depois da operação e não serão restauradas:")
                    .arg(linesText(int64_t(outcome.conflicts.size())));
        for (size_t i = 0; i < outcome.conflicts.size() && i < maxListedConflicts; ++i) {
            const ops::UndoConflict& c = outcome.conflicts[i];
            text << QStringLiteral("    %1  %2: %3").arg(c.table, c.key, c.reason);
        }
        // With 55 conflicts, 40 are listed and this line counts the other 15.
        if (outcome.conflicts.size() > maxListedConflicts)
            text << QStringLiteral("    ... e mais %1.").arg(linesText(int64_t(outcome.conflicts.size() - maxListedConflicts)));
        if (!outcome.later.isEmpty()) {
            text << QString() << QStringLiteral("Operações posteriores nas mesmas tabelas que não foram desfeitas "
                                                "(desfaça-as antes, da mais recente para a mais antiga):");
            for (const QString& later : outcome.later) text << QStringLiteral("    ") + later;
        }
        text << QString();
        // With no row restored there is nothing to ask, so the undo is dropped at once and the box
        // only informs.
        if (outcome.restored == 0) {
            text << QStringLiteral("Nenhuma outra linha a restaurar: nada foi alterado.");
            ops::dropUndo(host_.historyConnection(), *store, outcome);
            app::messageBox(undoCaption, text.join(u'\n'), app::MsgIcon::Warning, app::MsgButton::Ok, app::MsgButton::Ok);
            refresh();
            return;
        }
        text << QStringLiteral("Restaurar as outras %1?").arg(linesText(outcome.restored));
        // No is the default button, and any answer but Yes drops the undo.
        if (app::messageBox(undoCaption, text.join(u'\n'), app::MsgIcon::Warning,
                            app::MsgButton::Yes | app::MsgButton::No, app::MsgButton::No) != app::MsgButton::Yes) {
            ops::dropUndo(host_.historyConnection(), *store, outcome);
            refresh();
            app::showMessage(QStringLiteral("Desfazer cancelado: nada foi alterado."));
            return;
        }
    }
    // Reached without conflicts or after a Yes. Keeping is not committing: a no to the question
    // below leaves the undo in the open transaction.
    ops::keepUndo(host_.historyConnection(), outcome);
    refresh();
    // The grid shows the restored rows before the commit question, so the
    // operator can look at them first.
    QString notReopened;
    // The undo is already kept here, so a failure to show the rows must not skip the commit
    // question. Its message is held and thrown at the very end, after the last refresh.
    try {
        host_.showRestoredRows();
    } catch (const Error& failure) {
        notReopened = failure.message();
    }
    if (app::Confirmacao(QStringLiteral("dar Commit na Transacao ? "))) host_.commitAsButton();
    refresh();
    if (!notReopened.isEmpty()) throw Error(notReopened);
}

void TfrmHistorico::btnExportarClick() {
    const auto e = selectedEntry();
    // The button is disabled in these cases, but the method is public and can be called without
    // it.
    if (!e || e->sections.empty()) return;
    history::Store* store = host_.openedHistoryStore();
    if (!store) {
        app::showMessage(QStringLiteral("Sem conexão: conecte-se a um banco para exportar o seu histórico."));
        return;
    }
    // The lambda refers to local variables, so the host must finish the export before it returns.
    // It passes the store and the entry, not the lines on screen, so the limit of the rows view
    // does not apply.
    host_.exportToSpreadsheet(btnExportar->text(), [&](const QString& path, ops::Progress& p) {
        ops::exportEntry(*store, *e, path, p);
    });
}

}  // namespace quarvo
