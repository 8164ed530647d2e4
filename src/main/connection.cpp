// Connecting, disconnecting, committing and rolling back.

#include "main/uFrmQuarvo.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "common/error.h"
#include "ops/progress.h"

namespace quarvo {

namespace {

const QString conectar = QStringLiteral("Conectar");
const QString desconectar = QStringLiteral("Desconectar");

// Rows read again, at most, to find the current row after a rollback; past
// that the grid starts at the first row, as after any reopening.
constexpr int64_t keepRowWithin = 10'000;

// A picked file's path as the connection string wants it after the server
// prefix: a drive letter and its colon are dropped (the prefix names the
// server's drive); any other path is kept whole.
QString pathAfterDrive(const QString& fileName) {
    const bool drive = fileName.size() >= 2 && fileName[1] == u':' && fileName[0].isLetter() &&
                       fileName[0].unicode() < 128;
    return drive ? fileName.mid(2) : fileName;
}

// Replaces the list of an editable combo box and keeps what is typed in it.
void replaceItemsKeepingText(QComboBox* box, const QStringList& items) {
    const QString typed = box->currentText();
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(typed);
}

}  // namespace

void TfrmQuarvo::connectConnectionHandlers() {
    using app::connectGuarded;
    connectGuarded(SpeedButton6, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton6Click);
    connectGuarded(btncon, &QPushButton::clicked, this, &TfrmQuarvo::btnconClick);
    connectGuarded(btnFechar, &QToolButton::clicked, this, &TfrmQuarvo::btnFecharClick);
    connectGuarded(SpeedButton9, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton9Click);
    connectGuarded(SpeedButton10, &QToolButton::clicked, this, &TfrmQuarvo::SpeedButton10Click);
    // The rollback undoes a row being edited in the grid with the rest: it is
    // dropped, not posted first (a row the server refuses would otherwise
    // stand in the way of the rollback).
    connect(SpeedButton11, &QToolButton::clicked, this, [this] {
        app::runHandler(SpeedButton11, [this] { SpeedButton11Click(); }, false);
    });
    connect(&app::handlerEvents(), &app::HandlerEvents::handlerFinished, this, &TfrmQuarvo::refreshUndoneRows);
}

void TfrmQuarvo::SpeedButton6Click() {
    // Confirmed or cancelled: the last confirmed name serves either way.
    OpenDialog1.execute();
    edtAlias->setText(edtServer->text() + pathAfterDrive(OpenDialog1.fileName));
}

void TfrmQuarvo::btnconClick() {
    if (btncon->text() == conectar) {
        Conect_discont(true);
        btncon->setText(desconectar);
        // Opening the history settles entries a program left pending when it
        // ended between a commit and its record.
        try {
            historyKeeper.openedStore();
        } catch (const std::exception& e) {
            app::showMessage(QStringLiteral("O histórico de alterações deste banco não pôde ser aberto: as operações "
                                            "pedirão para ser executadas sem histórico.\n\n%1")
                                 .arg(QString::fromLocal8Bit(e.what())));
        }
        replaceItemsKeepingText(edtArquivo, dtbSuporte.tableNames(chkTblSistem->isChecked()
                                                                      ? db::Connection::Relations::All
                                                                      : db::Connection::Relations::UserOnly));
    } else {
        Conect_discont(false);
        btncon->setText(conectar);
    }
}

void TfrmQuarvo::Conect_discont(bool Conectar) {
    if (!Conectar) {
        dtbSuporte.close();
        return;
    }
    dtbSuporte.setDatabase(edtAlias->text());
    openAskingPassword();
}

// The password is never stored: when the server wants one that neither the
// session nor ISC_PASSWORD gave, the operator is asked once and the answer is
// kept in memory for the rest of the session.
void TfrmQuarvo::openAskingPassword() {
    try {
        dtbSuporte.open();
        return;
    } catch (const db::DbError& e) {
        if (!db::Connection::isMissingPasswordError(e)) throw;
        const auto typed = app::dialogs().password(
            {QStringLiteral("Senha"),
             QStringLiteral("Senha do usuário %1 em %2:").arg(dtbSuporte.user(), dtbSuporte.database())});
        if (!typed) throw;
        dtbSuporte.setPassword(*typed);
    }
    try {
        dtbSuporte.open();
    } catch (...) {
        // A refused password is not kept: the next connect asks again.
        dtbSuporte.setPassword({});
        throw;
    }
}

void TfrmQuarvo::btnFecharClick() {
    if (chkcommit->isChecked()) SpeedButton9Click();
    Conect_discont(false);
}

bool TfrmQuarvo::dtmSuporteCommit(db::DataSet* /*DataSet*/) {
    try {
        dtbSuporte.commit();
        return true;
    } catch (...) {
        // Whatever refused the commit, the work is undone; a failing rollback
        // goes on to the caller.
        dtbSuporte.rollback();
        app::showMessage(ops::refusedCommitMessage());
        return false;
    }
}

// Deferred to the end of the handler so that a walk that goes on past a
// refused commit (the copy) keeps its place among the rows. The SQL tab's
// result is closed rather than read again: that would run the operator's
// statement a second time unasked.
void TfrmQuarvo::refreshUndoneRows() {
    if (app::handlerEvents().running() > 0) return;
    if (qryScript.holdsUndoneRows()) qryScript.close();
    if (!Table.holdsUndoneRows()) return;
    app::guarded(this, [this] {
        try {
            Table.reopen(keepRowWithin);
        } catch (const Error& e) {
            throw Error(QStringLiteral("A transação foi desfeita (rollback), mas a tabela %1 não pôde ser reaberta "
                                       "para mostrar os dados atuais.\n\n%2")
                            .arg(Table.tableName(), e.message()));
        }
    });
}

void TfrmQuarvo::SpeedButton9Click() {
    dtmSuporteCommit(&Table);
    app::showMessage(QStringLiteral("Commit Executado"));
}

void TfrmQuarvo::SpeedButton10Click() { SpeedButton9Click(); }

void TfrmQuarvo::SpeedButton11Click() {
    Table.cancel();
    dtbSuporte.rollback();
    app::showMessage(QStringLiteral("Rollback Executado"));
}

}  // namespace quarvo
