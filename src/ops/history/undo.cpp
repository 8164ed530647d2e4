#include "ops/history/undo.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/rawrows.h"
#include "ops/history/entrytext.h"
#include "ops/history/internal.h"

#include <QSet>
#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;
using namespace historyinternal;

namespace {

struct UndoRun {
    db::Connection& conn;
    history::Store& store;
    history::Recorder& rec;
    Progress& progress;
    UndoOutcome& out;
    int64_t done = 0;
};

// What the undo of one section keeps from one batch of rows to the next.
struct SectionState {
    std::map<size_t, std::unique_ptr<db::RawStatement>> blocks;  // by rows per block
    bool started = false;
    bool described = false;
};

size_t rowsPerBlock(const Section& s) {
    size_t bytes = 0;
    for (const auto& c : s.key) bytes += c.length + 8;
    for (const auto& c : s.changed) bytes += 2 * (c.length + 8);
    // A row named by its whole self brings many parameters and conditions.
    const size_t params = std::max<size_t>(s.rowWidth(), 1);
    return std::clamp<size_t>(std::min(48000 / std::max<size_t>(bytes, 1), 1024 / params), 1, 128);
}

// An undo block of `rows` rows: it hands back one row, so it runs whole in
// one round trip (no cursor to open, fetch and close), and lists in QV_M the
// places of the rows it left as they were, each followed by a comma.
std::unique_ptr<db::RawStatement> undoBlock(db::Connection& conn, const QStringList& params, const QStringList& body,
                                            const std::vector<db::RawColumn>& types, size_t rows) {
    return std::make_unique<db::RawStatement>(
        conn,
        QStringLiteral("EXECUTE BLOCK (%1) RETURNS (QV_M VARCHAR(%3) CHARACTER SET ASCII) AS BEGIN QV_M = ''; %2 "
                       "SUSPEND; END")
            .arg(params.join(u','), body.join(u' '))
            .arg(std::max<size_t>(rows, 1) * 8),
        types);
}

// What the block does for the row at `place` that it leaves as it was.
QString notRestored(size_t place) { return QStringLiteral("QV_M = QV_M || '%1,';").arg(place); }

// Runs an undo block (see undoBlock): the places of the rows it left as they were.
std::set<size_t> rowsNotRestored(db::RawStatement& block, const db::RawRow& params) {
    std::set<size_t> missed;
    db::RawRow r;
    block.runOne(params, r);
    if (r.empty() || r[0].null) return missed;
    for (const QByteArray& place : r[0].bytes.split(','))
        if (!place.isEmpty()) missed.insert(size_t(place.toULongLong()));
    return missed;
}

// Runs `rows` through blocks of up to `width` rows (`blockFor(n)`, its
// parameters from `paramsOf`); a row the block left as it was is a conflict
// for `reason`, the others are handed to `restored`.
template <class BlockFor, class ParamsOf, class Restored>
void undoInBlocks(UndoRun& u, const Section& s, const std::vector<db::RawRow>& rows, size_t width, BlockFor&& blockFor,
                  ParamsOf&& paramsOf, const QString& reason, Restored&& restored) {
    for (size_t first = 0; first < rows.size(); first += width) {
        const size_t n = std::min(width, rows.size() - first);
        db::RawRow params;
        for (size_t r = 0; r < n; ++r) paramsOf(rows[first + r], params);
        const std::set<size_t> missed = rowsNotRestored(blockFor(n), params);
        for (size_t r = 0; r < n; ++r) {
            const db::RawRow& row = rows[first + r];
            if (missed.count(r)) {
                u.out.conflicts.push_back({s.table, keyText(s, row), reason});
                continue;
            }
            restored(row);
            ++u.out.restored;
        }
        u.done += int64_t(n);
        if (u.progress.stopRequested(u.done)) throw Cancelled(QStringLiteral("Desfazer cancelado: nada foi alterado."));
    }
}

// Puts back the old values of rows whose values are still those the
// operation left; the others are conflicts. A row named by its whole self is
// one row (any one) that holds every value the operation left.
void undoUpdated(UndoRun& u, const Section& s, SectionState& st, const std::vector<db::RawRow>& rows) {
    const QString t = q(s.table);
    const size_t width = rowsPerBlock(s);
    const bool whole = s.wholeRow;
    if (!st.started) {
        st.started = true;
        u.rec.section(s);  // the undo as an entry: old and new change places in its rows
    }
    auto& blocks = st.blocks;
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
                // BLOBs compare by their contents.
                keyMatch << q(s.key[k].name) + (whole ? QStringLiteral(" IS NOT DISTINCT FROM :") : QStringLiteral(" = :")) + v;
            }
            for (size_t c = 0; c < s.changed.size(); ++c) {
                const QString o = QStringLiteral("QV_O%1_%2").arg(r).arg(c);
                params << o + u' ' + typeOf(t, s.changed[c].name) + QStringLiteral(" = ?");
                types.push_back(s.changed[c]);
                set << q(s.changed[c].name) + QStringLiteral(" = :") + o;
                if (whole) continue;  // the new values are in the whole row
                const QString nv = QStringLiteral("QV_N%1_%2").arg(r).arg(c);
                params << nv + u' ' + typeOf(t, s.changed[c].name) + QStringLiteral(" = ?");
                types.push_back(s.changed[c]);
                same << q(s.changed[c].name) + QStringLiteral(" IS NOT DISTINCT FROM :") + nv;
            }
            const QString match = (keyMatch + same).join(QStringLiteral(" AND ")) + (whole ? QStringLiteral(" ROWS 1") : QString());
            body << QStringLiteral("UPDATE %1 SET %2 WHERE %3; IF (ROW_COUNT = 0) THEN %4")
                        .arg(t, set.join(u','), match, notRestored(r));
        }
        b = undoBlock(u.conn, params, body, types, n);
        return *b;
    };
    const size_t nk = s.key.size(), nc = s.changed.size();
    auto paramsOf = [&](const db::RawRow& row, db::RawRow& params) {
        for (size_t k = 0; k < nk; ++k) params.push_back(row[k]);
        for (size_t c = 0; c < nc; ++c) {
            params.push_back(row[nk + c]);                  // old: put back
            if (!whole) params.push_back(row[nk + nc + c]);  // new: must still be there
        }
    };
    undoInBlocks(u, s, rows, width, blockFor, paramsOf, QStringLiteral("alterado depois da operação (ou excluído)"),
                 [&](const db::RawRow& row) {
                     // A whole row names the row as the undo leaves it.
                     db::RawRow swapped = whole ? s.wholeRowBefore(row) : db::RawRow(row.begin(), row.begin() + qsizetype(nk));
                     swapped.insert(swapped.end(), row.begin() + qsizetype(nk + nc), row.end());
                     swapped.insert(swapped.end(), row.begin() + qsizetype(nk), row.begin() + qsizetype(nk + nc));
                     u.rec.row(swapped);
                 });
}

