/*
 * Runs database work on behalf of an operation and words what the operator reads about it. The
 * statement helpers share one pattern: a StatementScope brackets the server call, and a DbError
 * that the connection recognises as a cancellation becomes Cancelled with a fixed message, while
 * other errors pass through unchanged. The text helpers build on countText, so counts are grouped
 * the same way everywhere.
 */
#include "ops/progress.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/query.h"

namespace quarvo::ops {

QString statementCancelledMessage() {
    return QStringLiteral("O comando foi interrompido no servidor, que o desfez: nenhum registro foi alterado.");
}

void execStatement(db::Query& query, Progress& progress, bool prepare) {
    try {
        // Declared inside the try, so statementEnded has already run by the time a handler throws
        // Cancelled; it covers the prepare as well as the execution.
        StatementScope scope(progress, query.connection());
        if (prepare) query.prepare();
        query.execSql();
    } catch (const db::DbError& e) {
        if (db::Connection::isCancelledError(e)) throw Cancelled(statementCancelledMessage());
        throw;
    }
}

void openDataSet(db::DataSet& dataSet, Progress& progress) {
    try {
        StatementScope scope(progress, dataSet.connection());
        dataSet.open();
    } catch (const db::DbError& e) {
        if (db::Connection::isCancelledError(e)) throw Cancelled(statementCancelledMessage());
        throw;
    }
}

QString rereadCancelledMessage() {
    return QStringLiteral("A leitura foi interrompida no servidor: nenhum registro foi alterado, e a grade mostra os "
                          "registros que mostrava antes.");
}

void rereadDataSet(db::DataSet& dataSet, Progress& progress, const std::function<void()>& change) {
    try {
        StatementScope scope(progress, dataSet.connection());
        change();
    } catch (const db::DbError& e) {
        if (db::Connection::isCancelledError(e)) throw Cancelled(rereadCancelledMessage());
        throw;
    }
}

const QString& refusedCommitMessage() {
    static const QString text =
        QStringLiteral("Transação não efetuada, será revertida, favor tentar novamente.");
    return text;
}

bool commitWork(db::Connection& connection, Progress& progress, const QString& detail) {
    try {
        connection.commit();
        return true;
    } catch (...) {
        // Whatever refused the commit, the work is undone; a failing rollback
        // goes on to the caller.
        connection.rollback();
        // Told only after the rollback succeeded, so the message never precedes the undoing it
        // reports.
        progress.tell(detail.isEmpty() ? refusedCommitMessage() : refusedCommitMessage() + QStringLiteral("\n\n") + detail);
        return false;
    }
}

QString countText(int64_t n) {
    QString digits = QString::number(n < 0 ? -n : n);
    // Works from the right so that earlier insertions do not shift later positions: 12345 gets one
    // dot at 2, giving "12.345". Stopping at 0 keeps "100.000" free of a leading dot.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u'.');
    return n < 0 ? u'-' + digits : digits;
}

QString countOf(int64_t n, const QString& singular, const QString& plural) {
    return countText(n) + u' ' + (n == 1 ? singular : plural);
}

QString rowsText(int64_t n) { return countOf(n, QStringLiteral("registro"), QStringLiteral("registros")); }

QString progressText(const QString& what, int64_t done, int64_t total, int64_t elapsedMs) {
    const int64_t seconds = elapsedMs / 1000;
    // Minutes are not folded into hours: 65000 ms gives "1:05", an hour "60:00".
    const QString time = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (what.isEmpty()) return QStringLiteral("Comando em execução no servidor · ") + time;
    QString text = total >= 0 ? QStringLiteral("%1 de %2 %3").arg(countText(done), countText(total), what)
                              : QStringLiteral("%1 %2").arg(countText(done), what);
    text += QStringLiteral(" · ") + time;
    // The threshold also keeps the divisor above zero; 12345 done in 5000 ms gives 2.469 per
    // second.
    if (elapsedMs >= 500) text += QStringLiteral(" · %1 %2/s").arg(countText(done * 1000 / elapsedMs), what);
    return text;
}

}  // namespace quarvo::ops
