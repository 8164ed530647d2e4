// The status line at the foot of the window: the connection, the browsed
// table with the rows read so far, the active filter and order, and whether
// the open transaction holds changes that no commit or rollback has settled.

#include "main/uFrmQuarvo.h"

#include "app/application.h"

#include <QLabel>
#include <QStatusBar>

namespace quarvo {

namespace {

// Filters can be long and span lines; the line shows their start.
constexpr int longestShown = 80;

QString oneLine(const QString& text) {
    QString line = text.simplified();
    if (line.size() > longestShown) line = line.left(longestShown - 1) + QChar(0x2026);
    return line;
}

// A connection string goes to a server when it names one: "inet://...", or
// a host before the first colon ("host:path", "host/port:path"); a path of
// its own ("/dados/loja.fdb", even with a colon further on) is a file that
// the embedded engine opens.
bool namesServer(const QString& database) {
    if (database.contains(QStringLiteral("://"))) return true;
    const qsizetype colon = database.indexOf(QLatin1Char(':'));
    return colon > 0 && !database.startsWith(QLatin1Char('/')) && !database.startsWith(QLatin1Char('.'));
}

QLabel* addSection(QStatusBar* bar, const char* name, int stretch) {
    auto* label = new QLabel(bar);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    bar->addWidget(label, stretch);
    return label;
}

}  // namespace

void TfrmQuarvo::setupStatus() {
    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setSizeGripEnabled(false);
    lblStatusConexao = addSection(sbStatus, "lblStatusConexao", 3);
    lblStatusTabela = addSection(sbStatus, "lblStatusTabela", 2);
    lblStatusFiltro = addSection(sbStatus, "lblStatusFiltro", 3);
    lblStatusCelula = addSection(sbStatus, "lblStatusCelula", 2);
    lblStatusPendente = addSection(sbStatus, "lblStatusPendente", 0);
    lblStatusPendente->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));

    connect(&app::handlerEvents(), &app::HandlerEvents::handlerFinished, this, &TfrmQuarvo::updateStatus);
    // Rows read as the grid scrolls or a walk goes on, and reopenings.
    for (GridModel* source : {&dtstable, &dtsScript}) {
        connect(source, &QAbstractItemModel::modelReset, this, &TfrmQuarvo::updateStatus);
        connect(source, &QAbstractItemModel::rowsInserted, this, &TfrmQuarvo::updateStatus);
        connect(source, &GridModel::rowsRead, this, &TfrmQuarvo::updateStatus);
    }
    updateStatus();
}

void TfrmQuarvo::updateStatus() {
    if (!dtbSuporte.connected()) {
        lblStatusConexao->setText(QStringLiteral("Desconectado"));
    } else {
        const QString& database = dtbSuporte.database();
        QString text =
            (namesServer(database) ? QStringLiteral("Servidor: %1") : QStringLiteral("Embarcado: %1")).arg(database);
        const QString engine = dtbSuporte.serverDescription();
        if (!engine.isEmpty()) text += QStringLiteral(" (%1)").arg(engine);
        lblStatusConexao->setText(text);
    }
    lblStatusConexao->setToolTip(lblStatusConexao->text());

    if (!Table.active()) {
        lblStatusTabela->setText(QStringLiteral("Nenhuma tabela aberta"));
    } else if (Table.allFetched()) {
        lblStatusTabela->setText(QStringLiteral("Tabela %1: %2 registros, todos lidos")
                                     .arg(oneLine(Table.tableName()))
                                     .arg(Table.fetchedCount()));
    } else {
        lblStatusTabela->setText(QStringLiteral("Tabela %1: %2 registros lidos")
                                     .arg(oneLine(Table.tableName()))
                                     .arg(Table.fetchedCount()));
    }

    QStringList settings;
    if (Table.filtered() && !Table.filter().trimmed().isEmpty())
        settings << QStringLiteral("Filtro: %1").arg(oneLine(Table.filter()));
    if (!Table.indexFieldNames().trimmed().isEmpty())
        settings << QStringLiteral("Ordem: %1").arg(oneLine(Table.indexFieldNames()));
    lblStatusFiltro->setText(settings.isEmpty() ? QStringLiteral("Sem filtro") : settings.join(QStringLiteral("  |  ")));
    lblStatusFiltro->setToolTip(Table.filtered() ? Table.filter() : QString());

    lblStatusPendente->setText(dtbSuporte.hasPendingChanges() ? QStringLiteral("alterações não confirmadas")
                                                              : QString());
}

}  // namespace quarvo