// Inserts deleted rows again; a row whose key is taken is a conflict.
void undoDeleted(UndoRun& u, const Section& s, SectionState& st, const std::vector<db::RawRow>& rows) {
    const QString t = q(s.table);
    std::vector<db::RawColumn> cols = s.key;
    cols.insert(cols.end(), s.changed.begin(), s.changed.end());
    if (!st.started) {
        st.started = true;
        Section inserted;
        inserted.table = s.table;
        inserted.kind = ChangeKind::Inserted;
        inserted.key = s.key;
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
            if (keyMatch.isEmpty())
                body << insert;
            else
                body << QStringLiteral("IF (EXISTS (SELECT 1 FROM %1 WHERE %2)) THEN %3 ELSE %4")
                            .arg(t, keyMatch.join(QStringLiteral(" AND ")), notRestored(r), insert);
        }
        b = undoBlock(u.conn, params, body, types, n);
        return *b;
    };
    undoInBlocks(
        u, s, rows, width, blockFor,
        [](const db::RawRow& row, db::RawRow& params) { params.insert(params.end(), row.begin(), row.end()); },
        QStringLiteral("a chave já existe de novo"), [&](const db::RawRow& row) {
            if (!s.key.empty()) u.rec.row(db::RawRow(row.begin(), row.begin() + qsizetype(s.key.size())));
        });
}

