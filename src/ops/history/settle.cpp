/*
 * Tells whether a recorded change is in the database by comparing recorded rows with what their
 * tables hold now. It walks the entry's rows, samples the first ones of each section, looks each
 * one up by key or by whole row, and counts those found as the operation left them. One such row
 * is enough for true.
 */
#include "ops/history/settle.h"

#include "db/connection.h"
#include "db/rawrows.h"
#include "ops/history/internal.h"

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;
using historyinternal::q;

bool entryTookEffect(db::Connection& conn, const history::Store& store, const history::Entry& e) {
    // A few rows of each section tell: the operation's values where it ran,
    // the old ones where its transaction was undone.
    constexpr int sample = 20;
    std::vector<int> taken(e.sections.size(), 0);
    int applied = 0;
    store.readRows(e, [&](size_t si, const db::RawRow& row) {
        // Returning true skips the row but keeps the walk going, so later sections still get their
        // own sample.
        if (taken[si]++ >= sample) return true;
        const Section& s = e.sections[si];
        if (s.key.empty()) return true;
        const QString t = q(s.table);
        if (s.wholeRow) {
            // Rows equal in every column cannot be told apart: the change
            // took effect when the row it left is there and the row it
            // changed is not.
            const db::RawRow left(row.begin(), row.begin() + qsizetype(s.key.size()));
            // Here the key columns hold the entire row as the operation left it, and the earlier
            // row is rebuilt from it.
            const db::RawRow was = s.wholeRowBefore(row);
            QStringList match;
            for (const auto& k : s.key) match << q(k.name) + QStringLiteral(" IS NOT DISTINCT FROM ?");
            const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 ROWS 1").arg(t, match.join(QStringLiteral(" AND ")));
            auto exists = [&](const db::RawRow& values) {
                db::RowStream found(conn, sql, s.key, values);
                db::RawRow one;
                return found.next(one);
            };
            if (was != left && exists(left) && !exists(was)) ++applied;
            return true;
        }
        QStringList keyMatch, cols;
        for (const auto& k : s.key) keyMatch << q(k.name) + QStringLiteral(" = ?");
        for (const auto& c : s.changed) cols << q(c.name);
        // Without changed columns a constant is selected, as only the row's existence matters.
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                .arg(cols.isEmpty() ? QStringLiteral("1") : cols.join(u','), t, keyMatch.join(QStringLiteral(" AND ")));
        db::RowStream found(conn, sql, s.key, db::RawRow(row.begin(), row.begin() + qsizetype(s.key.size())));
        db::RawRow now;
        const bool exists = found.next(now);
        switch (s.kind) {
        case ChangeKind::Deleted: applied += exists ? 0 : 1; break;
        case ChangeKind::Inserted: applied += exists ? 1 : 0; break;
        case ChangeKind::Updated: {
            if (!exists) break;
            const size_t nk = s.key.size(), nc = s.changed.size();
            // A row is laid out as key, old values, new values: with one key and two changed
            // columns, 0 is the key, 1-2 old, 3-4 new.
            const db::RawRow newValues(row.begin() + qsizetype(nk + nc), row.end());
            const db::RawRow oldValues(row.begin() + qsizetype(nk), row.begin() + qsizetype(nk + nc));
            // An update from 5 to 5 looks the same either way, so it counts for nothing.
            if (now == newValues && now != oldValues) ++applied;
            break;
        }
        }
        return true;
    });
    return applied > 0;
}

}  // namespace quarvo::ops
