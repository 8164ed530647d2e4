#include "ops/history/setrecording.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/rawrows.h"
#include "db/sqltext.h"
#include "ops/history/internal.h"

#include <algorithm>
#include <cstring>

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;
using namespace historyinternal;

namespace {

constexpr int maxCascadeDepth = 8;

QString whereOf(const std::optional<QString>& filter) {
    return filter ? QStringLiteral(" WHERE (") + *filter + QLatin1Char(')') : QString();
}

// Runs a selectable block, recording each row it returns; stops between rows
// when asked. A stop or a full disk undoes what the block did. A block may
// hand back `perFetch` rows a fetch: its first column (QV_N) then says how
// many of them the fetch holds, and each row takes the same number of
// columns after it.
int64_t recordRows(db::Connection& conn, history::Recorder& rec, const QString& block, Progress& progress,
                   int64_t before, const std::function<void(const std::vector<db::RawColumn>&)>& described,
                   size_t perFetch = 0) {
    int64_t done = before;
    StatementScope scope(progress, conn);
    db::RowStream rows(conn, block);
    const std::vector<db::RawColumn>& cols = rows.columns();
    const size_t first = perFetch ? 1 : 0;
    const size_t width = perFetch ? (cols.size() - 1) / perFetch : cols.size();
    described(std::vector<db::RawColumn>(cols.begin() + qsizetype(first), cols.begin() + qsizetype(first + width)));
    db::RawRow row, count;
    while (rows.fetch()) {
        size_t n = 1;
        if (perFetch) {
            rows.values(0, 1, count);
            int32_t held = 0;
            if (!count[0].null) std::memcpy(&held, count[0].bytes.constData(), sizeof held);
            n = size_t(std::clamp<int32_t>(held, 0, int32_t(perFetch)));
        }
        for (size_t i = 0; i < n; ++i) {
            rows.values(first + i * width, width, row);
            rec.row(row);
            ++done;
            if (progress.stopRequested(done)) throw Cancelled(statementCancelledMessage());
        }
    }
    return done - before;
}

// Rows a fetch of the deleting block hands back: a fetch of a selectable
// block costs the engine about as much as deleting its row, so several rows
// go in one message, as many as fit a modest one.
size_t rowsPerFetch(const std::vector<db::RawColumn>& cols) {
    size_t bytes = 0;
    for (const db::RawColumn& c : cols) bytes += (c.isBlob() ? 8 : c.length) + 8;
    return std::clamp<size_t>(32000 / std::max<size_t>(bytes, 1), 1, 16);
}

// The rows of children that a delete of `parentFilter` rows of `parent`
// would take with it, deleted (or set to null) first and recorded, deepest
// first. Returns the rows it changed.
int64_t recordChildren(db::Connection& conn, history::Recorder& rec, const TableFacts& parent,
                       const QString& parentWhere, Progress& progress, int depth, int64_t done);

int64_t recordDelete(db::Connection& conn, history::Recorder& rec, const TableFacts& t, const QString& where,
                     Progress& progress, int depth, int64_t done) {
    int64_t changed = recordChildren(conn, rec, t, where, progress, depth, done);
    if (t.triggers) rec.note(triggersNote(t.name));
    // The key first, then the other stored columns.
    QStringList cols = t.key;
    for (const QString& c : t.columns)
        if (!t.key.contains(c)) cols << c;
    QStringList selects;
    for (const QString& c : cols) selects << q(c);
    size_t perFetch = 1;
    {
        db::RowStream shape(conn, QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(selects.join(u','), t.ident));
        perFetch = rowsPerFetch(shape.columns());
    }
    // The cursor's rows are fetched and deleted `perFetch` at a time into
    // the slots of one message; QV_N says how many slots the message holds.
    QStringList outs{QStringLiteral("QV_N INTEGER")}, body;
    for (size_t r = 0; r < perFetch; ++r) {
        QStringList intos;
        for (qsizetype i = 0; i < cols.size(); ++i) {
            const QString v = QStringLiteral("QV_R%1_%2").arg(r).arg(i);
            outs << v + u' ' + typeOf(t.ident, cols[i]);
            intos << u':' + v;
        }
        body << QStringLiteral("FETCH QV_ROWS INTO %1; IF (ROW_COUNT = 0) THEN LEAVE; "
                               "DELETE FROM %2 WHERE CURRENT OF QV_ROWS; QV_N = %3;")
                    .arg(intos.join(u','), t.ident)
                    .arg(r + 1);
    }
    const QString block = QStringLiteral("EXECUTE BLOCK RETURNS (%1) AS DECLARE QV_ROWS CURSOR FOR (SELECT %2 FROM %3%4); "
                                         "BEGIN OPEN QV_ROWS; WHILE (1 = 1) DO BEGIN QV_N = 0; %5 SUSPEND; END "
                                         "IF (QV_N > 0) THEN SUSPEND; CLOSE QV_ROWS; END")
                              .arg(outs.join(u','), selects.join(u','), t.ident, where, body.join(u' '));
    changed += recordRows(conn, rec, block, progress, done + changed, [&](const std::vector<db::RawColumn>& described) {
        Section s;
        s.table = t.name;
        s.kind = ChangeKind::Deleted;
        for (size_t i = 0; i < described.size(); ++i) {
            db::RawColumn c = described[i];
            c.name = cols[qsizetype(i)];
            (qsizetype(i) < t.key.size() ? s.key : s.changed).push_back(c);
        }
        rec.section(s);
    }, perFetch);
    return changed;
}

int64_t recordUpdate(db::Connection& conn, history::Recorder& rec, const TableFacts& t, const QStringList& columns,
                     const QStringList& assignments, const QString& where, Progress& progress, int64_t done) {
    if (t.triggers) rec.note(triggersNote(t.name));
    // A row of a table without a key is named by the whole row the UPDATE
    // leaves, which it returns; a key is read with the old values.
    const bool wholeRow = t.key.isEmpty();
    const QStringList& names = wholeRow ? t.whole : t.key;
    QStringList outs, selects, intos, returning, returnInto;
    for (qsizetype i = 0; i < names.size(); ++i) {
        outs << var("K", size_t(i)) + u' ' + typeOf(t.ident, names[i]);
        (wholeRow ? returning : selects) << q(names[i]);
        (wholeRow ? returnInto : intos) << u':' + var("K", size_t(i));
    }
    for (qsizetype i = 0; i < columns.size(); ++i) {
        outs << var("O", size_t(i)) + u' ' + typeOf(t.ident, columns[i]);
        selects << q(columns[i]);
        intos << u':' + var("O", size_t(i));
    }
    for (qsizetype i = 0; i < columns.size(); ++i) {
        outs << var("N", size_t(i)) + u' ' + typeOf(t.ident, columns[i]);
        returning << q(columns[i]);
        returnInto << u':' + var("N", size_t(i));
    }
    const QString block = QStringLiteral("EXECUTE BLOCK RETURNS (%1) AS BEGIN FOR SELECT %2 FROM %3%4 INTO %5 "
                                         "AS CURSOR QV_ROWS DO BEGIN UPDATE %3 SET %6 WHERE CURRENT OF QV_ROWS "
                                         "RETURNING %7 INTO %8; SUSPEND; END END")
                              .arg(outs.join(u','), selects.join(u','), t.ident, where, intos.join(u','),
                                   assignments.join(u','), returning.join(u','), returnInto.join(u','));
    return recordRows(conn, rec, block, progress, done, [&](const std::vector<db::RawColumn>& described) {
        Section s;
        s.table = t.name;
        s.kind = ChangeKind::Updated;
        s.wholeRow = wholeRow;
        for (qsizetype i = 0; i < names.size(); ++i) {
            db::RawColumn c = described[size_t(i)];
            c.name = names[i];
            s.key.push_back(c);
        }
        for (qsizetype i = 0; i < columns.size(); ++i) {
            db::RawColumn c = described[size_t(names.size() + i)];
            c.name = columns[i];
            s.changed.push_back(c);
        }
        rec.section(s);
    });
}

int64_t recordChildren(db::Connection& conn, history::Recorder& rec, const TableFacts& parent,
                       const QString& parentWhere, Progress& progress, int depth, int64_t done) {
    int64_t changed = 0;
    for (const TableFacts::Child& child : parent.children) {
        if (child.table == parent.name || depth >= maxCascadeDepth) {
            rec.note(QStringLiteral("As linhas de %1 ligadas por chave estrangeira (%2) não estão no histórico.")
                         .arg(child.table, child.rule));
            continue;
        }
        const TableFacts c = tableFacts(conn, child.table);
        QStringList join;
        for (qsizetype i = 0; i < child.columns.size(); ++i)
            join << parent.ident + u'.' + q(child.parentColumns[i]) + QStringLiteral(" = ") + c.ident + u'.' +
                        q(child.columns[i]);
        const QString exists = QStringLiteral("EXISTS (SELECT 1 FROM %1%2 %3 %4)")
                                   .arg(parent.ident, parentWhere, parentWhere.isEmpty() ? "WHERE" : "AND",
                                        join.join(QStringLiteral(" AND ")));
        const QString where = QStringLiteral(" WHERE (") + exists + u')';
        if (child.rule == QLatin1String("CASCADE")) {
            changed += recordDelete(conn, rec, c, where, progress, depth + 1, done + changed);
        } else {
            QStringList assignments;
            const QString value = child.rule == QLatin1String("SET NULL") ? QStringLiteral("NULL") : QStringLiteral("DEFAULT");
            for (const QString& col : child.columns) assignments << q(col) + QStringLiteral(" = ") + value;
            changed += recordUpdate(conn, rec, c, child.columns, assignments, where, progress, done + changed);
        }
    }
    return changed;
}

// Runs `record` as one unit that a stop or a full disk undoes; the entry
// waits for the commit when it ends well and says "not applied" otherwise.
int64_t recordedUnderSavepoint(db::Connection& conn, HistoryScope& scope, history::Recorder& rec,
                  const std::function<int64_t()>& record) {
    conn.setSavepoint(statementSavepoint);
    int64_t rows = 0;
    try {
        rows = record();
        rec.finish();
    } catch (const history::NoRoom& e) {
        rec.abandon();
        conn.rollbackToSavepoint(statementSavepoint);
        throw NeedsConsent(noRoomQuestion(e, *scope.store));
    } catch (const Cancelled&) {
        rec.abandon();
        conn.rollbackToSavepoint(statementSavepoint);
        throw;
    } catch (const db::DbError& e) {
        rec.abandon();
        if (db::Connection::isConnectionLostError(e)) throw;
        conn.rollbackToSavepoint(statementSavepoint);
        if (db::Connection::isCancelledError(e)) throw Cancelled(statementCancelledMessage());
        throw;
    } catch (...) {
        rec.abandon();
        throw;
    }
    conn.releaseSavepoint(statementSavepoint);
    return rows;
}

// Runs one recorded statement, again where the server would have run a plain
// statement again (see Connection::restartsAfterConcurrentUpdate); the
// record of the attempt that met the lock goes.
int64_t withRestarts(db::Connection& conn, HistoryScope& scope, const std::function<int64_t()>& attempt) {
    for (int tries = 1;; ++tries) {
        const QString before = scope.store->lastBegun();
        try {
            return attempt();
        } catch (const db::DbError& e) {
            if (!e.concurrentUpdate() || !conn.restartsAfterConcurrentUpdate() || tries >= 5) throw;
            if (scope.store->lastBegun() != before) scope.store->discard(scope.store->lastBegun());
        }
    }
}

history::Recorder beginEntry(HistoryScope& scope, const QString& operation, const QString& table,
                             const std::optional<QString>& filter) {
    try {
        return scope.store->begin(operation, table, filter.value_or(QString()));
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *scope.store));
    }
}

