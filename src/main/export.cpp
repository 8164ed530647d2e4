// The two export buttons: the browsed table or the SQL tab's query into a
// spreadsheet file.

#include "main/uFrmQuarvo.h"

#include "app/application.h"
#include "app/dialogs.h"
#include "main/longwork.h"
#include "ops/export.h"

#include <QDir>
#include <QFileInfo>

namespace quarvo {

namespace {

// Both export buttons lead to one routine that asks for a path, checks it and hands it to a writer
// run as long work. SpeedButton12 passes Table and btnExcel passes qryScript; ExportaPlanilha
// wraps either data set in a callback, so exportToSpreadsheet deals only with names, questions and
// messages. The writer is called once the name has passed the checks and the operator has agreed
// to replace a file that already exists.
const QString extensao = QStringLiteral("xlsx");

// Blanks and control characters (codes up to 32) off both ends.
QString trimControls(const QString& s) {
    // The two ends close in on each other: a tab, a blank, "a b.xlsx" and a line feed give begin 2
    // and end 10, and the inner blank stays. Text made only of such characters ends with begin
    // equal to end, hence empty.
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin].unicode() <= 32) ++begin;
    while (end > begin && s[end - 1].unicode() <= 32) --end;
    return s.mid(begin, end - begin);
}

void mensagemErro(const QString& text) {
    app::messageBox(QStringLiteral("Mensagem de Erro"), text, app::MsgIcon::Question,
                    app::MsgButton::Ok, app::MsgButton::Ok);
}

}  // namespace

void TfrmQuarvo::connectExportHandlers() {
    app::connectGuarded(SpeedButton12, &QAbstractButton::clicked, this, &TfrmQuarvo::SpeedButton12Click);
    app::connectGuarded(btnExcel, &QAbstractButton::clicked, this, &TfrmQuarvo::btnExcelClick);
}

void TfrmQuarvo::SpeedButton12Click() { ExportaPlanilha(Table); }

void TfrmQuarvo::btnExcelClick() { ExportaPlanilha(qryScript); }

void TfrmQuarvo::ExportaPlanilha(db::DataSet& DataSet) {
    // The buttons show an icon: the progress window takes their tooltip or,
    // without one, the dialog's title.
    QAbstractButton* button = &DataSet == &Table ? static_cast<QAbstractButton*>(SpeedButton12) : btnExcel;
    const QString title = !button->text().isEmpty() ? button->text()
                          : !button->toolTip().isEmpty() ? button->toolTip()
                                                         : QStringLiteral("Salvar para Microsoft Excel");
    exportToSpreadsheet(title, [&](const QString& nome, ops::Progress& p) { ops::exportSpreadsheet(DataSet, nome, p); });
}

void TfrmQuarvo::exportToSpreadsheet(const QString& title,
                                     const std::function<void(const QString& path, ops::Progress&)>& write) {
    app::FileDialog dialogo(app::FileDialogKind::Save);
    dialogo.title = QStringLiteral("Salvar para Microsoft Excel");
    // No drive letters here: the user's home folder stands for "C:\".
    dialogo.initialDir = QDir::homePath();
    dialogo.defaultExt = QStringLiteral("*.") + extensao;
    dialogo.filter = QStringLiteral("Microsoft Excel|*.") + extensao;

    QString nome;
    // A dismissed dialog leaves nome empty, so it meets the same message as a blank name.
    if (dialogo.execute()) nome = trimControls(dialogo.fileName);
    if (nome.isEmpty()) {
        mensagemErro(QStringLiteral("Por favor informe um nome para o arquivo."));
        return;
    }
    // The case counts: "dados.xlsx" passes, while a name that arrives here as "dados.XLSX" is
    // refused.
    if (!nome.endsWith(QStringLiteral(".") + extensao, Qt::CaseSensitive)) {
        mensagemErro(QStringLiteral("O nome do arquivo '%1' é inválido.").arg(nome));
        return;
    }
    if (QFileInfo::exists(nome)) {
        const auto resposta = app::messageBox(
            QStringLiteral("Mensagem de Questionamento"),
            QStringLiteral("O arquivo '%1' já existe. Deseja substítuílo?").arg(nome),
            app::MsgIcon::Question, app::MsgButton::Yes | app::MsgButton::No | app::MsgButton::Cancel,
            app::MsgButton::Yes);
        // No and Cancel both end the export here, without going back to the file dialog.
        if (resposta != app::MsgButton::Yes) return;
    }

    // On false the message of success below must not appear, so the method ends here.
    if (!runLongWork(*this, title, [&](ops::Progress& p) { write(nome, p); })) return;

    app::messageBox(QStringLiteral("Mensagem de Informação"),
                    QStringLiteral("Arquivo '%1' gerado com sucesso.").arg(nome),
                    app::MsgIcon::Information, app::MsgButton::Ok, app::MsgButton::Ok);
}

}  // namespace quarvo
