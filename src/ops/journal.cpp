/*
 * Updates and deletes table rows through generated Firebird blocks that hand back each row they
 * change, so the change is recorded while it runs, and turns recorded entries back later. A
 * statement is checked for consent and disk room, opens an entry, runs inside a savepoint and
 * sends its rows to the recorder. Undo reads an entry's sections backwards and records itself as a
 * new entry. Its savepoint stays open until keepUndo or dropUndo ends it. HistoryKeeper holds the
 * store of the connected database and passes on how each transaction ended. Recording, undo and
 * display share one row layout: key, then old values, then new ones.
 */
#include "ops/journal.h"

#include "common/formats.h"
#include "db/charset.h"
#include "db/dataset.h"
#include "db/rawrows.h"
#include "db/sqltext.h"
#include "ops/tablejournal.h"
#include "ops/walks.h"

#include <firebird/Interface.h>

#include <QLocale>
#include <QtEndian>
#include <cstring>
#include <set>

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;

namespace {

const QString savepointName = QStringLiteral("QUARVO_HISTORICO");
// Needs a name of its own because it stays open after undoEntry returns: a journaled statement
// that set a savepoint of the same name in the same transaction would replace it.
const QString undoSavepoint = QStringLiteral("QUARVO_DESFAZER");
// Ends the recursion where foreign keys form a loop over several tables, such as A to B and back
// to A, which the test for a table that refers to itself does not catch.
constexpr int maxCascadeDepth = 8;

// What the catalogue says of a table, for recording and undoing its rows.
struct TableFacts {
    QString name;   // as stored
    QString ident;  // as an identifier that always works
    // Empty when the table has no usable key. Updates are then refused a record, while deletes are
    // still recorded as whole rows.
    QStringList key;
    QStringList columns;  // stored columns (not computed), by position
    bool triggers = false;
    // One foreign key that points at this table, so a table with two such keys appears twice.
    struct Child {
        QString table;
        QString rule;  // CASCADE, SET NULL, SET DEFAULT
        // Paired by index: columns[i] of the child refers to parentColumns[i] of this table.
        QStringList columns, parentColumns;
    };
    std::vector<Child> children;
};

// Takes a name as the catalogue stores it. Text typed as an identifier must pass through
// db::identifierToName first, as journaledUpdate does.
QString q(const QString& name) { return db::listedIdentifier(name); }

// Reads the catalogue afresh at each call and keeps nothing, so a key or trigger altered between
// two operations is seen. The name must be the stored one, since it is compared with the system
// tables as a literal.
TableFacts tableFacts(db::Connection& conn, const QString& name) {
    TableFacts f;
    f.name = name;
    f.ident = q(name);
    const db::Table::Relation r = db::Table::describeRelation(conn, name);
    f.key = r.key;
    const QString lit = db::stringLiteral(name);
    db::Query cat(conn);
    // Computed columns are left out because the server accepts no value for them: an undo that
    // inserts the row again would fail on them.
    cat.setSql(QStringLiteral("SELECT TRIM(rf.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS rf"
                              " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                              " WHERE rf.RDB$RELATION_NAME = %1 AND f.RDB$COMPUTED_BLR IS NULL"
                              " ORDER BY rf.RDB$FIELD_POSITION")
                   .arg(lit));
    cat.open();
    for (cat.first(); !cat.eof(); cat.next()) f.columns << cat.field(0).asString();
    cat.close();
    // Only active triggers that are not the system's own count, as only those can change other
    // data behind the record.
    cat.setSql(QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = %1"
                              " AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0")
                   .arg(lit));
    cat.open();
    f.triggers = cat.field(0).asInteger() > 0;
    cat.close();
    // Finds foreign keys whose delete rule makes the server change child rows by itself. Keys with
    // other rules are not listed, since they never alter a child. Joining the two index segments
    // on their position pairs each child column with the parent column it refers to.
    cat.setSql(QStringLiteral(
                   "SELECT TRIM(rc.RDB$RELATION_NAME), TRIM(rf.RDB$DELETE_RULE), TRIM(rc.RDB$CONSTRAINT_NAME),"
                   " TRIM(s.RDB$FIELD_NAME), TRIM(ps.RDB$FIELD_NAME)"
                   " FROM RDB$RELATION_CONSTRAINTS rc"
                   " JOIN RDB$REF_CONSTRAINTS rf ON rf.RDB$CONSTRAINT_NAME = rc.RDB$CONSTRAINT_NAME"
                   " JOIN RDB$RELATION_CONSTRAINTS pc ON pc.RDB$CONSTRAINT_NAME = rf.RDB$CONST_NAME_UQ"
                   " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
                   " JOIN RDB$INDEX_SEGMENTS ps ON ps.RDB$INDEX_NAME = pc.RDB$INDEX_NAME"
                   "  AND ps.RDB$FIELD_POSITION = s.RDB$FIELD_POSITION"
                   " WHERE rc.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' AND pc.RDB$RELATION_NAME = %1"
                   " AND rf.RDB$DELETE_RULE IN ('CASCADE', 'SET NULL', 'SET DEFAULT')"
                   " ORDER BY 3, s.RDB$FIELD_POSITION")
                   .arg(lit));
    cat.open();
    QString constraint;
    for (cat.first(); !cat.eof(); cat.next()) {
        // The rows come sorted by constraint, then by position, so a change of name starts a new
        // child. A key (A, B) that refers to (X, Y) gives two rows but one child, with columns A,
        // B and parentColumns X, Y.
        if (cat.field(2).asString() != constraint) {
            constraint = cat.field(2).asString();
            f.children.push_back({cat.field(0).asString(), cat.field(1).asString(), {}, {}});
        }
        f.children.back().columns << cat.field(3).asString();
        f.children.back().parentColumns << cat.field(4).asString();
    }
    cat.close();
    return f;
}

QString triggersNote(const QString& table) {
    return QStringLiteral("A tabela %1 tem triggers: o que eles mudaram em outras tabelas não está no histórico; "
                          "desfazer restaura só as linhas que a operação alterou.")
        .arg(table);
}

// Counts in steps of 1024 with one decimal and the Brazilian comma: 1536 bytes read as 1,5 kB.
QString sizeText(int64_t bytes) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}


// No filter means the whole table. The parentheses hold a filter such as A = 1 OR B = 2 together
// when recordChildren adds an AND condition after it.
QString whereOf(const std::optional<QString>& filter) {
    return filter ? QStringLiteral(" WHERE (") + *filter + QLatin1Char(')') : QString();
}

// Names for the block's variables that cannot meet a column's name.
QString var(const char* prefix, size_t i) { return QStringLiteral("QV_%1%2").arg(QLatin1String(prefix)).arg(i); }

// Lets the server take type, length and character set from the column itself, so no type has to be
// spelled out here.
QString typeOf(const QString& tableIdent, const QString& column) {
    return QStringLiteral("TYPE OF COLUMN %1.%2").arg(tableIdent, q(column));
}

