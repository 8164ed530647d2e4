/*
 * Lays out a history entry as lines of text cells. rowHeadings and rowTexts build the same column
 * order separately, so a change to one must be made in the other or values end up under the wrong
 * titles. entryLines walks the stored rows, puts headings between them and hands each line to the
 * callback, whose answer can end the walk.
 */
#include "ops/history/entrytext.h"

#include "db/valuetext.h"
#include "ops/history/internal.h"

#include <algorithm>

namespace quarvo::ops {

using history::ChangeKind;
using history::Section;

QString kindText(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Updated: return QStringLiteral("alterada");
    case ChangeKind::Deleted: return QStringLiteral("excluída");
    case ChangeKind::Inserted: return QStringLiteral("inserida");
    }
    return {};
}

QString keyText(const Section& s, const db::RawRow& row) {
    const db::TextCodec legacy = historyinternal::legacyText();
    auto valueText = [&](const db::RawColumn& c, const db::RawValue& v) { return db::listedValueText(c, v, legacy); };
    QStringList parts;
    // A whole row is named by its first few columns: enough to find it.
    const size_t named = s.wholeRow ? std::min<size_t>(4, s.key.size()) : s.key.size();
    for (size_t k = 0; k < named; ++k) parts << s.key[k].name + u'=' + valueText(s.key[k], row[k]);
    // Without key columns the row starts directly with the changed ones, so the same index serves
    // both lists; up to three of them name the row.
    if (parts.isEmpty()) {
        for (size_t i = 0; i < std::min<size_t>(3, s.changed.size()); ++i)
            parts << s.changed[i].name + u'=' + valueText(s.changed[i], row[i]);
    }
    return parts.join(QStringLiteral(", "));
}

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
    // An updated row holds the key, the old values, then the new ones: key ID with changed A and B
    // reads ID, A, B, A, B, so the changed columns are listed twice.
    if (s.kind == ChangeKind::Updated)
        for (int twice = 0; twice < 2; ++twice)
            for (const auto& c : s.changed) cols.push_back(&c);
    if (s.kind == ChangeKind::Deleted)
        for (const auto& c : s.changed) cols.push_back(&c);
    const db::TextCodec legacy = historyinternal::legacyText();
    // Bounded by both lists: a row with fewer values than columns gives fewer cells.
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) out << db::listedValueText(*cols[i], row[i], legacy);
    return out;
}

namespace {

EntryLine headingLine(const history::Entry& entry, size_t section) {
    return {true, section, QStringList{QStringLiteral("Tabela"), QStringLiteral("Tipo")} + rowHeadings(entry.sections[section])};
}

}  // namespace

int64_t entryLines(const history::Store& store, const history::Entry& entry, int64_t maxRows,
                   const std::function<bool(const EntryLine&)>& each) {
    int64_t given = 0;
    bool stopped = false;
    size_t due = 0;             // the first section whose heading was not given yet
    size_t current = SIZE_MAX;  // the section of the last line given
    auto headingOf = [&](size_t section) {
        current = section;
        // Never moves back, so a section whose heading is repeated later does not make the ones
        // after it due again.
        due = std::max(due, section + 1);
        return each(headingLine(entry, section));
    };
    if (entry.rows > 0 && maxRows != 0) {
        auto stop = [&] {
            stopped = true;
            return false;
        };
        store.readRows(entry, [&](size_t si, const db::RawRow& row) {
            // The limit is tested when a further row arrives, before its heading, so a listing cut
            // short does not end with a heading that has no rows.
            if (maxRows >= 0 && given >= maxRows) return stop();
            // Sections without rows before this one are listed on the way.
            while (due < si)
                if (!headingOf(due)) return stop();
            // If only section 2 has rows, the loop above gives headings 0 and 1, and this line
            // gives 2. It also repeats a heading when rows return to an earlier section.
            if (si != current && !headingOf(si)) return stop();
            const history::Section& s = entry.sections[si];
            // Counted before the callback answers, so a row line it stops on is included in the
            // result.
            ++given;
            if (!each({false, si, QStringList{s.table, kindText(s.kind)} + rowTexts(s, row)})) return stop();
            return true;
        });
    }
    // Lists the rowless sections left after the last row, or all sections when the entry has no
    // rows; a walk that was stopped adds nothing more.
    if (!stopped && maxRows != 0)
        while (due < entry.sections.size())
            if (!headingOf(due)) break;
    return given;
}

}  // namespace quarvo::ops
