#pragma once
// Spreadsheet files (.xlsx) written with libxlsxwriter in constant-memory
// mode: rows go to disk as they are finished, so memory does not grow with
// the number of rows. Every libxlsxwriter result is checked, because a call
// that fails (a row past the end of a sheet, a text too long for a cell)
// writes nothing while the workbook itself still closes successfully.

#include "common/formats.h"

#include <QString>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace quarvo::db { class DataSet; }

namespace quarvo::xlsx {

// A workbook written to a temporary file in its target's folder and moved
// over the target by commit(). Dropped before that (a failure on the way),
// it removes the temporary file and leaves the target as it was.
class XlsxWriter {
public:
    static constexpr uint32_t rowsPerSheet = 1'048'576;
    static constexpr qsizetype maxTextLength = 32'767;  // characters a cell holds

    // A target that is a symbolic link is written through: the file it points
    // to is replaced, the link stays.
    explicit XlsxWriter(const QString& target);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    const QString& target() const { return target_; }

    // Starts the next sheet; its rows are then written from the top down, and
    // a row above the last one written is refused.
    void addSheet();
    int sheetCount() const { return int(sheets_.size()); }

    void writeNumber(uint32_t row, uint16_t column, double value);
    // An empty text leaves the cell empty. Longer than maxTextLength: refused.
    void writeText(uint32_t row, uint16_t column, const QString& text);
    // Shown as dd/mm/yyyy, with hh:mm:ss when withTime. A date the spreadsheet
    // cannot count (before 01/01/1900) is written as its text instead.
    void writeDate(uint32_t row, uint16_t column, const DateTime& value, bool withTime);

    // The same cells in two steps, so that reading a value and writing it can
    // run on different threads: a text is checked (refused beyond
    // maxTextLength) and turned into the file's bytes before they are
    // written; a date is counted as the spreadsheet counts it (none before the
    // first day it counts: written as text instead), then written with its
    // format.
    void checkText(const QString& text) const;
    // A checked, non-empty text as the file holds it, and those bytes written.
    static QByteArray cellText(const QString& text);
    void writeCellText(uint32_t row, uint16_t column, const char* bytes);
    static std::optional<double> dateSerial(const DateTime& value);
    void writeSerial(uint32_t row, uint16_t column, double serial, bool withTime);

    // Finishes the workbook and replaces the target with it.
    void commit();

private:
    [[noreturn]] void fail(const QString& detail) const;
    void check(int lxwError) const;
    lxw_worksheet* sheet() const;
    void discard() noexcept;

    QString target_;  // where the workbook goes (a link resolved)
    QString temp_;    // where it is written until commit()
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* dateFormat_ = nullptr;
    lxw_format* dateTimeFormat_ = nullptr;
    std::vector<lxw_worksheet*> sheets_;
};

// Writes the data set to a workbook at `path`: on every sheet a header row of
// the fields' display names, then one row per record from the first to the
// last, numbers as numbers, dates as dates, everything else as text and nulls
// as empty cells. Records that do not fit on a sheet continue on the next.
// The data set's cursor ends on its last record.
// `stop`, asked before each record with the count written so far, ends the
// export when it answers true: nothing is written and false is returned.
// The rows are read and converted on the calling thread while a thread of the
// export's own writes the ones before them.
bool exportDataSet(db::DataSet& dataSet, const QString& path,
                   const std::function<bool(int64_t)>& stop = {});

// For tests and comparisons: how exportDataSet writes (Sequential: reading,
// converting and writing in turn on the calling thread; the file is the same
// byte for byte), and a creation time stamped in every workbook instead of
// the time of writing (0), so that two files of the same cells are the same.
enum class ExportWriting { Overlapped, Sequential };
void setExportWriting(ExportWriting mode);
void setCreationTime(std::time_t created);

}  // namespace quarvo::xlsx
