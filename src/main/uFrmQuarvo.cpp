#include "main/uFrmQuarvo.h"
#include "ops/history/grid.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "common/formats.h"
#include "common/routines.h"
#include "common/textfile.h"

#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QValidator>

namespace quarvo {

TfrmQuarvo* frmQuarvo = nullptr;

namespace {

// The sort box holds column names, typed in upper case whatever the keyboard;
// a name in double quotes keeps its letters as typed, since only a quoted
// name can mean a column in lower case or with accents.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        QString out;
        qsizetype i = 0;
        while (i < input.size()) {
            qsizetype quote = input.indexOf(u'"', i);
            if (quote < 0) quote = input.size();
            out += input.mid(i, quote - i).toUpper();
            if (quote == input.size()) break;
            qsizetype close = input.indexOf(u'"', quote + 1);
            if (close < 0) close = input.size() - 1;  // still being typed
            out += input.mid(quote, close - quote + 1);
            i = close + 1;
        }
        input = out;
        return Acceptable;
    }
};

}  // namespace

TfrmQuarvo::TfrmQuarvo(QWidget* parent)
    : QWidget(parent), sql(dtbSuporte), Table(dtbSuporte), qryScript(dtbSuporte) {
    setupUi(this);
    setGeometry(103, 56, 1232, 643);
    pnlMemo->hide();
    pnlMemo->raise();
    EDToRDEM->setValidator(new UpperCaseValidator(EDToRDEM));
    SpeedButton12->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnExcel->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnExecut->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    for (QToolButton* b : {SpeedButton12, btnExcel}) b->setIconSize(QSize(24, 24));
    PageControl1->installEventFilter(this);

    dtbSuporte.setUser(db::defaultUserName());
    dtbSuporte.setLockTimeout(db::defaultLockTimeout());
    // The grid's own posts are recorded in the history of changes.
    Table.setRowJournal(&historyKeeper.grid());
    // Before the first connect a data set that opens the connection by itself
    // gets this: loopback only, so it fails at once with the server's message.
    dtbSuporte.setDatabase(QStringLiteral("localhost:/var/lib/firebird/3.0/data/quarvo.fdb"));
    OpenDialog1.filter =
        QStringLiteral("Banco QDX|*.QDX|Banco Dados GDB|*.GDB|Banco Dados FDB|*.FDB");

    setupGrid();
    connectConnectionHandlers();
    connectBulkHandlers();
    connectBrowseHandlers();
    connectExportHandlers();
    connectHistoryHandlers();
    connectSqlConsoleHandlers();
    setupStatus();
    connectGridEditHandlers();
}

TfrmQuarvo::~TfrmQuarvo() {
    app::unregisterForm(this);
    if (frmQuarvo == this) frmQuarvo = nullptr;
}

QString TfrmQuarvo::settingsPath() const {
    return settingsFolder(PastaAplicacao()) + QStringLiteral("Config.txt");
}

void TfrmQuarvo::FormActivate() {
    AjustaFormatos();
    const QString path = settingsPath();
    if (QFileInfo(path).isFile()) {
        TextFileReader file(path);
        QString line;
        if (file.readLine(line) && !line.isEmpty()) edtServer->setText(line);
    }
    // Set from code: the tab-change rule must not run.
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentWidget(TabArquivo);
}

void TfrmQuarvo::FormClose() {
    const QString path = settingsPath();
    // The user's configuration folder may not exist yet; a failure to make it
    // shows as the failure to write the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeTextFileLines(path, {edtServer->text()});
}

// Runs FormActivate when the window becomes active among the program's own
// windows: at its first activation and when another of them (the modal
// table-selection dialog) hands the activation back; not after a message box
// or a file dialog, nor when coming back from another program.
bool TfrmQuarvo::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate &&
        (!activated_ || app::previousActiveWasOtherForm(this))) {
        activated_ = true;
        app::guarded(this, [this] { FormActivate(); });
    }
    return QWidget::event(e);
}

void TfrmQuarvo::closeEvent(QCloseEvent* e) {
    // A row being edited is posted before the window goes; when the server
    // refuses it, the operator chooses between going back to it and closing
    // without it.
    bool posted = false;
    app::guarded(this, [&] {
        postGridEdit();
        posted = true;
    });
    if (!posted) {
        if (!app::Confirmacao(QStringLiteral(
                "O registro em edição não foi gravado. Fechar assim mesmo, descartando as alterações do registro?"))) {
            e->ignore();
            return;
        }
        Table.cancel();
    }
    app::guarded(this, [this] { FormClose(); });
    // Even when the settings could not be written (reported above) the window
    // closes, so the program can always be ended.
    e->accept();
}

void TfrmQuarvo::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    alignControls();
}

bool TfrmQuarvo::eventFilter(QObject* watched, QEvent* e) {
    if (watched == PageControl1 && e->type() == QEvent::Resize) alignControls();
    if (watched == DBDados && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        if (gridClipboardKey(*key)) return true;
        if (key->key() == Qt::Key_End && key->modifiers().testFlag(Qt::ControlModifier)) {
            app::guarded(DBDados, [this] { goToLastRow(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// The page control spans the top at its own height, the status line the
// foot; the grid takes the rest.
void TfrmQuarvo::alignControls() {
    const int top = PageControl1->height();
    const int foot = sbStatus ? sbStatus->sizeHint().height() : 0;
    PageControl1->setGeometry(0, 0, width(), top);
    DBDados->setGeometry(0, top, width(), qMax(0, height() - top - foot));
    if (sbStatus) sbStatus->setGeometry(0, height() - foot, width(), foot);
}

}  // namespace quarvo