// Runs a selectable block, recording each row it returns; stops between rows
// when asked. A stop or a full disk undoes what the block did. A block may
// hand back `perFetch` rows a fetch: its first column (QV_N) then says how
// many of them the fetch holds, and each row takes the same number of
// columns after it.
int64_t recordRows(db::Connection& conn, history::Recorder& rec, const QString& block, Progress& progress,
                   int64_t before, const std::function<void(const std::vector<db::RawColumn>&)>& described,
                   size_t perFetch = 0) {
    // Goes on from the rows already counted by earlier blocks of the same operation, so the
    // progress shown does not fall back to zero at each child table.
    int64_t done = before;
    StatementScope scope(progress, conn);
    db::RowStream rows(conn, block);
    const std::vector<db::RawColumn>& cols = rows.columns();
    const size_t first = perFetch ? 1 : 0;
    // With three table columns and 16 rows a fetch the block returns 1 + 16 * 3 = 49 columns, so
    // the width is (49 - 1) / 16 = 3 and slot 2 starts at column 1 + 2 * 3 = 7.
    const size_t width = perFetch ? (cols.size() - 1) / perFetch : cols.size();
    // Only the first slot is described, as the others repeat its types. This comes before the
    // first fetch, so a section is opened even when the block then returns no row.
    described(std::vector<db::RawColumn>(cols.begin() + qsizetype(first), cols.begin() + qsizetype(first + width)));
    db::RawRow row, count;
    while (rows.fetch()) {
        size_t n = 1;
        if (perFetch) {
            rows.values(0, 1, count);
            int32_t held = 0;
            if (!count[0].null) std::memcpy(&held, count[0].bytes.constData(), sizeof held);
            // Keeps the loop inside the columns that exist. A null count leaves `held` at zero and
            // yields no row.
            n = size_t(std::clamp<int32_t>(held, 0, int32_t(perFetch)));
        }
        for (size_t i = 0; i < n; ++i) {
            rows.values(first + i * width, width, row);
            rec.row(row);
            ++done;
            // Leaves through an exception so that journaled takes back the rows already changed.
            // Returning early would keep half of the operation.
            if (progress.stopRequested(done)) throw Cancelled(statementCancelledMessage());
        }
    }
    // Gives only this block's rows. The callers add them to their own totals, so returning `done`
    // would count the earlier ones twice.
    return done - before;
}

// Rows a fetch of the deleting block hands back: a fetch of a selectable
// block costs the engine about as much as deleting its row, so several rows
// go in one message, as many as fit a modest one.
size_t rowsPerFetch(const std::vector<db::RawColumn>& cols) {
    // Every column is charged 8 bytes on top of its length, and a blob counts as 8 because the
    // message carries only its id.
    size_t bytes = 0;
    for (const db::RawColumn& c : cols) bytes += (c.isBlob() ? 8 : c.length) + 8;
    // An INTEGER and a column of 4000 bytes make 12 + 4008 = 4020 bytes, so 7 rows go in a fetch.
    // Narrow rows stop at 16, and a row above 32000 bytes still goes alone.
    return std::clamp<size_t>(32000 / std::max<size_t>(bytes, 1), 1, 16);
}

// The rows of children that a delete of `parentFilter` rows of `parent`
// would take with it, deleted (or set to null) first and recorded, deepest
// first. Returns the rows it changed.
int64_t recordChildren(db::Connection& conn, history::Recorder& rec, const TableFacts& parent,
                       const QString& parentWhere, Progress& progress, int depth, int64_t done);

// Children go first: their rows are found through the parent rows, which must still be there, and
// once the parent is deleted the server's own cascade would have taken them unrecorded. `done` is
// what the operation changed before this call, and the result counts the children too.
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
        // Returns no row and serves only to learn the column types, from which the number of slots
        // is worked out before the block's text is built.
        db::RowStream shape(conn, QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(selects.join(u','), t.ident));
        perFetch = rowsPerFetch(shape.columns());
    }
    // The cursor's rows are fetched and deleted `perFetch` at a time into
    // the slots of one message; QV_N says how many slots the message holds.
    QStringList outs{QStringLiteral("QV_N INTEGER")}, body;
    // Every slot gets variables of its own, QV_R0_0, QV_R0_1 and so on. Their order must stay that
    // of `cols`, because recordRows cuts the message into slots by position.
    for (size_t r = 0; r < perFetch; ++r) {
        QStringList intos;
        for (qsizetype i = 0; i < cols.size(); ++i) {
            const QString v = QStringLiteral("QV_R%1_%2").arg(r).arg(i);
            outs << v + u' ' + typeOf(t.ident, cols[i]);
            intos << u':' + v;
        }
        // QV_N is raised only after the row is deleted, so when the cursor runs out in the third
        // slot it stays at 2. The values left in later slots from the fetch before are then not
        // read.
        body << QStringLiteral("FETCH QV_ROWS INTO %1; IF (ROW_COUNT = 0) THEN LEAVE; "
                               "DELETE FROM %2 WHERE CURRENT OF QV_ROWS; QV_N = %3;")
                    .arg(intos.join(u','), t.ident)
                    .arg(r + 1);
    }
    // All the pieces go in through one arg call, which does not look for markers in the text it
    // inserts: a filter with LIKE '%1' would be altered by a chain of single calls. The last IF
    // sends the partly filled message that LEAVE left behind.
    const QString block = QStringLiteral("EXECUTE BLOCK RETURNS (%1) AS DECLARE QV_ROWS CURSOR FOR (SELECT %2 FROM %3%4); "
                                         "BEGIN OPEN QV_ROWS; WHILE (1 = 1) DO BEGIN QV_N = 0; %5 SUSPEND; END "
                                         "IF (QV_N > 0) THEN SUSPEND; CLOSE QV_ROWS; END")
                              .arg(outs.join(u','), selects.join(u','), t.ident, where, body.join(u' '));
    // Counts the children's rows as already done, so that progress runs on across the tables.
    changed += recordRows(conn, rec, block, progress, done + changed, [&](const std::vector<db::RawColumn>& described) {
        Section s;
        s.table = t.name;
        s.kind = ChangeKind::Deleted;
        for (size_t i = 0; i < described.size(); ++i) {
            // The description carries the names of the block's variables. The undo builds its SQL
            // from the recorded names, so the table's own must replace them.
            db::RawColumn c = described[i];
            c.name = cols[qsizetype(i)];
            (qsizetype(i) < t.key.size() ? s.key : s.changed).push_back(c);
        }
        rec.section(s);
    }, perFetch);
    return changed;
}

