#pragma once
// The main window: five tabs of operator inputs over a grid, and the
// connection with its data sets. Its handlers live in one file per feature
// (connection.cpp, ...); each is connected through the guard, so a failure
// ends the handler and is reported by the utility form.

#include "app/dialogs.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "ui_uFrmQuarvo.h"

#include <QWidget>

namespace quarvo {

class TfrmQuarvo : public QWidget, public Ui::TfrmQuarvo {
    Q_OBJECT
public:
    explicit TfrmQuarvo(QWidget* parent = nullptr);
    ~TfrmQuarvo() override;

    // Start-up and closing.
    void FormActivate();
    void FormClose();

    // Connection and transaction (connection.cpp).
    void SpeedButton6Click();
    void btnconClick();
    void Conect_discont(bool Conectar);
    void btnFecharClick();
    void SpeedButton9Click();
    void SpeedButton10Click();
    void SpeedButton11Click();
    // Commits the whole open transaction; a refused commit is rolled back and
    // reported here, never passed on. The data set is not used.
    void dtmSuporteCommit(db::DataSet* DataSet = nullptr);

    // The connection before its data sets: they are released first.
    db::Connection dtbSuporte;
    db::Query sql;
    db::Table Table;
    db::Query qryScript;
    // The field that the text panel writes back.
    QString nomeScript;
    app::FileDialog OpenDialog1;
    app::FileDialog AbrirArq;

    // SQL tab (sqlconsole.cpp).
    void Button1Click();
    void Button2Click();
    void btnExecutClick();
    void Button3Click();
    // Whether the text panel's memo holds the script runner's error list
    // rather than a field's text: a script run sets it, loading a field's
    // text into the memo clears it, so "Confirma" can tell the two apart.
    bool memoShowsScriptErrors() const { return memoShowsScriptErrors_; }
    void setMemoShowsScriptErrors(bool on) { memoShowsScriptErrors_ = on; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectConnectionHandlers();
    // SQL tab (sqlconsole.cpp).
    void connectSqlConsoleHandlers();
    void executeScriptLine(const QString& line, qint64& erros);
    bool memoShowsScriptErrors_ = false;
    void openAskingPassword();
    void alignControls();
    QString settingsPath() const;

    bool activated_ = false;
};

extern TfrmQuarvo* frmQuarvo;

}  // namespace quarvo