// Refuses, before anything changes, a record the disk has no room for at
// all; a record that outgrows the room while it is written is undone and
// the operator asked (see recordedUnderSavepoint). The rows are not counted first: a
// pass over a table just changed would pay for collecting its old versions,
// which the change itself then finds done, and double the time.
void checkRoomToBegin(HistoryScope& scope) {
    try {
        scope.store->checkRoom(0);
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *scope.store));
    }
}

int64_t runPlain(db::Connection& conn, const QString& statement, Progress& progress) {
    StatementScope scope(progress, conn);
    try {
        return db::executeCounting(conn, statement);
    } catch (const db::DbError& e) {
        if (db::Connection::isCancelledError(e)) throw Cancelled(statementCancelledMessage());
        throw;
    }
}

}  // namespace

int64_t recordedUpdate(db::Connection& conn, HistoryScope& scope, const QString& operation, const QString& table,
                        const QString& column, const QString& assignment, const std::optional<QString>& filter,
                        Progress& progress) {
    const QString where = whereOf(filter);
    scope.requireHistoryOrConsent();
    if (!scope.active())
        return runPlain(conn, QStringLiteral("UPDATE %1 SET %2%3").arg(table, assignment, where), progress);
    const TableFacts t = tableFacts(conn, db::identifierToName(table));
    const QString columnName = db::identifierToName(column);
    checkRoomToBegin(scope);
    return withRestarts(conn, scope, [&] {
        history::Recorder rec = beginEntry(scope, operation, t.name, filter);
        progress.begin(rowsUnit, -1);
        return recordedUnderSavepoint(conn, scope, rec, [&] {
            return recordUpdate(conn, rec, t, {columnName}, {assignment}, where, progress, 0);
        });
    });
}