// Needs a table with a key, since the undo finds an updated row by nothing else; both callers turn
// keyless tables away before. Each assignment is complete SQL text, and `columns` names the
// columns whose old and new values are kept.
int64_t recordUpdate(db::Connection& conn, history::Recorder& rec, const TableFacts& t, const QStringList& columns,
                     const QStringList& assignments, const QString& where, Progress& progress, int64_t done) {
    if (t.triggers) rec.note(triggersNote(t.name));
    QStringList outs, selects, intos, returning, returnInto;
    // The outputs are declared as keys, old values, new values. Undo and display cut the row by
    // these positions: with one key and two columns it is K0, O0, O1, N0, N1.
    for (qsizetype i = 0; i < t.key.size(); ++i) {
        outs << var("K", size_t(i)) + u' ' + typeOf(t.ident, t.key[i]);
        selects << q(t.key[i]);
        intos << u':' + var("K", size_t(i));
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
    // The old values come from the cursor, read before the row is updated, and the new ones from
    // RETURNING, so an expression such as PRICE * 1.1 is recorded by its result. The keys too are
    // those read before the update.
    const QString block = QStringLiteral("EXECUTE BLOCK RETURNS (%1) AS BEGIN FOR SELECT %2 FROM %3%4 INTO %5 "
                                         "AS CURSOR QV_ROWS DO BEGIN UPDATE %3 SET %6 WHERE CURRENT OF QV_ROWS "
                                         "RETURNING %7 INTO %8; SUSPEND; END END")
                              .arg(outs.join(u','), selects.join(u','), t.ident, where, intos.join(u','),
                                   assignments.join(u','), returning.join(u','), returnInto.join(u','));
    return recordRows(conn, rec, block, progress, done, [&](const std::vector<db::RawColumn>& described) {
        Section s;
        s.table = t.name;
        s.kind = ChangeKind::Updated;
        for (qsizetype i = 0; i < t.key.size(); ++i) {
            db::RawColumn c = described[size_t(i)];
            c.name = t.key[i];
            s.key.push_back(c);
        }
        // Each column is listed once although the row holds it twice. The old and new values have
        // the same type, so the old one's description serves for both.
        for (qsizetype i = 0; i < columns.size(); ++i) {
            db::RawColumn c = described[size_t(t.key.size() + i)];
            c.name = columns[i];
            s.changed.push_back(c);
        }
        rec.section(s);
    });
}

// Takes over the work of the server's delete rules so that their effect is recorded. It must run
// while the parent rows that `parentWhere` selects still exist. Returns the rows changed at this
// level and below.
int64_t recordChildren(db::Connection& conn, history::Recorder& rec, const TableFacts& parent,
                       const QString& parentWhere, Progress& progress, int depth, int64_t done) {
    int64_t changed = 0;
    for (const TableFacts::Child& child : parent.children) {
        // A table that refers to itself is left to the server's own rule, as are children eight
        // levels down. Their rows still change, so the entry says that they are not in it.
        if (child.table == parent.name || depth >= maxCascadeDepth) {
            rec.note(QStringLiteral("As linhas de %1 ligadas por chave estrangeira (%2) não estão no histórico.")
                         .arg(child.table, child.rule));
            continue;
        }
        const TableFacts c = tableFacts(conn, child.table);
        QStringList join;
        // Every column is qualified with its table because parent and child often use the same
        // column name, and an unqualified ID could be taken for the wrong one.
        for (qsizetype i = 0; i < child.columns.size(); ++i)
            join << parent.ident + u'.' + q(child.parentColumns[i]) + QStringLiteral(" = ") + c.ident + u'.' +
                        q(child.columns[i]);
        // For ITEMS.ORDER_ID referring to ORDERS.ID and the filter ID < 10 this gives EXISTS
        // (SELECT 1 FROM ORDERS WHERE (ID < 10) AND ORDERS.ID = ITEMS.ORDER_ID). A grandchild
        // wraps this condition in another EXISTS.
        const QString exists = QStringLiteral("EXISTS (SELECT 1 FROM %1%2 %3 %4)")
                                   .arg(parent.ident, parentWhere, parentWhere.isEmpty() ? "WHERE" : "AND",
                                        join.join(QStringLiteral(" AND ")));
        const QString where = QStringLiteral(" WHERE (") + exists + u')';
        if (child.rule == QLatin1String("CASCADE")) {
            // A cascaded table needs no key, since its rows are kept whole, and it passes through
            // recordDelete so that its own children are followed as well.
            changed += recordDelete(conn, rec, c, where, progress, depth + 1, done + changed);
        } else if (c.key.isEmpty()) {
            rec.note(QStringLiteral("A tabela %1 não tem chave: as linhas que a chave estrangeira mudar (%2) não "
                                    "poderão ser restauradas.")
                         .arg(c.name, child.rule));
        } else {
            // Does by hand what the rule would do. Afterwards these rows no longer refer to the
            // parent, so deleting it finds nothing left to change here.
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
int64_t journaled(db::Connection& conn, Journal& journal, history::Recorder& rec,
                  const std::function<int64_t()>& record) {
    // The savepoint limits an undone operation to its own changes: what the operator did earlier
    // in the same transaction survives a stop.
    conn.setSavepoint(savepointName);
    int64_t rows = 0;
    try {
        rows = record();
        // Finishing belongs inside the try because it can still run out of room, and the rows must
        // then be taken back like the rest.
        rec.finish();
    } catch (const history::NoRoom& e) {
        rec.abandon();
        conn.rollbackToSavepoint(savepointName);
        // Thrown after the rollback, since the question tells the operator that nothing was
        // changed.
        throw NeedsConsent(noRoomQuestion(e, *journal.store));
    } catch (const Cancelled&) {
        rec.abandon();
        conn.rollbackToSavepoint(savepointName);
        throw;
    } catch (const db::DbError& e) {
        rec.abandon();
        // On a lost connection there is no session left to roll back in, and trying would hide the
        // first error behind a second one.
        if (db::Connection::isConnectionLostError(e)) throw;
        conn.rollbackToSavepoint(savepointName);
        // A cancel that the server reports as an error is turned into the same Cancelled as a stop
        // between two rows, so callers see one kind of stop.
        if (db::Connection::isCancelledError(e)) throw Cancelled(statementCancelledMessage());
        throw;
    } catch (...) {
        rec.abandon();
        throw;
    }
    conn.releaseSavepoint(savepointName);
    return rows;
}

// Runs one journaled statement, again where the server would have run a plain
// statement again (see Connection::restartsAfterConcurrentUpdate); the
// record of the attempt that met the lock goes.
int64_t withRestarts(db::Connection& conn, Journal& journal, const std::function<int64_t()>& attempt) {
    for (int tries = 1;; ++tries) {
        // Remembered to tell whether the attempt got as far as opening an entry. Without the
        // comparison a failure before that would discard the entry of an earlier operation.
        const QString before = journal.store->lastBegun();
        try {
            return attempt();
        } catch (const db::DbError& e) {
            // Attempts one to four may be followed by another, and the fifth failure goes to the
            // caller. Cancelled and NeedsConsent are not caught here, so a stop or a question
            // never starts the statement again.
            if (!e.concurrentUpdate() || !conn.restartsAfterConcurrentUpdate() || tries >= 5) throw;
            if (journal.store->lastBegun() != before) journal.store->discard(journal.store->lastBegun());
        }
    }
}

// Opens the entry and turns a full disk into the question for the operator. A missing filter is
// stored as an empty text.
history::Recorder beginEntry(Journal& journal, const QString& operation, const QString& table,
                             const std::optional<QString>& filter) {
    try {
        return journal.store->begin(operation, table, filter.value_or(QString()));
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *journal.store));
    }
}

// Refuses, before anything changes, a record the disk has no room for at
// all; a record that outgrows the room while it is written is undone and
// the operator asked (see journaled). The rows are not counted first: a
// pass over a table just changed would pay for collecting its old versions,
// which the change itself then finds done, and double the time.
void checkRoomToBegin(Journal& journal) {
    try {
        journal.store->checkRoom(0);
    } catch (const history::NoRoom& e) {
        throw NeedsConsent(noRoomQuestion(e, *journal.store));
    }
}

// The way without history: no savepoint, no entry and no rows handed back, only the server's
// count.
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

// Two texts for two moments. Bytes already recorded mean the operation ran and was undone, while
// zero means it never began. In the second, room left below zero is shown as zero: 1 MB available
// and 3 MB needed reads as nothing left.
QString noRoomQuestion(const history::NoRoom& e, const history::Store& store) {
    if (e.recordBytes > 0)
        return QStringLiteral("O histórico desta operação já ocupava %1 (%2 registros) e o disco ficaria com menos que "
                              "os %3 que devem ficar livres (%4).\nA operação foi desfeita: nada foi alterado.\n\n"
                              "Executar a operação sem histórico? Ela não poderá ser desfeita.")
            .arg(sizeText(e.recordBytes), countText(e.recordRows), sizeText(store.settings().keepFreeBytes),
                 store.folder());
    return QStringLiteral("O histórico desta operação não cabe no disco: restariam %1 livres, abaixo dos %2 "
                          "que devem ficar livres (%3).\nNada foi alterado.\n\nExecutar a operação sem histórico? "
                          "Ela não poderá ser desfeita.")
        .arg(sizeText(std::max<int64_t>(e.available - e.needed, 0)), sizeText(store.settings().keepFreeBytes),
             store.folder());
}

QString noKeyQuestion(const QString& table) {
    return QStringLiteral("A tabela %1 não tem chave primária nem chave única de colunas NOT NULL: "
                          "esta alteração não poderá ser desfeita.\n\nExecutar a operação sem histórico?")
        .arg(table);
}

// Notes on what a record of the table's own rows does not cover. The table is given by its stored
// name, not as an identifier, and the children matter only for deletes because only delete rules
// are read from the catalogue.
QStringList rowByRowNotes(db::Connection& conn, const QString& table, bool deleting) {
    const TableFacts t = tableFacts(conn, table);
    QStringList notes;
    if (t.triggers) notes << triggersNote(t.name);
    if (deleting)
        for (const TableFacts::Child& child : t.children)
            notes << QStringLiteral("Os registros de %1 que a chave estrangeira (%2) mudou junto com os excluídos de %3 "
                                    "não estão no histórico: desfazer não os restaura.")
                         .arg(child.table, child.rule, t.name);
    return notes;
}

// `table` and `column` are identifiers as SQL writes them, and `assignment` is the whole text
// after SET. What could refuse the operation comes before the first change: history that cannot be
// opened, a table without key, a full disk.
int64_t journaledUpdate(db::Connection& conn, Journal& journal, const QString& operation, const QString& table,
                        const QString& column, const QString& assignment, const std::optional<QString>& filter,
                        Progress& progress) {
    const QString where = whereOf(filter);
    journal.requireHistoryOrConsent();
    if (!journal.active())
        return runPlain(conn, QStringLiteral("UPDATE %1 SET %2%3").arg(table, assignment, where), progress);
    const TableFacts t = tableFacts(conn, db::identifierToName(table));
    // Asks instead of running unrecorded, since without a key no old value could be put back in
    // its row. A delete goes on in this case.
    if (t.key.isEmpty())
        throw NeedsConsent(noKeyQuestion(t.name));
    const QString columnName = db::identifierToName(column);
    checkRoomToBegin(journal);
    return withRestarts(conn, journal, [&] {
        history::Recorder rec = beginEntry(journal, operation, t.name, filter);
        // The total is unknown (-1) because the rows are not counted beforehand. Being inside the
        // attempt, this starts the progress again at each restart.
        progress.begin(rowsUnit, -1);
        return journaled(conn, journal, rec, [&] {
            return recordUpdate(conn, rec, t, {columnName}, {assignment}, where, progress, 0);
        });
    });
}

// Follows the steps of journaledUpdate, but takes tables without a key: the whole rows are
// recorded, and that is enough to insert them again.
int64_t journaledDelete(db::Connection& conn, Journal& journal, const QString& operation, const QString& table,
                        const std::optional<QString>& filter, Progress& progress) {
    const QString where = whereOf(filter);
    journal.requireHistoryOrConsent();
    if (!journal.active()) return runPlain(conn, QStringLiteral("DELETE FROM %1%2").arg(table, where), progress);
    const TableFacts t = tableFacts(conn, db::identifierToName(table));
    checkRoomToBegin(journal);
    return withRestarts(conn, journal, [&] {
        history::Recorder rec = beginEntry(journal, operation, t.name, filter);
        // The note has to be written within each attempt, as a restart discards the entry together
        // with its notes.
        if (t.key.isEmpty())
            rec.note(QStringLiteral("A tabela %1 não tem chave: desfazer insere as linhas de novo.").arg(t.name));
        progress.begin(rowsUnit, -1);
        return journaled(conn, journal, rec, [&] { return recordDelete(conn, rec, t, where, progress, 0, 0); });
    });
}

// Listens to the connection from the start, so that entries waiting for a commit learn how their
// transaction ended. The connection must outlive this object, which keeps a reference to it.
HistoryKeeper::HistoryKeeper(db::Connection& connection)
    : conn_(connection), grid_(std::make_unique<GridJournal>(*this)) {
    conn_.addTransactionListener(this);
}

HistoryKeeper::~HistoryKeeper() {
    // Unregistered first, so that no transaction event can reach a keeper whose grid journal is
    // already gone.
    conn_.removeTransactionListener(this);
    grid_.reset();
}

void HistoryKeeper::beforeCommit() { grid_->beforeCommit(); }

history::Store* HistoryKeeper::store() {
    if (!conn_.connected()) return nullptr;
    // The store belongs to one database, so the same connection opened on another one must not go
    // on writing to the old history.
    if (store_ && database_ == conn_.database()) return store_.get();
    // Another database: its own history. Entries of the one before that
    // still wait for a commit can no longer get it.
    grid_->transactionEnded(false);
    if (store_) store_->transactionEnded(false);
    // If this throws, `database_` still holds the old name, so the next call tries again instead
    // of handing out the wrong store.
    store_ = std::make_unique<history::Store>(conn_.database());
    database_ = conn_.database();
    // Settles entries by asking the database itself whether their rows show the change. This needs
    // the connection, which was checked at the top.
    store_->reconcile([this](const history::Entry& e) {
        try {
            return entryTookEffect(conn_, *store_, e);
        } catch (const std::exception&) {
            return false;  // what cannot be told is never called applied
        }
    });
    store_->prune();
    return store_.get();
}

// Does not throw: when the store fails to open, the reason travels in the Journal, and the
// operator is asked only when an operation really needs history.
Journal HistoryKeeper::journal() {
    try {
        return Journal{store(), false, {}};
    } catch (const std::exception& e) {
        return Journal{nullptr, false, QString::fromLocal8Bit(e.what())};
    }
}

void Journal::requireHistoryOrConsent() const {
    // Passes when there is a store, when the operator already agreed, or when there is no failure
    // to tell, as for a closed connection, where the store is null and the reason empty.
    if (store || withoutHistory || unavailable.isEmpty()) return;
    throw NeedsConsent(QStringLiteral("O histórico de alterações não pôde ser aberto (%1).\nNada foi alterado.\n\n"
                                      "Executar a operação sem histórico? Ela não poderá ser desfeita.")
                           .arg(unavailable));
}

void HistoryKeeper::transactionEnded(bool committed) {
    // The grid's journal and the store both hold work of this transaction, so both must hear its
    // end. No store exists before the first call of store().
    grid_->transactionEnded(committed);
    if (store_) store_->transactionEnded(committed);
}

void noteWithoutHistory(Journal& journal, const QString& operation, const QString& table, const QString& text) {
    if (!journal.store) return;
    try {
        journal.store->noteWithoutHistory(operation, table, text);
    } catch (const history::NoRoom&) {
        // The list of what ran without history is a courtesy: a full disk
        // must not stop the statement the operator asked for.
    }
}

// ---- undo ----

namespace {

// Declared ahead because the undo names its conflicts with it, while its body needs valueText,
// further down.
QString keyText(const Section& s, const db::RawRow& row);

// What the section functions share during one undo. `rec` writes the undo's own entry, not the one
// being undone, and everything but the counter is borrowed from undoEntry, so it must not outlive
// that call.
struct UndoRun {
    db::Connection& conn;
    history::Store& store;
    history::Recorder& rec;
    Progress& progress;
    UndoOutcome& out;
    // Counts the rows dealt with, conflicts included, so that progress reaches the entry's total.
    // out.restored counts only those put back.
    int64_t done = 0;
};

// What the undo of one section keeps from one batch of rows to the next.
struct SectionState {
    // Keeps the prepared statements so that a block is built once for each size. 300 rows at 128 a
    // block need two: one of 128, used twice, and one of 44.
    std::map<size_t, std::unique_ptr<db::RawStatement>> blocks;  // by rows per block
    bool started = false;
    // Used for inserted rows only: says that the section of the deleted rows has been written,
    // which must happen once although the batches are many.
    bool described = false;
};

// Changed columns count twice because an updated row binds both its old and its new value.
size_t rowsPerBlock(const Section& s) {
    size_t bytes = 0;
    for (const auto& c : s.key) bytes += c.length + 8;
    for (const auto& c : s.changed) bytes += 2 * (c.length + 8);
    // A key of 4 bytes and a changed column of 1000 make 12 + 2 * 1008 = 2028 bytes, so 23 rows
    // share a block. The limits are one row and 128.
    return std::clamp<size_t>(48000 / std::max<size_t>(bytes, 1), 1, 128);
}

// An undo block of `rows` rows: it hands back one row, so it runs whole in
// one round trip (no cursor to open, fetch and close), and lists in QV_M the
// places of the rows it left as they were, each followed by a comma.
QString undoBlock(const QStringList& params, const QStringList& body, size_t rows) {
    // Eight characters a row are enough for the list: the highest place, 127, takes four with its
    // comma.
    return QStringLiteral("EXECUTE BLOCK (%1) RETURNS (QV_M VARCHAR(%3) CHARACTER SET ASCII) AS BEGIN QV_M = ''; %2 "
                          "SUSPEND; END")
        .arg(params.join(u','), body.join(u' '))
        .arg(std::max<size_t>(rows, 1) * 8);
}

// What the block does for the row at `place` that it leaves as it was.
QString notRestored(size_t place) { return QStringLiteral("QV_M = QV_M || '%1,';").arg(place); }

// Runs an undo block (see undoBlock): the places of the rows it left as they were.
std::set<size_t> rowsNotRestored(db::RawStatement& block, const db::RawRow& params) {
    std::set<size_t> missed;
    db::RawRow r;
    block.runOne(params, r);
    if (r.empty() || r[0].null) return missed;
    // "3,17," splits into "3", "17" and an empty piece after the last comma, which is skipped.
    // Read as a number it would mark row 0 as missed.
    for (const QByteArray& place : r[0].bytes.split(','))
        if (!place.isEmpty()) missed.insert(size_t(place.toULongLong()));
    return missed;
}

// Puts back the old values of rows whose values are still those the
// operation left; the others are conflicts.
void undoUpdated(UndoRun& u, const Section& s, SectionState& st, const std::vector<db::RawRow>& rows) {
    const QString t = q(s.table);
    const size_t width = rowsPerBlock(s);
    if (!st.started) {
        st.started = true;
        u.rec.section(s);  // the undo as an entry: old and new change places in its rows
    }
    auto& blocks = st.blocks;
    // Builds the block for n rows the first time that size is needed. The order of the parameters,
    // their types and the values bound later must agree: keys first, then old and new for each
    // changed column.
    auto blockFor = [&](size_t n) -> db::RawStatement& {
        auto& b = blocks[n];
        if (b) return *b;
        QStringList params, body;
        std::vector<db::RawColumn> types;
        for (size_t r = 0; r < n; ++r) {
            QStringList keyMatch, set, same;
            for (size_t k = 0; k < s.key.size(); ++k) {
                const QString v = QStringLiteral("QV_K%1_%2").arg(r).arg(k);
                params << v + u' ' + typeOf(t, s.key[k].name) + QStringLiteral(" = ?");
                types.push_back(s.key[k]);
                keyMatch << q(s.key[k].name) + QStringLiteral(" = :") + v;
            }
            for (size_t c = 0; c < s.changed.size(); ++c) {
                const QString o = QStringLiteral("QV_O%1_%2").arg(r).arg(c);
                const QString nv = QStringLiteral("QV_N%1_%2").arg(r).arg(c);
                params << o + u' ' + typeOf(t, s.changed[c].name) + QStringLiteral(" = ?");
                params << nv + u' ' + typeOf(t, s.changed[c].name) + QStringLiteral(" = ?");
                types.push_back(s.changed[c]);
                types.push_back(s.changed[c]);
                set << q(s.changed[c].name) + QStringLiteral(" = :") + o;
                // A plain = is never true for NULL, so a row that the operation set to NULL would
                // always be reported as a conflict.
                same << q(s.changed[c].name) + QStringLiteral(" IS NOT DISTINCT FROM :") + nv;
            }
            // The key finds the row, and the new values prove that nobody changed it since. For ID
            // 7 changed from 10 to 12 the block sets 10 only where ID = 7 and the value is still
            // 12; otherwise place r joins the list.
            body << QStringLiteral("UPDATE %1 SET %2 WHERE %3 AND %4; IF (ROW_COUNT = 0) THEN %5")
                        .arg(t, set.join(u','), keyMatch.join(QStringLiteral(" AND ")), same.join(QStringLiteral(" AND ")),
                             notRestored(r));
        }
        b = std::make_unique<db::RawStatement>(u.conn, undoBlock(params, body, n), types);
        return *b;
    };
    const size_t nk = s.key.size(), nc = s.changed.size();
    for (size_t first = 0; first < rows.size(); first += width) {
        const size_t n = std::min(width, rows.size() - first);
        db::RawRow params;
        for (size_t r = 0; r < n; ++r) {
            const db::RawRow& row = rows[first + r];
            for (size_t k = 0; k < nk; ++k) params.push_back(row[k]);
            for (size_t c = 0; c < nc; ++c) {
                params.push_back(row[nk + c]);       // old: put back
                params.push_back(row[nk + nc + c]);  // new: must still be there
            }
        }
        const std::set<size_t> missed = rowsNotRestored(blockFor(n), params);
        for (size_t r = 0; r < n; ++r) {
            const db::RawRow& row = rows[first + r];
            if (missed.count(r)) {
                u.out.conflicts.push_back({s.table, keyText(s, row), QStringLiteral("alterado depois da operação (ou excluído)")});
                continue;
            }
            // A recorded (7, 10, 12) becomes (7, 12, 10): for the undo 12 is the old value and 10
            // the new one, so this entry can itself be undone in the same way.
            db::RawRow swapped(row.begin(), row.begin() + qsizetype(nk));
            swapped.insert(swapped.end(), row.begin() + qsizetype(nk + nc), row.end());
            swapped.insert(swapped.end(), row.begin() + qsizetype(nk), row.begin() + qsizetype(nk + nc));
            u.rec.row(swapped);
            ++u.out.restored;
        }
        u.done += int64_t(n);
        // Asked once a block, after the block has run. The exception makes undoEntry roll back the
        // rows already put back.
        if (u.progress.stopRequested(u.done)) throw Cancelled(QStringLiteral("Desfazer cancelado: nada foi alterado."));
    }
}

// Inserts deleted rows again; a row whose key is taken is a conflict.
void undoDeleted(UndoRun& u, const Section& s, SectionState& st, const std::vector<db::RawRow>& rows) {
    const QString t = q(s.table);
    // Key columns first, then the others, the order in which recordDelete wrote the rows. The
    // values can therefore be bound just as they were read.
    std::vector<db::RawColumn> cols = s.key;
    cols.insert(cols.end(), s.changed.begin(), s.changed.end());
    if (!st.started) {
        st.started = true;
        Section inserted;
        inserted.table = s.table;
        inserted.kind = ChangeKind::Inserted;
        inserted.key = s.key;
        // Undoing an insert finds the row by its key, so a section is opened only where there is
        // one.
        if (!s.key.empty())
            u.rec.section(inserted);
        else
            u.rec.note(QStringLiteral("As linhas de %1 inseridas de novo não têm chave: este desfazer não pode ser desfeito.")
                           .arg(s.table));
    }
    const size_t width = rowsPerBlock(s);
    auto& blocks = st.blocks;
    auto blockFor = [&](size_t n) -> db::RawStatement& {
        auto& b = blocks[n];
        if (b) return *b;
        QStringList params, body, names;
        std::vector<db::RawColumn> types;
        for (const auto& c : cols) names << q(c.name);
        for (size_t r = 0; r < n; ++r) {
            QStringList values, keyMatch;
            for (size_t i = 0; i < cols.size(); ++i) {
                const QString v = QStringLiteral("QV_C%1_%2").arg(r).arg(i);
                params << v + u' ' + typeOf(t, cols[i].name) + QStringLiteral(" = ?");
                types.push_back(cols[i]);
                values << u':' + v;
                if (i < s.key.size()) keyMatch << q(cols[i].name) + QStringLiteral(" = :") + v;
            }
            const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);").arg(t, names.join(u','), values.join(u','));
            // Without a key there is nothing to compare, so the row is always inserted. With a key
            // only a taken key counts as a conflict: an insert that fails for another reason, such
            // as a second unique constraint, raises an error and the whole undo is rolled back.
            if (keyMatch.isEmpty())
                body << insert;
            else
                body << QStringLiteral("IF (EXISTS (SELECT 1 FROM %1 WHERE %2)) THEN %3 ELSE %4")
                            .arg(t, keyMatch.join(QStringLiteral(" AND ")), notRestored(r), insert);
        }
        b = std::make_unique<db::RawStatement>(u.conn, undoBlock(params, body, n), types);
        return *b;
    };
    for (size_t first = 0; first < rows.size(); first += width) {
        const size_t n = std::min(width, rows.size() - first);
        db::RawRow params;
        for (size_t r = 0; r < n; ++r) params.insert(params.end(), rows[first + r].begin(), rows[first + r].end());
        const std::set<size_t> missed = rowsNotRestored(blockFor(n), params);
        for (size_t r = 0; r < n; ++r) {
            const db::RawRow& row = rows[first + r];
            if (missed.count(r)) {
                u.out.conflicts.push_back({s.table, keyText(s, row), QStringLiteral("a chave já existe de novo")});
                continue;
            }
            // An inserted row is recorded by its key alone, which matches the section opened
            // above. Its values stand in the table.
            if (!s.key.empty()) u.rec.row(db::RawRow(row.begin(), row.begin() + qsizetype(s.key.size())));
            ++u.out.restored;
        }
        u.done += int64_t(n);
        if (u.progress.stopRequested(u.done)) throw Cancelled(QStringLiteral("Desfazer cancelado: nada foi alterado."));
    }
}

// Deletes rows the operation inserted, recording them whole.
void undoInserted(UndoRun& u, const Section& s, SectionState& st, const std::vector<db::RawRow>& rows) {
    // The rows are matched by the key recorded in the section but read back with the table's
    // present columns, since they must be kept whole to be inserted again later.
    const TableFacts t = tableFacts(u.conn, s.table);
    QStringList cols = t.key;
    for (const QString& c : t.columns)
        if (!t.key.contains(c)) cols << c;
    QStringList params, outs, selects, intos, keyMatch;
    for (size_t k = 0; k < s.key.size(); ++k) {
        params << var("P", k) + u' ' + typeOf(t.ident, s.key[k].name) + QStringLiteral(" = ?");
        keyMatch << q(s.key[k].name) + QStringLiteral(" = :") + var("P", k);
    }
    for (qsizetype i = 0; i < cols.size(); ++i) {
        outs << var("C", size_t(i)) + u' ' + typeOf(t.ident, cols[i]);
        selects << q(cols[i]);
        intos << u':' + var("C", size_t(i));
    }
    db::RawStatement stmt(u.conn,
                          QStringLiteral("EXECUTE BLOCK (%1) RETURNS (%2) AS BEGIN FOR SELECT %3 FROM %4 WHERE %5 INTO "
                                         "%6 AS CURSOR QV_ROWS DO BEGIN DELETE FROM %4 WHERE CURRENT OF QV_ROWS; "
                                         "SUSPEND; END END")
                              .arg(params.join(u','), outs.join(u','), selects.join(u','), t.ident,
                                   keyMatch.join(QStringLiteral(" AND ")), intos.join(u',')),
                          s.key);
    // Lives in the SectionState because this function runs once for every batch, and a local flag
    // would open a new section at each of them.
    bool& described = st.described;
    for (const db::RawRow& row : rows) {
        // One run for each key. Within it the callback gets the whole deleted row, and the number
        // returned is zero when the key was not found.
        const int64_t n = stmt.run(row, [&](const db::RawRow& whole) {
            if (!described) {
                // The types of the row come with its first value; the
                // section names them as the table does.
                described = true;
                Section del;
                del.table = s.table;
                del.kind = ChangeKind::Deleted;
                // Asked only once a row was really deleted, so a section whose rows are all gone
                // leaves no empty section in the undo's entry.
                db::RowStream shape(u.conn, QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(selects.join(u','), t.ident));
                for (size_t i = 0; i < shape.columns().size(); ++i) {
                    db::RawColumn c = shape.columns()[i];
                    c.name = cols[qsizetype(i)];
                    (qsizetype(i) < t.key.size() ? del.key : del.changed).push_back(c);
                }
                u.rec.section(del);
            }
            u.rec.row(whole);
        });
        if (n == 0)
            u.out.conflicts.push_back({s.table, keyText(s, row), QStringLiteral("a linha já não existe")});
        else
            u.out.restored += n;
        if (u.progress.stopRequested(++u.done)) throw Cancelled(QStringLiteral("Desfazer cancelado: nada foi alterado."));
    }
}

}  // namespace

// Turns back one applied entry within the current transaction, without committing. Conflicting
// rows are skipped and listed, while an error or a stop takes everything back. On success the
// savepoint stays open, so that the caller can show the conflicts and then call keepUndo or
// dropUndo.
UndoOutcome undoEntry(db::Connection& conn, history::Store& store, const QString& entryId, Progress& progress) {
    const auto found = store.entry(entryId);
    if (!found) throw Error(QStringLiteral("A operação não está mais no histórico."));
    const history::Entry& e = *found;
    if (e.state == history::State::Undone)
        throw Error(QStringLiteral("Esta operação já foi desfeita."));
    if (e.state != history::State::Applied)
        throw Error(QStringLiteral("Só uma operação aplicada (confirmada com commit) pode ser desfeita; esta está %1.")
                        .arg(history::stateText(e.state)));
    if (e.sections.empty()) throw Error(QStringLiteral("Esta operação não tem histórico de linhas para desfazer."));

    // Every row is read and checked before anything changes; the sections
    // are then read again one at a time, a batch in memory at once.
    const std::vector<history::Store::SectionRows> where = store.sectionStarts(e);

    UndoOutcome out;
    // The undo is recorded like any operation, with its own entry, which the section functions
    // fill as they restore rows.
    history::Recorder rec = store.begin(QStringLiteral("Desfazer: ") + e.operation, e.table, e.filter);
    out.entry = rec.id();
    conn.setSavepoint(undoSavepoint);
    progress.begin(rowsUnit, e.rows);
    UndoRun u{conn, store, rec, progress, out};
    try {
        // Last recorded first: a parent comes back before its children.
        for (size_t i = e.sections.size(); i-- > 0;) {
            const Section& s = e.sections[i];
            // New for each section, because the prepared blocks name that section's table and
            // columns.
            SectionState st;
            std::vector<db::RawRow> batch;
            // Batches are as large as one block, so that each flush fills a block. Inserted rows
            // are deleted one by one, and for them 64 is only the size of the batch.
            const size_t width = s.kind == ChangeKind::Inserted ? 64 : rowsPerBlock(s);
            auto flush = [&] {
                if (batch.empty()) return;
                switch (s.kind) {
                case ChangeKind::Updated: undoUpdated(u, s, st, batch); break;
                case ChangeKind::Deleted: undoDeleted(u, s, st, batch); break;
                case ChangeKind::Inserted: undoInserted(u, s, st, batch); break;
                }
                batch.clear();
            };
            store.readSection(e, i, where[i], [&](const db::RawRow& row) {
                batch.push_back(row);
                if (batch.size() >= width) flush();
                return true;
            });
            // Handles the rows left over from the last full batch: of 300 rows at 128 a batch, the
            // final 44.
            flush();
        }
        rec.finish();
    } catch (const db::DbError& err) {
        rec.abandon();
        // The rollback is skipped on a lost connection, where it could only fail and replace the
        // error worth showing.
        if (!db::Connection::isConnectionLostError(err)) conn.rollbackToSavepoint(undoSavepoint);
        throw;
    } catch (...) {
        rec.abandon();
        conn.rollbackToSavepoint(undoSavepoint);
        throw;
    }
    // The undo is an entry that names what it undid; the commit makes both
    // states true together.
    if (auto mine = store.entry(out.entry)) {
        // Links the two entries, so that the end of the transaction can settle the undone one
        // together with this one.
        mine->undoes = e.id;
        mine->notes = e.notes;
        if (!out.conflicts.empty())
            mine->notes << QStringLiteral("%1 linha(s) não restaurada(s): alteradas depois da operação.").arg(out.conflicts.size());
        store.updateEntry(*mine);
    }
    if (!out.conflicts.empty()) {
        // Helps explain the conflicts by listing the later applied operations on the same tables.
        // It compares each later entry's main table only, not the tables of its sections.
        QSet<QString> tables;
        for (const Section& s : e.sections) tables.insert(s.table);
        for (const history::Entry& later : store.entries()) {
            // Counts on entries() giving the newest first and on ids that grow with time: the
            // first id not above this one ends the search.
            if (later.id <= e.id) break;
            if (later.state == history::State::Applied && tables.contains(later.table) && later.id != out.entry)
                out.later << QStringLiteral("%1 %2 (%3)").arg(later.time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                                                               later.operation, later.table);
        }
    }
    // Set only at the very end, so an outcome with a savepoint name is one still waiting to be
    // kept or dropped.
    out.savepoint = undoSavepoint;
    return out;
}

// Ends the chance to drop the undo while its changes stay in the transaction. They still need the
// commit to become final.
void keepUndo(db::Connection& conn, const UndoOutcome& outcome) {
    if (!outcome.savepoint.isEmpty()) conn.releaseSavepoint(outcome.savepoint);
}

// The rows go back first, then the undo's entry, which would otherwise wait for a commit of
// changes that no longer exist.
void dropUndo(db::Connection& conn, history::Store& store, const UndoOutcome& outcome) {
    if (!outcome.savepoint.isEmpty()) conn.rollbackToSavepoint(outcome.savepoint);
    store.discardWaiting(outcome.entry);
}

// ---- reading back ----

bool entryTookEffect(db::Connection& conn, const history::Store& store, const history::Entry& e) {
    // A few rows of each section tell: the operation's values where it ran,
    // the old ones where its transaction was undone.
    constexpr int sample = 20;
    // Counted for each section apart, so that a long first section does not use up the sample of
    // the others.
    std::vector<int> taken(e.sections.size(), 0);
    int applied = 0;
    store.readRows(e, [&](size_t si, const db::RawRow& row) {
        // Returning true only skips the row. The reading has to go on to reach the sections after
        // this one.
        if (taken[si]++ >= sample) return true;
        const Section& s = e.sections[si];
        // Without a key the row cannot be looked up, so an entry made only of such sections is
        // never found to have taken effect.
        if (s.key.empty()) return true;
        const QString t = q(s.table);
        QStringList keyMatch, cols;
        for (const auto& k : s.key) keyMatch << q(k.name) + QStringLiteral(" = ?");
        for (const auto& c : s.changed) cols << q(c.name);
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                .arg(cols.isEmpty() ? QStringLiteral("1") : cols.join(u','), t, keyMatch.join(QStringLiteral(" AND ")));
        db::RowStream found(conn, sql, s.key, db::RawRow(row.begin(), row.begin() + qsizetype(s.key.size())));
        db::RawRow now;
        const bool exists = found.next(now);
        // A deleted key that is absent and an inserted key that is present each speak for the
        // operation.
        switch (s.kind) {
        case ChangeKind::Deleted: applied += exists ? 0 : 1; break;
        case ChangeKind::Inserted: applied += exists ? 1 : 0; break;
        case ChangeKind::Updated: {
            if (!exists) break;
            const size_t nk = s.key.size(), nc = s.changed.size();
            const db::RawRow newValues(row.begin() + qsizetype(nk + nc), row.end());
            const db::RawRow oldValues(row.begin() + qsizetype(nk), row.begin() + qsizetype(nk + nc));
            // Rows whose old and new values are equal prove nothing: an update from 5 to 5 looks
            // the same applied or not, so the value must also differ from the old one.
            if (now == newValues && now != oldValues) ++applied;
            break;
        }
        }
        return true;
    });
    // One row that shows the change is enough, because later operations may have altered the
    // others.
    return applied > 0;
}

// ---- showing ----

namespace {

QString textOf(const db::RawColumn& c, const QByteArray& bytes) {
    constexpr unsigned none = 0, octets = 1;
    // Latin-1 gives one character for each byte, so binary content is shown without loss.
    if (c.charSet == octets) return QString::fromLatin1(bytes);
    if (c.charSet == none) {
        // With no declared character set, UTF-8 is tried and kept only if it gives back the same
        // bytes. A lone byte E7 does not: it becomes the replacement character, three bytes long,
        // so the text is read as Windows-1252 and shows ç.
        QString s = QString::fromUtf8(bytes);
        if (s.toUtf8() == bytes) return s;
        return db::TextCodec::windows1252().decode(bytes);
    }
    if (c.charSet == 2 || c.charSet == 3 || c.charSet == 4) return QString::fromUtf8(bytes);
    return db::TextCodec::windows1252().decode(bytes);
}

// Copies instead of casting, since the bytes may not be aligned for T. A value shorter than T
// leaves the rest at zero, and an empty one gives zero.
template <class T>
T load(const QByteArray& b) {
    T v{};
    std::memcpy(&v, b.constData(), std::min<size_t>(sizeof v, size_t(b.size())));
    return v;
}

// Turns a raw value into text for the operator. It is for reading only: the undo binds the raw
// bytes, so nothing shortened here affects what is restored.
QString valueText(const db::RawColumn& c, const db::RawValue& v) {
    if (v.null) return QStringLiteral("(NULL)");
    constexpr int64_t iscDateOffset = 15018;
    switch (c.type) {
    case SQL_TEXT: {
        // The server pads CHAR values with blanks up to their length, so these are cut. A VARCHAR
        // keeps its blanks, which are data there.
        QString t = textOf(c, v.bytes);
        while (t.endsWith(u' ')) t.chop(1);
        return t;
    }
    case SQL_VARYING: return textOf(c, v.bytes);
    // The scale is negative for decimal places: 12345 with scale -2 stands for 123.45, so the sign
    // is turned to pass two places.
    case SQL_SHORT: return c.scale ? scaledText(load<int16_t>(v.bytes), -c.scale) : QString::number(load<int16_t>(v.bytes));
    case SQL_LONG: return c.scale ? scaledText(load<int32_t>(v.bytes), -c.scale) : QString::number(load<int32_t>(v.bytes));
    case SQL_INT64: return c.scale ? scaledText(load<int64_t>(v.bytes), -c.scale) : QString::number(load<int64_t>(v.bytes));
    case SQL_FLOAT: return numberText(double(load<float>(v.bytes)));
    case SQL_DOUBLE: return numberText(load<double>(v.bytes));
    case SQL_BOOLEAN: return load<uint8_t>(v.bytes) ? QStringLiteral("True") : QStringLiteral("False");
    case SQL_TYPE_DATE: {
        DateTime d;
        // The server counts days from 17 November 1858, and DateTime from 30 December 1899, which
        // is 15018 days later. 1 January 2000 comes as 51544 and becomes 36526.
        d.day = int64_t(load<int32_t>(v.bytes)) - iscDateOffset;
        return dateText(d);
    }
    case SQL_TYPE_TIME: {
        DateTime d;
        d.fraction = load<uint32_t>(v.bytes);
        return timeText(d);
    }
    case SQL_TIMESTAMP: {
        DateTime d;
        d.day = int64_t(load<int32_t>(v.bytes)) - iscDateOffset;
        // A timestamp is eight bytes, the date in the first four and the time of day in the last
        // four.
        d.fraction = load<uint32_t>(v.bytes.mid(4));
        return dateTimeText(d);
    }
    case SQL_BLOB:
        // Subtype 1 is text and is shown in full. Of other blobs only the size is given.
        if (c.subType == 1) return textOf(c, v.bytes);
        return QStringLiteral("(BLOB, %1 bytes)").arg(v.bytes.size());
    default: return QStringLiteral("(%1 bytes)").arg(v.bytes.size());
    }
}

// Names a row in the list of conflicts, for example ID=7, LINE=2. Without a key its first three
// columns stand in, which works because such a row starts directly with them.
QString keyText(const Section& s, const db::RawRow& row) {
    QStringList parts;
    for (size_t k = 0; k < s.key.size(); ++k) parts << s.key[k].name + u'=' + valueText(s.key[k], row[k]);
    if (parts.isEmpty()) {
        for (size_t i = 0; i < std::min<size_t>(3, s.changed.size()); ++i)
            parts << s.changed[i].name + u'=' + valueText(s.changed[i], row[i]);
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// Must list the columns in the order in which rowTexts gives the values, or they would stand under
// the wrong headings. An updated row with one key and two columns has 1 + 2 + 2 = 5 headings.
QStringList rowHeadings(const Section& s) {
    QStringList h;
    for (const auto& k : s.key) h << k.name;
    switch (s.kind) {
    case ChangeKind::Updated:
        for (const auto& c : s.changed) h << c.name + QStringLiteral(" (antes)");
        for (const auto& c : s.changed) h << c.name + QStringLiteral(" (depois)");
        break;
    case ChangeKind::Deleted:
        for (const auto& c : s.changed) h << c.name;
        break;
    case ChangeKind::Inserted: break;
    }
    return h;
}

QStringList rowTexts(const Section& s, const db::RawRow& row) {
    QStringList out;
    std::vector<const db::RawColumn*> cols;
    for (const auto& k : s.key) cols.push_back(&k);
    // The section lists each changed column once, but the row holds all the old values and then
    // all the new ones, so the list is gone through twice.
    if (s.kind == ChangeKind::Updated)
        for (int twice = 0; twice < 2; ++twice)
            for (const auto& c : s.changed) cols.push_back(&c);
    if (s.kind == ChangeKind::Deleted)
        for (const auto& c : s.changed) cols.push_back(&c);
    // Stops at the shorter of the two, so a row with fewer values than the section describes gives
    // fewer texts instead of reading past its end.
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) out << valueText(*cols[i], row[i]);
    return out;
}

}  // namespace quarvo::ops