// Deletes rows the operation inserted, recording them whole.
void undoInserted(UndoRun& u, const Section& s, SectionState& st, const std::vector<db::RawRow>& rows) {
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
    bool& described = st.described;
    for (const db::RawRow& row : rows) {
        const int64_t n = stmt.run(row, [&](const db::RawRow& whole) {
            if (!described) {
                // The types of the row come with its first value; the
                // section names them as the table does.
                described = true;
                Section del;
                del.table = s.table;
                del.kind = ChangeKind::Deleted;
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

UndoOutcome undoEntry(db::Connection& conn, history::Store& store, const QString& entryId, Progress& progress) {
    const auto found = store.entry(entryId);
    if (!found) throw Error(QStringLiteral("A operação não está mais no histórico."));
    const history::Entry& e = *found;
    if (e.state == history::State::Undone)
        throw Error(QStringLiteral("Esta operação já foi desfeita."));
    if (e.state != history::State::Applied)
        throw Error(QStringLiteral("Só uma operação aplicada (confirmada com commit) pode ser desfeita; esta está %1.")
                        .arg(history::stateText(e.state)));
    if (e.sections.empty() || e.rows == 0) throw Error(QStringLiteral("Esta operação não tem histórico de linhas para desfazer."));

    // Every row is read and checked before anything changes; the sections
    // are then read again one at a time, a batch in memory at once.
    const std::vector<history::Store::SectionRows> where = store.sectionStarts(e);

    UndoOutcome out;
    history::Recorder rec = store.begin(QStringLiteral("Desfazer: ") + e.operation, e.table, e.filter);
    out.entry = rec.id();
    conn.setSavepoint(undoSavepoint);
    progress.begin(rowsUnit, e.rows);
    UndoRun u{conn, store, rec, progress, out};
    try {
        // Last recorded first: a parent comes back before its children.
        for (size_t i = e.sections.size(); i-- > 0;) {
            const Section& s = e.sections[i];
            SectionState st;
            std::vector<db::RawRow> batch;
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
            flush();
        }
        rec.finish();
    } catch (const db::DbError& err) {
        rec.abandon();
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
        mine->undoes = e.id;
        mine->notes = e.notes;
        if (!out.conflicts.empty())
            mine->notes << QStringLiteral("%1 linha(s) não restaurada(s): alteradas depois da operação.").arg(out.conflicts.size());
        store.updateEntry(*mine);
    }
    if (!out.conflicts.empty()) {
        QSet<QString> tables;
        for (const Section& s : e.sections) tables.insert(s.table);
        for (const history::Entry& later : store.entries()) {
            if (later.id <= e.id) break;
            if (later.state == history::State::Applied && tables.contains(later.table) && later.id != out.entry)
                out.later << QStringLiteral("%1 %2 (%3)").arg(later.time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                                                               later.operation, later.table);
        }
    }
    out.savepoint = undoSavepoint;
    return out;
}

void keepUndo(db::Connection& conn, const UndoOutcome& outcome) {
    if (!outcome.savepoint.isEmpty()) conn.releaseSavepoint(outcome.savepoint);
}

void dropUndo(db::Connection& conn, history::Store& store, const UndoOutcome& outcome) {
    if (!outcome.savepoint.isEmpty()) conn.rollbackToSavepoint(outcome.savepoint);
    store.discardWaiting(outcome.entry);
}

}  // namespace quarvo::ops
