/*
 * Turns a history entry into lines of text, headings and rows, and writes them to a spreadsheet.
 * entryLines walks the stored rows and hands each line to a callback that can stop it; exportEntry
 * is such a callback, with no row limit, and splits the lines over sheets.
 */
#include "ops/historyview.h"

#include "export/xlsxwriter.h"
#include "ops/export.h"
#include "ops/journal.h"
#include "ops/walks.h"

#include <QFileInfo>

namespace quarvo::ops {

using history::ChangeKind;

QString kindText(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Updated: return QStringLiteral("alterada");
    case ChangeKind::Deleted: return QStringLiteral("excluída");
    case ChangeKind::Inserted: return QStringLiteral("inserida");
    }
    return {};
}

namespace {

// The two leading cells match the table and kind that start each row line, so columns stay
// aligned.
EntryLine headingLine(const history::Entry& entry, size_t section) {
    return {true, section, QStringList{QStringLiteral("Tabela"), QStringLiteral("Tipo")} + rowHeadings(entry.sections[section])};
}

}  // namespace

// A negative maxRows means no limit, and zero gives no lines, not even headings. Only rows count
// towards it and the result, including a row at which the callback stops.
int64_t entryLines(const history::Store& store, const history::Entry& entry, int64_t maxRows,
                   const std::function<bool(const EntryLine&)>& each) {
    int64_t given = 0;
    bool stopped = false;
    size_t due = 0;             // the first section whose heading was not given yet
    size_t current = SIZE_MAX;  // the section of the last line given
    auto headingOf = [&](size_t section) {
        current = section;
        // Rows may return to an earlier section: for sections 0, 2, 0 the headings are 0, 1, 2, 0,
        // and due stays at 3 so none is listed again as missing.
        due = std::max(due, section + 1);
        return each(headingLine(entry, section));
    };
    if (entry.rows > 0 && maxRows != 0) {
        auto stop = [&] {
            stopped = true;
            return false;
        };
        store.readRows(entry, [&](size_t si, const db::RawRow& row) {
            // Checked when a further row arrives, so an entry with exactly maxRows rows still gets
            // its trailing headings.
            if (maxRows >= 0 && given >= maxRows) return stop();
            // Sections without rows before this one are listed on the way.
            while (due < si)
                if (!headingOf(due)) return stop();
            if (si != current && !headingOf(si)) return stop();
            const history::Section& s = entry.sections[si];
            ++given;
            if (!each({false, si, QStringList{s.table, kindText(s.kind)} + rowTexts(s, row)})) return stop();
            return true;
        });
    }
    // Sections after the last row, or all of them when the entry has no rows, still show their
    // headings.
    if (!stopped && maxRows != 0)
        while (due < entry.sections.size())
            if (!headingOf(due)) break;
    return given;
}

void exportEntry(const history::Store& store, const history::Entry& entry, const QString& path, Progress& progress) {
    const bool existed = QFileInfo::exists(path);
    progress.begin(rowsUnit, entry.rows);
    xlsx::XlsxWriter book(path);
    book.addSheet();
    uint32_t next = 0;
    QStringList heading;  // of the section being written, for a sheet that continues it
    auto put = [&](const QStringList& cells) {
        for (qsizetype c = 0; c < cells.size(); ++c) book.writeText(next, uint16_t(c), cells[c]);
        ++next;
    };
    int64_t done = 0;
    bool stopped = false;
    entryLines(store, entry, -1, [&](const EntryLine& line) {
        // A full sheet continues on a new one under the same heading, unless the line is itself a
        // heading.
        if (next == xlsx::XlsxWriter::rowsPerSheet) {
            book.addSheet();
            next = 0;
            if (!line.heading) put(heading);
        }
        if (line.heading) {
            heading = line.cells;
        } else if (progress.stopRequested(done++)) {
            stopped = true;
            return false;
        }
        put(line.cells);
        return true;
    });
    // Thrown before the commit, so a stopped export never reaches it.
    if (stopped) throw Cancelled(exportStoppedMessage(path, existed));
    book.commit();
}

}  // namespace quarvo::ops