int64_t recordedDelete(db::Connection& conn, HistoryScope& scope, const QString& operation, const QString& table,
                        const std::optional<QString>& filter, Progress& progress) {
    const QString where = whereOf(filter);
    scope.requireHistoryOrConsent();
    if (!scope.active()) return runPlain(conn, QStringLiteral("DELETE FROM %1%2").arg(table, where), progress);
    const TableFacts t = tableFacts(conn, db::identifierToName(table));
    checkRoomToBegin(scope);
    return withRestarts(conn, scope, [&] {
        history::Recorder rec = beginEntry(scope, operation, t.name, filter);
        if (t.key.isEmpty())
            rec.note(QStringLiteral("A tabela %1 não tem chave: desfazer insere as linhas de novo.").arg(t.name));
        progress.begin(rowsUnit, -1);
        return recordedUnderSavepoint(conn, scope, rec, [&] { return recordDelete(conn, rec, t, where, progress, 0, 0); });
    });
}

void noteWithoutHistory(HistoryScope& scope, const QString& operation, const QString& table, const QString& text) {
    if (!scope.store) return;
    try {
        scope.store->noteWithoutHistory(operation, table, text);
    } catch (const history::NoRoom&) {
        // The list of what ran without history is a courtesy: a full disk
        // must not stop the statement the operator asked for.
    }
}

}  // namespace quarvo::ops
