/*
 * Builds bulk SQL changes from checked names and the operator's values, runs them in the server
 * and commits them. The single-table operations rewrite the shared query's text, add the filter if
 * there is one, and go through one common path: ask for history or consent, execute, commit,
 * reopen the browsed table. With the history active, a recording function gets the same table,
 * assignment and filter and makes the change in place of the query's text. Emptying several tables
 * repeats the execute and commit steps for each one and keeps count, so that a stop can tell what
 * is already done.
 */
#include "ops/statements.h"

#include "common/formats.h"
#include "db/query.h"
#include "db/sqltext.h"
#include "db/table.h"
#include "ops/history/setrecording.h"

namespace quarvo::ops {

namespace {

const QString deleteFrom = QStringLiteral("delete from ");

// Without a filter nothing is added, so the statement reaches every row of the table.
void addFilterCondition(const StatementTarget& target) {
    if (!target.filter) return;
    target.sql.addLine(QStringLiteral("WHERE"));
    target.sql.addLine(QLatin1Char('(') + *target.filter + QLatin1Char(')'));
}

// "--" opens a comment in SQL: "PRECO= PRECO--2" would set the column to
// itself and report success. A negative constant after "-" is set off by one
// blank, so the line still reads as typed and the server subtracts it.
QString minusBefore(const QString& constant) {
    return constant.startsWith(u'-') ? QStringLiteral("- ") : QStringLiteral("-");
}

// The statement in `target.sql` runs as it is without history; with it, the
// same change runs through the statement that records its rows.
void runCommitReopen(const StatementTarget& target, Progress& progress,
                     const std::function<void(HistoryScope&)>& recorded) {
    // A copy, because `target` is const here and `recorded` takes a scope it may modify.
    HistoryScope history = target.history;
    // Asked before anything runs: when this throws, no row has changed and no commit follows.
    history.requireHistoryOrConsent();
    if (history.active())
        recorded(history);
    else
        execStatement(target.sql, progress);
    // Reached only when the statement did not throw, so a failed change is neither committed here
    // nor shown by a reopening.
    commitAndReopen(target.browsed, progress);
}

}  // namespace

QString typedName(const QString& text) { return db::checkIdentifier(text); }

void reopenBrowsedTable(db::Table& browsed) {
    if (browsed.tableName().isEmpty()) return;
    browsed.close();
    browsed.open();
}

void commitAndReopen(db::Table& browsed, Progress& progress) {
    // Kept for the handler below: without a commit the reopening error goes out unchanged, since a
    // text saying that the change was saved would be false.
    const bool committed = commitWork(browsed.connection(), progress);
    try {
        reopenBrowsedTable(browsed);
    } catch (const Error& e) {
        if (!committed) throw;
        throw Error(committedButNotReopened(browsed.tableName(), e.message()));
    }
}

QString committedButNotReopened(const QString& table, const QString& failure) {
    // Both values go in through one arg() call, which substitutes in a single pass: a "%2" inside
    // the table name stays as it is.
    return QStringLiteral("A alteração foi gravada (commit), mas a tabela %1 não pôde ser reaberta para mostrar o "
                          "resultado. Não repita a operação.\n\n%2")
        .arg(table, failure);
}

void setColumnValue(const StatementTarget& target, const QString& tableText, const QString& columnText,
                    const QString& value, Progress& progress) {
    // Both names are checked before clearSql, so a refused one leaves the query's text as it was.
    const QString table = typedName(tableText);
    const QString column = typedName(columnText);
    db::Query& sql = target.sql;
    sql.clearSql();
    sql.addLine(QStringLiteral("Update ") + table + QStringLiteral(" Set"));
    // Its quotes are doubled, so the value cannot end the literal. A column
    // in charset NONE gets the legacy bytes.
    const QString assignment = column + QStringLiteral("= ") +
                               sql.connection().textLiteral(db::identifierToName(table), db::identifierToName(column), value);
    // The same string serves the plain statement and the recorded one, so both ways set the same
    // value.
    sql.addLine(assignment);
    addFilterCondition(target);
    runCommitReopen(target, progress, [&](HistoryScope& j) {
        recordedUpdate(sql.connection(), j, target.operation, table, column, assignment, target.filter, progress);
    });
}

void applyArithmetic(const StatementTarget& target, const QString& tableText, const QString& columnText,
                     std::optional<Arithmetic> op, const QString& constant, Progress& progress) {
    // Digits, a sign, "." and an exponent: nothing that could change what the
    // statement does.
    if (!textToFloat(constant)) throw Error(notAFloatMessage(constant));
    const QString table = typedName(tableText);
    const QString column = typedName(columnText);
    db::Query& sql = target.sql;
    sql.clearSql();
    sql.addLine(QStringLiteral("Update ") + table + QStringLiteral(" Set"));
    // The column stands on both sides, so each row is computed from its own old value: PRECO,
    // Multiply and 1.1 give "PRECO= PRECO*1.1". A NULL stays NULL.
    const QString assign = column + QStringLiteral("= ") + column;
    QString assignment;
    if (op) switch (*op) {
    case Arithmetic::Add: assignment = assign + u'+' + constant; break;
    // A constant of 5 gives "PRECO= PRECO-5", and -2 gives "PRECO= PRECO- -2".
    case Arithmetic::Subtract: assignment = assign + minusBefore(constant) + constant; break;
    case Arithmetic::Multiply: assignment = assign + u'*' + constant; break;
    case Arithmetic::Divide: assignment = assign + u'/' + constant; break;
    }
    if (op) sql.addLine(assignment);
    addFilterCondition(target);
    // With no operator there is nothing to record: the server refuses the
    // statement as it stands.
    runCommitReopen(target, progress, [&](HistoryScope& j) {
        if (!op) {
            execStatement(sql, progress);
            return;
        }
        recordedUpdate(sql.connection(), j, target.operation, table, column, assignment, target.filter, progress);
    });
}

void deleteRows(const StatementTarget& target, Progress& progress) {
    // The browsed table's own name passes the same check as a typed one before it is joined to the
    // SQL.
    const QString table = typedName(target.browsed.tableName());
    target.sql.clearSql();
    target.sql.addLine(deleteFrom + table);
    addFilterCondition(target);
    runCommitReopen(target, progress, [&](HistoryScope& j) {
        recordedDelete(target.sql.connection(), j, target.operation, table, target.filter, progress);
    });
}

void emptyTables(db::Query& sql, db::Table& browsed, const QStringList& tables,
                 const std::function<void(const QString&)>& starting, Progress& progress, HistoryScope history,
                 const QString& operation) {
    // Asked once for the whole list, while the browsed table is still open and no table has been
    // emptied.
    history.requireHistoryOrConsent();
    progress.begin(QStringLiteral("tabelas"), tables.size());
    browsed.close();
    qsizetype done = 0;
    // `done` is captured by reference and read when the stop happens. With tables A, B and C and a
    // stop while B is being emptied it is 1: A is listed as emptied, B and C as untouched.
    auto stopped = [&] {
        const QStringList emptied = tables.mid(0, done);
        const QStringList untouched = tables.mid(done);
        return Cancelled(QStringLiteral("Tabelas esvaziadas e confirmadas (commit): %1.\nTabelas não tocadas: %2.")
                             .arg(emptied.isEmpty() ? QStringLiteral("nenhuma") : emptied.join(QStringLiteral(", ")),
                                  untouched.isEmpty() ? QStringLiteral("nenhuma") : untouched.join(QStringLiteral(", "))));
    };
    for (const QString& name : tables) {
        if (progress.stopRequested(done)) throw stopped();
        starting(name);
        sql.clearSql();
        sql.addLine(deleteFrom + db::listedIdentifier(name));
        try {
            if (history.active())
                recordedDelete(sql.connection(), history, operation, db::listedIdentifier(name), std::nullopt, progress);
            else
                execStatement(sql, progress);
        } catch (const Cancelled&) {
            throw stopped();
        }
        // Outside the try, so that only a stop of the deletion itself becomes the report above.
        // `done` grows after the commit, which keeps a table whose deletion was stopped among the
        // untouched.
        commitAndReopen(browsed, progress);
        ++done;
    }
}

}  // namespace quarvo::ops
