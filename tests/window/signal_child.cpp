// The program as its entry starts it, for test_signals: after the window is
// shown it connects to the database named by the first argument (unless
// that is empty), leaves a change uncommitted and says "ready" on stdout;
// then it runs until something ends it.

#include "app/startup.h"
#include "db/query.h"
#include "main/uFrmQuarvo.h"

#include <cstdio>

int main(int argc, char** argv) {
    const QString database = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    return quarvo::app::runProgram(argv[0], [database] {
        quarvo::TfrmQuarvo& w = *quarvo::frmQuarvo;
        w.edtServer->setText(QStringLiteral("servidor-do-teste:"));
        if (!database.isEmpty()) {
            w.edtAlias->setText(database);
            w.btncon->click();
            if (!w.dtbSuporte.connected()) {
                std::puts("not connected");
                std::fflush(stdout);
                return;
            }
            quarvo::db::Query change(w.dtbSuporte);
            change.setSql(QStringLiteral("UPDATE T SET V = 2"));
            change.execSql();
        }
        std::puts("ready");
        std::fflush(stdout);
    });
}
