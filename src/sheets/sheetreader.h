#pragma once
// Reading spreadsheets (.xlsx, .ods) and delimited text files (CSV) as rows of
// cells, streaming: a file of any length costs memory for the current row
// (and, for a workbook, its table of shared strings). The readers know
// nothing of databases; a cell keeps what the file stored, exactly, and the
// caller converts it by its own rules. Failures are SheetError, whose message
// is for the operator.

#include "common/error.h"

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quarvo::sheets {

class SheetError : public Error {
public:
    using Error::Error;
};

// How a date cell's text counts time.
enum class DateSystem {
    Excel1900,  // serial days; serial 60 is the 29/02/1900 that never was
    Excel1904,  // serial days from 01/01/1904 (serial 0)
    Iso,        // ISO 8601 text: "2013-01-27", "2013-01-27T12:30:00.5", or a time as "PT12H30M00S"
};

// What the cell's style (or type) says it shows.
enum class DateKind { Date, Time, DateTime };

struct Cell {
    enum class Type { Empty, Text, Number, Date, Boolean, Error };
    Type type = Type::Empty;
    // Text: the text. Number: the numeral exactly as stored ("1234.5600000000001",
    // "1E-3"), never through a double. Date: the serial numeral (Excel systems)
    // or the ISO text. Error: the code as the file holds it ("#N/A"), or
    // formulaWithoutValue for a formula stored without its result.
    QString text;
    bool boolean = false;                      // Boolean
    DateSystem dateSystem = DateSystem::Excel1900;  // Date
    DateKind dateKind = DateKind::Date;        // Date

    bool isEmpty() const { return type == Type::Empty; }
    bool operator==(const Cell&) const = default;
};

// The error text of a formula cell that the file holds without its result.
QString formulaWithoutValue();

struct Row {
    int64_t number = 0;       // 1-based, as the spreadsheet shows it (a CSV: the record's number)
    std::vector<Cell> cells;  // column A first; trailing empty cells dropped
};

// The date and time a date cell holds, exactly: times to the nearest
// millisecond, carried into the next day when they round up to midnight.
// std::nullopt when the text is not a date of its system (a serial below 0,
// the 1900 system's 29/02/1900, a year beyond 9999, a malformed ISO text).
// The QDateTime is a wall-clock value in UTC (no zone shifts it). In the
// 1900 system a time of day alone (serial 0.x, the day "00/01/1900") is
// given on 31/12/1899; cellTime reads it whatever its day.
std::optional<QDateTime> cellDateTime(const Cell& cell);
std::optional<QDate> cellDate(const Cell& cell);  // the date part
std::optional<QTime> cellTime(const Cell& cell);  // the time of day
// The same for a serial numeral of an Excel date system ("45123.75", "1E-3").
std::optional<QDateTime> serialToDateTime(QStringView serial, DateSystem system);

enum class Format { Guess, Xlsx, Ods, Csv };
enum class TextEncoding { Guess, Utf8, Windows1252 };

struct OpenOptions {
    // Guess: by the file's first bytes, then its name's extension (a zip is a
    // workbook by what it holds; .csv and .txt are text).
    Format format = Format::Guess;
    // CSV: the separator (a null QChar: found from the first lines among
    // ';', ',' and tab) and the encoding.
    QChar separator;
    TextEncoding encoding = TextEncoding::Guess;
    // A workbook's part that inflates past both maxRatio times its stored
    // size and ratioFloor bytes, or past maxPartBytes at all, is refused as a
    // zip bomb; so is a workbook whose parts inflate to more than maxTotalBytes.
    double maxRatio = 100;
    uint64_t ratioFloor = uint64_t(256) << 20;
    uint64_t maxPartBytes = uint64_t(4) << 30;
    uint64_t maxTotalBytes = uint64_t(16) << 30;
};

// One file opened for reading. Rows come from the chosen sheet (the first
// until another is chosen), top to bottom; a row whose cells are all empty
// is not given, so a gap in the row numbers is a blank row.
class SheetReader {
public:
    virtual ~SheetReader() = default;
    const QString& path() const { return path_; }
    virtual Format format() const = 0;
    // A CSV has one sheet, named after the file.
    virtual QStringList sheetNames() const = 0;
    // Starts reading the sheet from its first row (again, if it was the current one).
    virtual void selectSheet(int index) = 0;
    int currentSheet() const { return current_; }
    // The next row that holds a cell; false after the last. A damaged file
    // throws SheetError, possibly after some rows: a damage found only at a
    // part's end (its CRC) fails the read as a whole.
    virtual bool nextRow(Row& row) = 0;

protected:
    explicit SheetReader(const QString& path) : path_(path) {}
    QString path_;
    int current_ = 0;
};

// A CSV reader also tells what it found. Every field is a Text cell (an
// empty field an Empty one); the caller converts it by the column. A quoted
// field keeps separators, doubled quotes (as one) and line ends (CR LF
// inside a field becomes LF). A NUL byte is kept in the text as U+0000: the
// file is taken as it is, and what may store it is for the caller to say.
// The encoding guessed: UTF-8 with a BOM or when the whole file is valid
// UTF-8, Windows-1252 when no byte of it is UTF-8 beyond ASCII; a file with
// both is refused (either reading would garble part of it). UTF-16 is
// refused. A row's number is its record's, as a spreadsheet would show it.
class CsvSheetReader : public SheetReader {
public:
    virtual QChar separator() const = 0;
    virtual TextEncoding encoding() const = 0;  // Utf8 or Windows1252

protected:
    using SheetReader::SheetReader;
};

// Opens the file and its first sheet. Throws SheetError with the reason in
// Portuguese: a file missing or unreadable, a text file renamed as a
// workbook, an old binary .xls, a password-protected workbook, a damaged or
// cut zip, a zip bomb, a workbook without sheets.
std::unique_ptr<SheetReader> openSheetFile(const QString& path, const OpenOptions& options = {});

}  // namespace quarvo::sheets
