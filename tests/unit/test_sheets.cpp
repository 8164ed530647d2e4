// The spreadsheet readers: workbooks made by Excel, LibreOffice Calc and this
// program's export, hand-built packages for the shapes those do not write,
// CSV variants, the exact date conversions, and damaged or hostile files.

#include "export/xlsxwriter.h"
#include "sheets/sheetreader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <map>

using namespace quarvo;
using namespace quarvo::sheets;
using Type = Cell::Type;

// GoogleTest looks for PrintTo in the namespace of the printed type, so this one has to sit beside
// QString, also when Qt is built inside a namespace of its own. With it a failed comparison shows
// the string as quoted text instead of a list of UTF-16 units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Without the environment variable the path is relative to the working directory, so the tests
// then have to be started from the source root. The result is joined by plain concatenation: a
// caller naming a folder must end it with a slash before adding a file name.
QString dataDir(const QString& sub) {
    return qEnvironmentVariable("QUARVO_SOURCE_DIR", QStringLiteral(".")) + QStringLiteral("/tests/data/sheets/") + sub;
}

// Every row of the current sheet.
std::vector<Row> readRows(SheetReader& reader) {
    // One Row is handed to the reader over and over and push_back copies it, so the rows kept here
    // do not change when the next one is read. A SheetError from a late row leaves the function
    // and the rows gathered so far are lost with it.
    std::vector<Row> rows;
    Row row;
    while (reader.nextRow(row)) rows.push_back(row);
    return rows;
}

// Reads the sheet that is current right after opening; a test that needs another one opens the
// file itself and calls selectSheet. The reader is destroyed on return, and the rows are copies
// that outlive it.
std::vector<Row> readFile(const QString& path, const OpenOptions& options = {}) {
    auto reader = openSheetFile(path, options);
    return readRows(*reader);
}

// The cell at row `number`, column `column` (1-based); empty when absent.
Cell cellAt(const std::vector<Row>& rows, int64_t number, int column) {
    // Rows are matched by their sheet number, not by their place in the vector, because rows
    // without values are left out. A row may also be shorter than the column asked for: column 3
    // of a row with 2 cells gives an empty Cell, column 2 gives cells[1]. The column must be at
    // least 1, since 0 would pass the size check and index before the first cell.
    for (const auto& r : rows)
        if (r.number == number) return size_t(column) <= r.cells.size() ? r.cells[column - 1] : Cell{};
    return {};
}

// Keeps the reader's order and the gaps, so comparing the result checks which rows were given, in
// what order and how many.
std::vector<int64_t> rowNumbers(const std::vector<Row>& rows) {
    std::vector<int64_t> numbers;
    for (const auto& r : rows) numbers.push_back(r.number);
    return numbers;
}

// A conversion that gives no date becomes "none", so refused serials fit in the same tables of
// expected texts as valid ones. The three millisecond digits are part of the text, which makes
// each comparison exact to the millisecond.
QString isoOf(const std::optional<QDateTime>& dt) {
    return dt ? dt->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QStringLiteral("none");
}

// What a test expects of one cell: its type and text; for a date the text is
// its date and time as isoOf shows it (the kind checked too).
struct Expected {
    // Counted from 1 like Row::number, so A1 is row 1, column 1. The writers used further down
    // count from 0.
    int64_t row;
    int column;
    Type type;
    QString text;
    // Compared only when type is Date; for the other types the default has no effect.
    DateKind kind = DateKind::Date;
};

// The ASSERT inside returns from this function alone: after a cell of the wrong type the remaining
// cells of the list are not checked, but the calling test goes on. ASSERT also needs the function
// to return void.
void expectCells(const std::vector<Row>& rows, const std::vector<Expected>& cells, const QString& what) {
    for (const auto& e : cells) {
        SCOPED_TRACE(QStringLiteral("%1 row %2 column %3").arg(what).arg(e.row).arg(e.column).toStdString());
        const Cell c = cellAt(rows, e.row, e.column);
        ASSERT_EQ(int(c.type), int(e.type)) << c.text.toStdString();
        // A date cell's own text is whatever the file holds, a serial such as 45000.75 or an ISO
        // date, so it is converted first and compared as a date and time. The raw text is only
        // printed on failure.
        if (e.type == Type::Date) {
            EXPECT_EQ(isoOf(cellDateTime(c)), e.text) << c.text.toStdString();
            EXPECT_EQ(int(c.dateKind), int(e.kind));
        } else if (e.type == Type::Boolean) {
            // An expected text other than "true" stands for false, so a misspelt one in a table
            // would pass for a false cell.
            EXPECT_EQ(c.boolean, e.text == u"true");
        } else {
            // Numbers are compared as numerals, not as values: "1E-3" and "0.001" differ here.
            // That is how the tests see that the reader keeps the digits of the file. For an Empty
            // cell the text must be empty too.
            EXPECT_EQ(c.text, e.text);
        }
    }
}

// The file is closed when f goes out of scope, so its bytes are on disk before a reader opens the
// path. Truncate lets a loop reuse one name for contents of different lengths without a tail left
// from the longer one.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that can't be opened gives an empty array, the same as an empty file, so a caller that
// goes on to change bytes at fixed places has to check what it got.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// A zip of the given parts through libzip; `stored` leaves them uncompressed.
void makeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& parts, bool stored = false) {
    QFile::remove(path);
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    std::vector<QByteArray> keep;  // libzip reads the buffers when closing
    keep.reserve(parts.size());
    for (const auto& [name, content] : parts) {
        keep.push_back(content);
        // The last argument, 0, leaves the buffer with the caller, so it must stay valid until
        // zip_close has run. The copies in keep hold the bytes until then, even if the list of
        // parts were a temporary.
        zip_source_t* s = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        ASSERT_NE(s, nullptr);
        const zip_int64_t index = zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        // Stored parts appear in the package byte for byte, which lets a test find a piece of XML
        // in the finished file and change it. Deflated ones are packed at level 9, the strongest.
        zip_set_file_compression(z, zip_uint64_t(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    // libzip writes the package here; up to this call it has only noted what to add. A failure to
    // read a source or write the file therefore shows up at this line and not where the part was
    // added.
    ASSERT_EQ(zip_close(z), 0);
}

// A minimal .xlsx: the given sheets' XML (inside <sheetData>), shared strings
// and styles, the workbook's properties.
struct Book {
    // The position decides the part's name: the first sheet becomes sheet1.xml. Both name and rows
    // go into the XML unescaped, so a test can pass broken markup on purpose, and must write its
    // own entities where it wants valid XML.
    std::vector<std::pair<QString, QByteArray>> sheets;  // name, rows XML
    QByteArray sharedStrings;                            // the <si> items
    // The formats listed in cellXfs come after a fixed first one, so a cell's s="1" means the
    // first entry given here and s="0", or no s, the general format.
    QByteArray numFmts, cellXfs;                         // inside <numFmts>, <cellXfs>
    bool date1904 = false;
    bool withRefs = true;  // relationships found through _rels/.rels
};

// Builds the list of parts that makeZip packs, without touching the disk. The same Book can be
// changed and built again, which the tests use to get a second workbook that differs in one
// respect.
std::vector<std::pair<QString, QByteArray>> bookParts(const Book& b) {
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    const QByteArray relNs = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
    const QByteArray relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::vector<std::pair<QString, QByteArray>> parts;
    // The list of content types is left empty, so a workbook built here can be read only by
    // following the relationships from _rels/.rels to the workbook and from there to the sheets.
    parts.push_back({"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
    parts.push_back({"_rels/.rels", "<?xml version=\"1.0\"?><Relationships " + relNs + "><Relationship Id=\"rId1\" Type=\"" +
                                        relType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    QByteArray sheets, rels;
    for (size_t i = 0; i < b.sheets.size(); ++i) {
        // One number ties three places together: the sheet's r:id, the relationship of the same Id
        // and the part's file name. For i = 0 they are rIdS1 and sheet1.xml; a mismatch would
        // leave the sheet listed in the workbook but without a part.
        const QByteArray n = QByteArray::number(qulonglong(i + 1));
        sheets += "<sheet name=\"" + b.sheets[i].first.toUtf8() + "\" sheetId=\"" + n + "\" r:id=\"rIdS" + n + "\"/>";
        // Targets in both forms a workbook may use: relative and absolute.
        rels += "<Relationship Id=\"rIdS" + n + "\" Type=\"" + relType + "worksheet\" Target=\"" +
                (i % 2 ? "/xl/worksheets/sheet" : "worksheets/sheet") + n + ".xml\"/>";
        // The declared range is a million rows in one column whatever the sheet holds. Tests with
        // more columns or a handful of rows therefore also check that the reader goes by the cells
        // present and not by this range.
        parts.push_back({"xl/worksheets/sheet" + QString::number(i + 1) + ".xml",
                         "<?xml version=\"1.0\"?><worksheet " + ns + "><dimension ref=\"A1:A1048576\"/><sheetData>" +
                             b.sheets[i].second + "</sheetData></worksheet>"});
    }
    rels += "<Relationship Id=\"rIdSt\" Type=\"" + relType + "styles\" Target=\"styles.xml\"/>";
    rels += "<Relationship Id=\"rIdSs\" Type=\"" + relType + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.push_back({"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook " + ns + ">" +
                                            (b.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") +
                                            "<sheets>" + sheets + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", "<?xml version=\"1.0\"?><Relationships " + relNs + ">" + rels + "</Relationships>"});
    // The xf under cellStyleXfs is bait: it names format 14, a date, and comes before the cell
    // formats. A reader counting every xf it meets would shift the styles by one and show unstyled
    // numbers as dates. Cell styles are numbered inside cellXfs alone, where the fixed entry is
    // number 0.
    parts.push_back({"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet " + ns + "><numFmts>" + b.numFmts +
                                          "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs><xf numFmtId=\"0\"/>" +
                                          b.cellXfs + "</cellXfs></styleSheet>"});
    parts.push_back({"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst " + ns + ">" + b.sharedStrings + "</sst>"});
    return parts;
}

// GoogleTest makes a new fixture object for each test, so each has an empty folder of its own and
// may use the same file names as another. The folder and its files go when the object is
// destroyed.
class Sheets : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// The message SheetError carries for opening and reading the whole file.
QString failure(const QString& path, const OpenOptions& options = {}) {
    // Errors met on opening and errors met at a later row both end up here, as readFile does the
    // two steps. Another kind of exception is not caught and fails the test. With no error at all
    // the text returned matches none of the expected messages, so a file wrongly accepted is
    // reported as such.
    try {
        readFile(path, options);
    } catch (const SheetError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// ---- workbooks made by Excel ---------------------------------------------------

TEST(SheetsExcel, ValuesAsExcelWroteThem) {
    struct Case {
        const char* file;
        std::vector<Expected> cells;
    };
    // A time without a date is shown on 1899-12-31, the day before serial 1 of the 1900 system, so
    // half a day reads as noon of that day. In a 1904 workbook serial 0 is 1904-01-01 itself. Only
    // the listed cells are checked; 1048576 is the last row an .xlsx sheet can have.
    const std::vector<Case> cases = {
        {"autofilter01.xlsx", {{1, 1, Type::Text, "Region"}, {1, 4, Type::Text, "Month"}, {2, 1, Type::Text, "East"},
                               {2, 3, Type::Number, "9000"}}},
        {"outline01.xlsx", {{6, 1, Type::Text, "North Total"}, {6, 2, Type::Number, "4300"}, {2, 2, Type::Number, "1000"}}},
        {"simple04.xlsx", {{1, 1, Type::Date, "1899-12-31 12:00:00.000", DateKind::Time},
                           {2, 1, Type::Date, "2013-01-27 00:00:00.000", DateKind::Date}}},
        {"date_1904_02.xlsx", {{1, 1, Type::Date, "1904-01-01 00:00:00.000"}, {2, 1, Type::Date, "1906-09-27 00:00:00.000"},
                               {3, 1, Type::Date, "1917-09-09 00:00:00.000"}, {4, 1, Type::Date, "1931-05-19 00:00:00.000"},
                               {5, 1, Type::Date, "2177-10-15 00:00:00.000"}, {6, 1, Type::Date, "4641-11-27 00:00:00.000"}}},
        {"rich_string01.xlsx", {{1, 1, Type::Text, "Foo"}, {2, 1, Type::Text, "Bar"}, {3, 1, Type::Text, "abcdefg"}}},
        {"escapes03.xlsx", {{3, 1, Type::Text, "ab\"<>'cdefg"}}},
        {"data07.xlsx", {{1, 1, Type::Number, "3"}}},
        {"data09.xlsx", {{1, 1, Type::Text, "AB"}}},
        {"merge_range02.xlsx", {{2, 2, Type::Text, "Foo"}, {2, 1, Type::Empty, ""}, {2, 3, Type::Empty, ""}}},
        {"protect01.xlsx", {{1, 1, Type::Number, "1"}, {2, 1, Type::Number, "2"}, {3, 1, Type::Number, "3"}}},
        {"data02.xlsx", {{1, 1, Type::Number, "123"}, {1048576, 1, Type::Number, "456"}}},
    };
    for (const auto& c : cases) {
        const auto rows = readFile(dataDir("excel/") + c.file);
        expectCells(rows, c.cells, c.file);
    }
}

TEST(SheetsExcel, RowsAreOnlyThoseHoldingValues) {
    // Of the merged range only B2 has a value. Rows that hold nothing are not given at all, not
    // even as empty rows, and that is why the numbers have to come with the rows.
    EXPECT_EQ(rowNumbers(readFile(dataDir("excel/merge_range02.xlsx"))), std::vector<int64_t>{2});
    // A used range of a million rows holding two cells: two rows, one cell each.
    const auto rows = readFile(dataDir("excel/data02.xlsx"));
    EXPECT_EQ(rowNumbers(rows), (std::vector<int64_t>{1, 1048576}));
    for (const auto& r : rows) EXPECT_EQ(r.cells.size(), 1u);
    EXPECT_EQ(readFile(dataDir("excel/autofilter01.xlsx")).size(), 51u);
}

TEST(SheetsExcel, ControlCharactersEscapedInSharedStrings) {
    const auto rows = readFile(dataDir("excel/shared_strings01.xlsx"));
    int checked = 0;
    for (int code = 0; code < 127; ++code) {
        // The character with a given code stands in row code + 1 of the first column, so "A", code
        // 65, is in row 66 and the NUL character in row 1.
        const Cell c = cellAt(rows, code + 1, 1);
        if (code == '"' && c.isEmpty()) continue;  // the one character the file leaves out
        ASSERT_EQ(int(c.type), int(Type::Text)) << code;
        // Built from one QChar, the expected string has length 1 for code 0 too; a C string would
        // end at the NUL and expect an empty text.
        EXPECT_EQ(c.text, QString(QChar(char16_t(code)))) << code;
        ++checked;
    }
    EXPECT_GE(checked, 126);
}

TEST(SheetsExcel, SheetNames) {
    auto reader = openSheetFile(dataDir("excel/autofilter01.xlsx"));
    EXPECT_EQ(reader->format(), Format::Xlsx);
    EXPECT_EQ(reader->sheetNames(), QStringList{"Sheet1"});
}

// ---- workbooks made by LibreOffice Calc -----------------------------------------

TEST(SheetsLibreOffice, XlsxAndOdsOfTheSameTable) {
    // tests/data/sheets/libreoffice/make.sh made both from dados.csv.
    const std::vector<Expected> cells = {
        {1, 1, Type::Text, "codigo"},
        {2, 1, Type::Number, "1"},
        {2, 2, Type::Text, "01001000"},
        {2, 3, Type::Number, "1234.56"},
        {2, 4, Type::Date, "2013-01-27 00:00:00.000", DateKind::Date},
        {2, 6, Type::Date, "2013-01-27 08:15:30.000", DateKind::DateTime},
        {2, 7, Type::Boolean, "true"},
        {2, 8, Type::Text, "linha 1\nlinha 2"},
        {2, 9, Type::Number, "3"},
        {2, 10, Type::Number, "0.15"},
        {3, 2, Type::Text, "00123"},
        {3, 3, Type::Number, "-0.001"},
        {3, 6, Type::Date, "1900-03-01 23:59:59.000", DateKind::DateTime},
        {3, 7, Type::Boolean, "false"},
        {3, 8, Type::Text, "a  b   c"},
        {3, 9, Type::Error, "#N/A"},
        {3, 10, Type::Number, "1"},
        {6, 8, Type::Text, "tab\taqui"},
        {6, 9, Type::Empty, ""},
        {9, 10, Type::Number, "9"},
    };
    // One list serves both files although they store values differently: the .xlsx has serials and
    // number formats, the .ods has typed attributes with ISO dates. Whatever can't be the same in
    // both is checked separately below.
    for (const char* file : {"dados.xlsx", "dados.ods"}) {
        auto reader = openSheetFile(dataDir("libreoffice/") + file);
        EXPECT_EQ(reader->sheetNames(), QStringList{"dados"}) << file;
        const auto rows = readRows(*reader);
        // Rows 4 and 5 are missing because they hold no value; the rows after them keep their own
        // numbers.
        EXPECT_EQ(rowNumbers(rows), (std::vector<int64_t>{1, 2, 3, 6, 7, 8, 9})) << file;
        expectCells(rows, cells, file);
        // LibreOffice counts days from 30/12/1899 without the 1900 system's
        // missing day, and its .xlsx keeps that count: before 01/03/1900 its
        // serials are a day later than Excel (and this reader) shows them.
        const QString early = QString::fromLatin1(file).endsWith(u".xlsx") ? "1900-01-02" : "1900-01-01";
        // The date meant is 1 January 1900. Counted from 30/12/1899 it is serial 2, and serial 2
        // in the 1900 system is 2 January. The .ods holds the date itself and so reads as the 1st.
        expectCells(rows, {{3, 4, Type::Date, early + " 00:00:00.000", DateKind::Date}}, file);
        // Only the time of day is compared, because the day behind it depends on the format: a
        // serial's time falls on 1899-12-31, an ISO duration's on 1899-12-30.
        for (const int r : {2, 3}) {
            const Cell time = cellAt(rows, r, 5);
            ASSERT_EQ(int(time.type), int(Type::Date)) << file;
            EXPECT_EQ(int(time.dateKind), int(DateKind::Time)) << file;
            EXPECT_EQ(cellTime(time), r == 2 ? QTime(12, 30) : QTime(0, 0, 1)) << file;
        }
        // The repeated identical rows are three rows of ten cells.
        for (const int r : {7, 8, 9}) {
            // The row itself is looked up here, since cellAt answers with an empty cell beyond a
            // row's end and so can't tell a short row from one with ten cells.
            const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& x) { return x.number == r; });
            ASSERT_NE(it, rows.end());
            EXPECT_EQ(it->cells.size(), 10u) << file;
        }
    }
}

// ---- this program's export ------------------------------------------------------

TEST_F(Sheets, ProgramExportReadsBackExactly) {
    // The writer counts rows and columns from 0 and the reader from 1: writeText(1, 0) is checked
    // as row 2, column 1. The file is read only after the inner block, once commit has finished it
    // and the writer is gone.
    const QString file = path("export.xlsx");
    {
        xlsx::XlsxWriter writer(file);
        writer.addSheet();
        writer.writeText(0, 0, "codigo");
        writer.writeText(0, 1, "valor");
        writer.writeText(1, 0, "00123");
        writer.writeNumber(1, 1, 1234.56);
        // In an .xlsx string _x0041_ stands for the letter A, so a text that really contains these
        // characters must be escaped when written. Were it written plainly, it would come back as
        // "A".
        writer.writeText(1, 2, "_x0041_ e ; -- \"aspas\"");
        // The last number counts tenths of a millisecond: 1230 reads back as .123 and the 9990
        // below as .999. The flag after it decides between a date with time and a date alone,
        // which the reader can tell only by the cell's format.
        writer.writeDate(1, 3, dateTimeFromYmd(2024, 2, 29, 13, 45, 10, 1230), true);
        writer.writeDate(1, 4, dateTimeFromYmd(1900, 1, 1), false);
        writer.writeNumber(2, 2, 1e-20);
        writer.writeDate(3, 3, dateTimeFromYmd(1900, 2, 28, 23, 59, 59, 9990), true);
        writer.commit();
    }
    const auto rows = readFile(file);
    expectCells(rows,
                {{1, 1, Type::Text, "codigo"},
                 {2, 1, Type::Text, "00123"},
                 {2, 2, Type::Number, "1234.56"},
                 {2, 3, Type::Text, "_x0041_ e ; -- \"aspas\""},
                 {2, 4, Type::Date, "2024-02-29 13:45:10.123", DateKind::DateTime},
                 {2, 5, Type::Date, "1900-01-01 00:00:00.000", DateKind::Date},
                 {4, 4, Type::Date, "1900-02-28 23:59:59.999", DateKind::DateTime}},
                "export");
    // The numeral as the file holds it (libxlsxwriter's 16 digits), not
    // through a double.
    expectCells(rows, {{3, 3, Type::Number, "9.999999999999999E-21"}}, "export");
}

TEST_F(Sheets, LibxlsxwriterSharedStringsFormulasBooleansAndSheets) {
    const QString file = path("lxw.xlsx");
    lxw_workbook* book = workbook_new(QFile::encodeName(file).constData());
    lxw_worksheet* first = workbook_add_worksheet(book, "Clientes");
    lxw_worksheet* second = workbook_add_worksheet(book, "Preços");
    lxw_format* time = workbook_add_format(book);
    // The brackets make this an elapsed time, which may exceed 24 hours. The 1.5 written with it
    // is 36 hours; as a serial that is day 1 and a half, 1900-01-01 at noon, and the kind must
    // still come out as a time.
    format_set_num_format(time, "[h]:mm:ss");
    worksheet_write_string(first, 0, 0, "nome", nullptr);
    worksheet_write_string(first, 1, 0, "Ação", nullptr);
    worksheet_write_boolean(first, 1, 1, 1, nullptr);
    // The 3 is the result stored beside the formula. The reader gives this stored result and its
    // type; nothing in the test depends on a formula being calculated.
    worksheet_write_formula_num(first, 1, 2, "=1+2", nullptr, 3);
    worksheet_write_formula_str(first, 1, 3, "=\"A\"&\"B\"", nullptr, "AB");
    worksheet_write_number(first, 1, 4, 1.5, time);
    worksheet_write_string(second, 4, 2, "segunda", nullptr);
    // This call writes the file and frees the workbook with its sheets and formats, so book,
    // first, second and time must not be used after it.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    auto reader = openSheetFile(file);
    EXPECT_EQ(reader->sheetNames(), (QStringList{"Clientes", "Preços"}));
    expectCells(readRows(*reader),
                {{2, 1, Type::Text, "Ação"},
                 {2, 2, Type::Boolean, "true"},
                 {2, 3, Type::Number, "3"},
                 {2, 4, Type::Text, "AB"},
                 {2, 5, Type::Date, "1900-01-01 12:00:00.000", DateKind::Time}},
                "first");
    // Choosing a sheet starts its rows anew. The text was written at row 4, column 2 counted from
    // 0, so the single row given is number 5 with the text in column 3.
    reader->selectSheet(1);
    const auto rows = readRows(*reader);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, 5);
    expectCells(rows, {{5, 3, Type::Text, "segunda"}}, "second");
    reader->selectSheet(0);  // again from the top
    EXPECT_EQ(readRows(*reader).size(), 2u);
    // With two sheets the valid indexes are 0 and 1; one past the end is an error and not an empty
    // sheet.
    EXPECT_THROW(reader->selectSheet(2), SheetError);
}

TEST_F(Sheets, EmptySheet) {
    const QString file = path("vazia.xlsx");
    lxw_workbook* book = workbook_new(QFile::encodeName(file).constData());
    // Given no name, libxlsxwriter calls the sheet Sheet1. A sheet without cells reads as no rows
    // and no error, in contrast to a workbook without sheets, which is refused in BadFilesSayWhy.
    workbook_add_worksheet(book, nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    auto reader = openSheetFile(file);
    EXPECT_EQ(reader->sheetNames(), QStringList{"Sheet1"});
    EXPECT_TRUE(readRows(*reader).empty());
}

// ---- shapes the writers above do not produce ----------------------------------

TEST_F(Sheets, HandBuiltWorkbookShapes) {
    Book b;
    // Cells refer to these by position from 0. Item 1 joins its runs, keeps the blank after "ch"
    // and leaves the phonetic text out. In item 2 _x005F_ is an escaped underscore, so what
    // follows it stays the literal _x0041_, while the later codes become CR, LF and "A". Item 3 is
    // an empty text, which has to count as no value.
    b.sharedStrings =
        "<si><t>plain</t></si>"
        "<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space=\"preserve\">ch </t></r><rPh><t>PHONETIC</t></rPh></si>"
        "<si><t>a_x005F_x0041_b_x000D__x000A_c_x0041_</t></si>"
        "<si><t></t></si>";
    // A number is a date only through its format, so each entry is a case for that decision. The
    // letters d, m, y, h and s count only outside quotes, brackets and escapes: the "d" in "dias"
    // or in [Red] must not make a date, while the bracketed locale must not hide the one after it.
    b.numFmts = "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy hh:mm\"/>"
                "<numFmt numFmtId=\"165\" formatCode=\"&quot;dias&quot; 0.00\"/>"       // quoted: a number
                "<numFmt numFmtId=\"166\" formatCode=\"[Red]#,##0.00;[Blue]-0\"/>"      // colours: a number
                "<numFmt numFmtId=\"167\" formatCode=\"[$-F800]dddd, mmmm dd, yyyy\"/>"  // a locale: a date
                "<numFmt numFmtId=\"168\" formatCode=\"mm:ss.0\"/>"
                "<numFmt numFmtId=\"169\" formatCode=\"0\\h\"/>";  // an escaped letter: a number
    // Styles 1..: 164..169, then built-ins 14, 22, 45, 49 (text).
    b.cellXfs = "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/>"
                "<xf numFmtId=\"168\"/><xf numFmtId=\"169\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/>"
                "<xf numFmtId=\"45\"/><xf numFmtId=\"49\"/>";
    // A cell without a reference follows the one before it: after B3 comes C3, then E3 leaves D3
    // empty, and from F3 on the rest runs to N3. Styles s="1" to s="10" are thereby spread over E3
    // to N3. Row 5 holds the cell types, and row 6 nothing but the empty shared string.
    b.sheets.push_back({"Dados",
                        // No references at all: rows and cells counted.
                        "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c t=\"s\"><v>3</v></c>"
                        "<c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>"
                        "<row r=\"3\"><c r=\"B3\"><v>1234.5600000000001</v></c><c><v>1E-3</v></c>"
                        "<c r=\"E3\" s=\"1\"><v>45000.75</v></c><c r=\"F3\" s=\"2\"><v>7</v></c><c s=\"3\"><v>8</v></c>"
                        "<c s=\"4\"><v>45000</v></c><c s=\"5\"><v>0.0000115740740740741</v></c><c s=\"6\"><v>9</v></c>"
                        "<c s=\"7\"><v>45000</v></c><c s=\"8\"><v>45000.5</v></c><c s=\"9\"><v>0.25</v></c>"
                        "<c s=\"10\"><v>12</v></c></row>"
                        "<row r=\"5\"><c r=\"A5\" t=\"b\"><v>0</v></c><c r=\"B5\" t=\"e\"><v>#DIV/0!</v></c>"
                        "<c r=\"C5\"><f>SUM(X1:X9)</f></c><c r=\"D5\" t=\"str\"><f>\"\"</f><v></v></c>"
                        "<c r=\"E5\" t=\"d\"><v>2024-03-01T10:20:30</v></c><c r=\"F5\" t=\"d\" s=\"7\"><v>2024-03-01</v></c>"
                        "<c r=\"G5\" s=\"1\"/><c r=\"H5\" t=\"s\"><v>3</v></c></row>"
                        "<row r=\"6\"><c r=\"A6\" t=\"s\"><v>3</v></c></row>"});
    makeZip(path("forma.xlsx"), bookParts(b));
    const auto rows = readFile(path("forma.xlsx"));
    // The first row has no number and counts as 1. Rows 2 and 4 are not in the XML; row 6 is, but
    // its one cell is an empty text, so it is left out like a blank row.
    EXPECT_EQ(rowNumbers(rows), (std::vector<int64_t>{1, 3, 5}));
    // Serial 45000 is 2023-03-15, so 45000.75 is 18:00 that day, and 0.0000115740740740741 of a
    // day is one second. A formula without a stored result is an error cell, not an empty one. In
    // row 5 the empty D5 stays because values follow it, while G5 and H5 at the end are dropped,
    // which leaves six cells.
    expectCells(rows,
                {{1, 1, Type::Text, "plain"},
                 {1, 2, Type::Text, "rich "},
                 {1, 3, Type::Text, "a_x0041_b\r\ncA"},
                 {1, 4, Type::Empty, ""},
                 {1, 5, Type::Text, "inline"},
                 {3, 1, Type::Empty, ""},
                 {3, 2, Type::Number, "1234.5600000000001"},
                 {3, 3, Type::Number, "1E-3"},
                 {3, 5, Type::Date, "2023-03-15 18:00:00.000", DateKind::DateTime},
                 {3, 6, Type::Number, "7"},
                 {3, 7, Type::Number, "8"},
                 {3, 8, Type::Date, "2023-03-15 00:00:00.000", DateKind::Date},
                 {3, 9, Type::Date, "1899-12-31 00:00:01.000", DateKind::Time},
                 {3, 10, Type::Number, "9"},
                 {3, 11, Type::Date, "2023-03-15 00:00:00.000", DateKind::Date},
                 {3, 12, Type::Date, "2023-03-15 12:00:00.000", DateKind::DateTime},
                 {3, 13, Type::Date, "1899-12-31 06:00:00.000", DateKind::Time},
                 {3, 14, Type::Number, "12"},
                 {5, 1, Type::Boolean, "false"},
                 {5, 2, Type::Error, "#DIV/0!"},
                 {5, 3, Type::Error, formulaWithoutValue()},
                 {5, 4, Type::Empty, ""},
                 {5, 5, Type::Date, "2024-03-01 10:20:30.000", DateKind::DateTime},
                 {5, 6, Type::Date, "2024-03-01 00:00:00.000", DateKind::Date},
                 {5, 7, Type::Empty, ""}},
                "hand-built");
    // Trailing empty cells are dropped.
    EXPECT_EQ(std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.number == 5; })->cells.size(), 6u);

    // XML as other writers may shape it: prefixed names, entities, CDATA,
    // comments, single quotes, tags split by blanks.
    Book x;
    // The elements must be known by their names without the prefix, and the row number is found
    // even as x:r. &#x41; and &#66; are A and B by hexadecimal and decimal code. Inside CDATA
    // nothing is decoded, so the & there is plain text.
    x.sheets.push_back(
        {"P", "<!-- c --><x:row xmlns:x='http://schemas.openxmlformats.org/spreadsheetml/2006/main' x:r='2'>"
              "<x:c x:r='A2' t='inlineStr'><x:is><x:t>a &amp; b &lt;&#x41;&#66;&gt; &quot;&apos;</x:t></x:is></x:c>"
              "<x:c r=\"B2\" t=\"str\"  ><x:v><![CDATA[<cru&>]]></x:v  ></x:c><?pi x?>"
              "<x:c r=\"C2\" t=\"inlineStr\"><x:is><x:t>1 &#8364;<!-- n --></x:t></x:is></x:c></x:row >"});
    makeZip(path("xml.xlsx"), bookParts(x));
    expectCells(readFile(path("xml.xlsx")),
                {{2, 1, Type::Text, "a & b <AB> \"'"}, {2, 2, Type::Text, "<cru&>"}, {2, 3, Type::Text, "1 €"}},
                "xml shapes");
    // XML defines five named entities and this one is not among them. The read must fail and name
    // it, as dropping it would change a value without notice.
    x.sheets[0].second = "<row r=\"1\"><c><v>&foo;</v></c></row>";
    makeZip(path("entity.xlsx"), bookParts(x));
    EXPECT_TRUE(failure(path("entity.xlsx")).contains(u"entidade desconhecida '&foo;'")) << failure(path("entity.xlsx")).toStdString();

    // The same cells under the other date system: its day 0 lies 1462 days later, so E3, serial
    // 45000.75, moves from 2023-03-15 to 2027-03-16 with its time unchanged.
    b.date1904 = true;
    makeZip(path("1904.xlsx"), bookParts(b));
    expectCells(readFile(path("1904.xlsx")), {{3, 5, Type::Date, "2027-03-16 18:00:00.000", DateKind::DateTime}}, "1904");
}

// ---- .ods shapes ------------------------------------------------------------------

QByteArray odsContent(const QByteArray& tables) {
    // Wraps the tables as they are, without checking that their elements are closed.
    // BadFilesSayWhy relies on this to get a content.xml whose end tags do not match.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
           "<office:body><office:spreadsheet>" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
}

TEST_F(Sheets, OdsRepeatsAndSheets) {
    // Ends in the equals sign, so each use adds the value in its own quotes.
    const QByteArray v = "office:value-type=\"float\" office:value=";
    // Rows 1 and 2 are one empty row repeated. Row 3 has two empty cells, 7 three times in C to E,
    // then currency, time, date, text, a covered cell and a formula without a result in K. The
    // group holds one row repeated as 4, 5 and 6. The huge repeats of empty cells and rows after
    // them pad the sheet the way spreadsheet programs do.
    const QByteArray content = odsContent(
        "<table:table table:name=\"Um\">"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
        "<table:table-cell " + v + "\"7\" table:number-columns-repeated=\"3\"/>"
        "<table:table-cell office:value-type=\"currency\" office:currency=\"BRL\" office:value=\"-12.345\"/>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H00M00.5S\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2020-02-29T23:59:59.9996\"/>"
        "<table:table-cell office:value-type=\"string\"><text:p>x<text:span>y</text:span><text:line-break/>z"
        "<text:tab/>w</text:p><office:annotation><text:p>nota</text:p></office:annotation></table:table-cell>"
        "<table:covered-table-cell/>"
        "<table:table-cell table:formula=\"of:=A1\"/>"
        "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
        "<table:table-row-group><table:table-row table:number-rows-repeated=\"3\"><table:table-cell " + v + "\"1\"/></table:table-row></table:table-row-group>"
        "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>"
        "</table:table>"
        "<table:table table:name=\"Dois\"><table:table-row><table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/></table:table-row></table:table>");
    makeZip(path("r.ods"), {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});

    const auto started = std::chrono::steady_clock::now();
    auto reader = openSheetFile(path("r.ods"));
    EXPECT_EQ(reader->format(), Format::Ods);
    EXPECT_EQ(reader->sheetNames(), (QStringList{"Um", "Dois"}));
    const auto rows = readRows(*reader);
    // Written out one by one, the padding would be over a thousand million cells: 1,048,000 rows
    // of 1,024. The time limit fails a reader that tries.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // nothing expanded
    EXPECT_EQ(rowNumbers(rows), (std::vector<int64_t>{3, 4, 5, 6}));
    ASSERT_FALSE(rows.empty());
    // Two empty cells, three sevens and six single cells make 11; the 16,000 empty ones after the
    // formula are not counted.
    EXPECT_EQ(rows[0].cells.size(), 11u);
    // The date ends in 59.9996 seconds, which rounds to the next millisecond and so to midnight of
    // 1 March; it keeps the kind of a date with time. The note attached to the text cell is not
    // part of its value. J3, hidden under a merged cell, still takes up its column.
    expectCells(rows,
                {{3, 1, Type::Empty, ""},
                 {3, 3, Type::Number, "7"},
                 {3, 5, Type::Number, "7"},
                 {3, 6, Type::Number, "-12.345"},
                 {3, 8, Type::Date, "2020-03-01 00:00:00.000", DateKind::DateTime},
                 {3, 9, Type::Text, "xy\nz\tw"},
                 {3, 10, Type::Empty, ""},
                 {3, 11, Type::Error, formulaWithoutValue()},
                 {6, 1, Type::Number, "1"}},
                "ods");
    // 36 hours and half a second are a day and 12:00:00.5; the time of day leaves the whole day
    // out.
    EXPECT_EQ(cellTime(cellAt(rows, 3, 7)), QTime(12, 0, 0, 500));
    reader->selectSheet(1);
    expectCells(readRows(*reader), {{1, 1, Type::Boolean, "true"}}, "second sheet");
}

// ---- dates --------------------------------------------------------------------------

TEST(SheetsDates, SerialsExactly) {
    struct Case {
        const char* serial;
        DateSystem system;
        const char* expected;
    };
    // The 1900 system counts a 29 February that did not exist, so serial 59 is 28 February, 61 is
    // 1 March and 60 has no date. Fractions round to the millisecond: 45000.99999 lacks 0.864 s to
    // midnight and gives 23:59:59.136. 2958465 is the last day of 9999, the highest accepted. ISO
    // durations count from 1899-12-30, so P1DT2H is 02:00 on the 31st.
    const Case cases[] = {
        {"1", DateSystem::Excel1900, "1900-01-01 00:00:00.000"},
        {"59", DateSystem::Excel1900, "1900-02-28 00:00:00.000"},
        {"60", DateSystem::Excel1900, "none"},  // 29/02/1900 never was
        {"61", DateSystem::Excel1900, "1900-03-01 00:00:00.000"},
        {"41301", DateSystem::Excel1900, "2013-01-27 00:00:00.000"},
        {"0", DateSystem::Excel1904, "1904-01-01 00:00:00.000"},
        {"39839", DateSystem::Excel1904, "2013-01-27 00:00:00.000"},
        {"0.54166666666666663", DateSystem::Excel1900, "1899-12-31 13:00:00.000"},
        {"45000.999999999", DateSystem::Excel1900, "2023-03-16 00:00:00.000"},  // rounds up into the next day
        {"45000.99999", DateSystem::Excel1900, "2023-03-15 23:59:59.136"},
        {"1E-3", DateSystem::Excel1900, "1899-12-31 00:01:26.400"},
        {"4.5E4", DateSystem::Excel1900, "2023-03-15 00:00:00.000"},
        {"2958465.9999999", DateSystem::Excel1900, "9999-12-31 23:59:59.991"},
        {"2958466", DateSystem::Excel1900, "none"},
        {"-1", DateSystem::Excel1900, "none"},
        {"abc", DateSystem::Excel1900, "none"},
        {"2013-01-27T12:30:00.5", DateSystem::Iso, "2013-01-27 12:30:00.500"},
        {"2013-02-30", DateSystem::Iso, "none"},
        {"PT12H30M00S", DateSystem::Iso, "1899-12-30 12:30:00.000"},
        {"P1DT2H", DateSystem::Iso, "1899-12-31 02:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isoOf(serialToDateTime(QString::fromLatin1(c.serial), c.system)), c.expected) << c.serial;

    // A time of day alone reads on any day, the missing one included.
    Cell time{Type::Date, "60.75", false, DateSystem::Excel1900, DateKind::Time};
    // The fraction .75 is 18:00. Serial 60 has no date, so cellDate gives nothing while the time
    // is still valid; reading the time through the full date would lose it.
    EXPECT_EQ(cellTime(time), QTime(18, 0));
    EXPECT_FALSE(cellDate(time));
    // Every millisecond of a day comes back as itself from its 17-digit serial.
    for (int ms = 0; ms < 86'400'000; ms += 86'399) {
        const QString serial = QString::number(45000.0 + ms / 86'400'000.0, 'g', 17);
        const auto dt = serialToDateTime(serial, DateSystem::Excel1900);
        ASSERT_TRUE(dt);
        ASSERT_EQ(dt->time().msecsSinceStartOfDay(), ms) << serial.toStdString();
    }
}

// ---- CSV ------------------------------------------------------------------------------

using TextRows = std::vector<std::pair<int64_t, QStringList>>;

// Turns rows into numbers and plain texts that compare with ==. Types are dropped on the way, so
// the CSV tables check texts and positions and not what kind a cell has.
TextRows textRows(const std::vector<Row>& rows) {
    TextRows out;
    for (const auto& r : rows) {
        QStringList cells;
        // An empty cell is shown as <>, so the expected rows can tell a cell that is there but
        // empty from one that is missing.
        for (const auto& c : r.cells) cells << (c.isEmpty() ? QStringLiteral("<>") : c.text);
        out.push_back({r.number, cells});
    }
    return out;
}

TEST_F(Sheets, CsvVariants) {
    struct Case {
        const char* name;
        QByteArray bytes;
        // A default QChar is the null character and asks the reader to find the separator by
        // itself. The found one is checked apart from it, so a case covers both the guess and the
        // split that follows.
        QChar separator;           // given; null: found
        TextEncoding encoding;     // given
        QChar foundSeparator;
        TextEncoding foundEncoding;
        TextRows rows;
    };
    const QString big(65'536, u'x');
    // Row numbers count records, not lines of text: the quoted text over two lines is row 4 and
    // the record after it row 5, and its CR LF becomes one LF. Blank records, also those made only
    // of separators, are left out but counted. With nothing to decide by, as in one column or an
    // empty file, the separator is a semicolon and the encoding UTF-8.
    const std::vector<Case> cases = {
        {"semicolon, decimal comma", "a;b\r\n1,5;2\r\n", {}, TextEncoding::Guess, ';', TextEncoding::Utf8,
         {{1, {"a", "b"}}, {2, {"1,5", "2"}}}},
        {"comma, LF", "a,b,c\n1,2,3\n", {}, TextEncoding::Guess, ',', TextEncoding::Utf8,
         {{1, {"a", "b", "c"}}, {2, {"1", "2", "3"}}}},
        {"tab", "a\tb\n1\t2", {}, TextEncoding::Guess, '\t', TextEncoding::Utf8, {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"quotes", "n;t\r\n1;\"a;b\"\r\n2;\"diz \"\"oi\"\"\"\r\n3;\"duas\r\nlinhas\"\r\n4;x\r\n", {}, TextEncoding::Guess,
         ';', TextEncoding::Utf8,
         {{1, {"n", "t"}}, {2, {"1", "a;b"}}, {3, {"2", "diz \"oi\""}}, {4, {"3", "duas\nlinhas"}}, {5, {"4", "x"}}}},
        {"commas inside quotes do not decide", "\"a,b\";\"c,d\"\n\"1,2\";\"3,4\"\n", {}, TextEncoding::Guess, ';',
         TextEncoding::Utf8, {{1, {"a,b", "c,d"}}, {2, {"1,2", "3,4"}}}},
        {"blank rows skipped, counted", "a;b\n\n;\n1;2\n", {}, TextEncoding::Guess, ';', TextEncoding::Utf8,
         {{1, {"a", "b"}}, {4, {"1", "2"}}}},
        {"empty cells and trailing ones", "a;;c;;\n", {}, TextEncoding::Guess, ';', TextEncoding::Utf8,
         {{1, {"a", "<>", "c"}}}},
        {"UTF-8 BOM", "\xEF\xBB\xBF" "nome;cidade\nJos\xC3\xA9;S\xC3\xA3o Paulo\n", {}, TextEncoding::Guess, ';',
         TextEncoding::Utf8, {{1, {"nome", "cidade"}}, {2, {"José", "São Paulo"}}}},
        {"Windows-1252", "nome;pre\xE7o\nA\xE7\xE3o;\x80 5\n", {}, TextEncoding::Guess, ';', TextEncoding::Windows1252,
         {{1, {"nome", "preço"}}, {2, {"Ação", "€ 5"}}}},
        {"encoding given", "Jos\xC3\xA9\n", {}, TextEncoding::Windows1252, ';', TextEncoding::Windows1252,
         {{1, {"JosÃ©"}}}},
        {"separator given", "a;b,c\n", ',', TextEncoding::Guess, ',', TextEncoding::Utf8, {{1, {"a;b", "c"}}}},
        {"NUL kept", QByteArray("a\0b;c\n", 6), {}, TextEncoding::Guess, ';', TextEncoding::Utf8,
         {{1, {QString::fromUtf16(u"a\u0000b", 3), "c"}}}},
        {"hostile text as it is", "'; DROP TABLE x; --;\"a\"\"\"\n", ';', TextEncoding::Guess, ';', TextEncoding::Utf8,
         {{1, {"'", " DROP TABLE x", " --", "a\""}}}},
        {"64 KiB in one cell", "id;texto\n1;\"" + big.toLatin1() + "\"\n", {}, TextEncoding::Guess, ';',
         TextEncoding::Utf8, {{1, {"id", "texto"}}, {2, {"1", big}}}},
        {"one column", "nome\nAna\n", {}, TextEncoding::Guess, ';', TextEncoding::Utf8, {{1, {"nome"}}, {2, {"Ana"}}}},
        {"empty file", "", {}, TextEncoding::Guess, ';', TextEncoding::Utf8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("t.csv");
        writeFile(file, c.bytes);
        OpenOptions options;
        options.separator = c.separator;
        options.encoding = c.encoding;
        auto reader = openSheetFile(file, options);
        // The separator and the encoding belong to the CSV reader alone, so the cast is needed to
        // ask for them. It also checks that the .csv name led to that reader; with another one the
        // pointer is null and the test stops before using it.
        auto* csv = dynamic_cast<CsvSheetReader*>(reader.get());
        ASSERT_NE(csv, nullptr);
        EXPECT_EQ(csv->separator(), c.foundSeparator);
        EXPECT_EQ(int(csv->encoding()), int(c.foundEncoding));
        // A CSV has no sheet names, so its one sheet is called after the file, without the
        // extension.
        EXPECT_EQ(reader->sheetNames(), QStringList{"t"});
        EXPECT_EQ(textRows(readRows(*reader)), c.rows);
    }
}

TEST_F(Sheets, CsvRefusals) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TextEncoding encoding;
        const char* message;
    };
    const Case cases[] = {
        {"mixed encoding", "a;b\nJos\xC3\xA9;1\nA\xE7\xE3o;2\n", TextEncoding::Guess, "mistura codificações: a linha 2 está em UTF-8 e a linha 3 não"},
        {"UTF-8 given, not UTF-8", "a\nA\xE7\xE3o\n", TextEncoding::Utf8, "a linha 2 tem bytes que não são UTF-8"},
        {"quote never closed", "a;b\n1;\"aberta\n2;3\n", TextEncoding::Guess, "aspa aberta na linha 2 que não é fechada"},
        {"UTF-16", "\xFF\xFE" "a\0;\0b\0", TextEncoding::Guess, "está em UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("r.csv"), c.bytes);
        OpenOptions options;
        options.encoding = c.encoding;
        EXPECT_TRUE(failure(path("r.csv"), options).contains(QString::fromUtf8(c.message)))
            << failure(path("r.csv"), options).toStdString();
    }
}

// ---- bad files ------------------------------------------------------------------------

// A compound file (an old .xls, or a workbook encrypted with a password) with
// one directory entry of the given name.
QByteArray compoundFile(const QString& stream) {
    // Room for the header and one sector, 512 bytes each; the sector holds four directory entries
    // of 128 bytes. Everything not set below stays zero.
    QByteArray f(1024, '\0');
    f.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    // The sector size is stored as a power of two, 2 to the 9th being 512.
    f[0x1E] = 9;  // 512-byte sectors
    f[0x30] = 0;  // the directory in sector 0, at 512
    QByteArray name;
    // Directory names are UTF-16 with the low byte first. Adding a zero after each character does
    // that for the plain ASCII names used here, and only for those.
    for (const QChar c : stream) name += char(c.unicode()), name += '\0';
    // The name goes into the second entry of the directory, 128 bytes into its sector, as the
    // first is the place of the root entry. An entry has 64 bytes for its name; "EncryptedPackage"
    // takes 32.
    f.replace(512 + 128, name.size(), name);
    return f;
}

TEST_F(Sheets, BadFilesSayWhy) {
    // A deflated sheet part whose bytes are flipped, and a stored one whose
    // content changed (the CRC tells).
    Book b;
    QByteArray rows;
    // Enough different rows to give a compressed part well over the 208 bytes that the flip below
    // needs. Row i holds i * 7, so row 1000 holds 7000, the value changed in the stored copy.
    for (int i = 1; i <= 2000; ++i) rows += "<row r=\"" + QByteArray::number(i) + "\"><c><v>" + QByteArray::number(i * 7) + "</v></c></row>";
    b.sheets.push_back({"S", rows});
    makeZip(path("good.xlsx"), bookParts(b));
    makeZip(path("stored.xlsx"), bookParts(b), true);
    const QByteArray good = readBytes(path("good.xlsx"));
    // Shows that the workbook reads in full before it is damaged, so the failures below come from
    // the damage and not from the way it was built.
    ASSERT_EQ(readFile(path("good.xlsx")).size(), 2000u);

    // Finds where a part's bytes begin. A zip local header is 30 bytes long and is followed by the
    // name, an extra field and then the data. The length of the extra field is at offset 28, low
    // byte first, and has to be added because libzip may write one.
    auto dataOf = [](const QByteArray& zipBytes, const QByteArray& name) {
        const qsizetype at = zipBytes.indexOf(name);  // the local header's name comes first
        const qsizetype header = at - 30;
        const int extra = uchar(zipBytes[header + 28]) | uchar(zipBytes[header + 29]) << 8;
        return at + name.size() + extra;
    };
    QByteArray flipped = good;
    const qsizetype data = dataOf(good, "xl/worksheets/sheet1.xml");
    // Inverts eight bytes inside the compressed stream, 200 bytes past its start. The headers and
    // the zip index stay whole, so the package opens and the damage appears only when this part is
    // inflated.
    for (int i = 0; i < 8; ++i) flipped[data + 200 + i] = char(~flipped[data + 200 + i]);
    writeFile(path("flipped.xlsx"), flipped);
    QByteArray changed = readBytes(path("stored.xlsx"));
    const qsizetype digit = changed.indexOf("<v>7000</v>");
    ASSERT_GT(digit, 0);
    // Skips the three characters of the tag and turns 7000 into 8000. The XML stays valid and its
    // length the same, so nothing but the checksum can tell.
    changed[digit + 3] = '8';
    writeFile(path("crc.xlsx"), changed);
    // A zip keeps its index at the end, so the first half has parts but no index. The expected
    // message speaks of a cut file for that reason.
    writeFile(path("cut.xlsx"), good.left(good.size() / 2));
    writeFile(path("texto.xlsx"), "codigo;nome\n1;Ana\n");
    writeFile(path("vazio.xlsx"), "");
    writeFile(path("antigo.xls"), compoundFile("Workbook"));
    writeFile(path("senha.xlsx"), compoundFile("EncryptedPackage"));
    makeZip(path("outro.zip"), {{"leia-me.txt", "nada"}});
    writeFile(path("planilha.csv"), good);  // a workbook under a text file's name
    makeZip(path("semaba.xlsx"), {{"[Content_Types].xml", "<Types/>"},
                                  {"xl/workbook.xml", "<workbook><sheets/></workbook>"}});
    Book broken;
    // The v of row 2 is never closed while row 1 is complete, so the error lies after a row that
    // can be given.
    broken.sheets.push_back({"S", "<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</c></row>"});
    makeZip(path("xml.xlsx"), bookParts(broken));
    makeZip(path("conteudo.ods"), {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                   {"content.xml", odsContent("<table:table table:name=\"a\"><table:table-row>")}});

    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"nao-existe.xlsx", "não existe"},
        {"flipped.xlsx", "A planilha 'flipped.xlsx' está danificada: a parte 'xl/worksheets/sheet1.xml'"},
        {"crc.xlsx", "a parte 'xl/worksheets/sheet1.xml' não confere com a sua soma de verificação (CRC)"},
        {"cut.xlsx", "A planilha 'cut.xlsx' está danificada: o pacote zip está incompleto (o seu índice final não foi encontrado: o arquivo parece cortado)"},
        {"texto.xlsx", "não é uma planilha .xlsx: o seu conteúdo não é um pacote zip (talvez seja um arquivo de texto com o nome trocado)"},
        {"vazio.xlsx", "está vazio"},
        {"antigo.xls", "formato antigo do Excel (.xls), que não é lido. Abra-o no Excel ou no LibreOffice e salve como .xlsx."},
        {"senha.xlsx", "está protegida por senha"},
        {"outro.zip", "não uma planilha .xlsx nem .ods"},
        {"semaba.xlsx", "não tem abas"},
        {"xml.xlsx", "a parte 'xl/worksheets/sheet1.xml' não é um XML válido"},
        {"conteudo.ods", "a parte 'content.xml' não é um XML válido"},
    };
    for (const auto& c : cases) {
        const QString message = failure(path(c.file));
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << c.file << ": " << message.toStdString();
    }
    // The contents decide what a file is, not its name: the zip under a .csv name is read as a
    // workbook with its 2,000 rows. In the same way the old Excel file below is recognised under a
    // .csv name and not read as text.
    EXPECT_EQ(readFile(path("planilha.csv")).size(), 2000u);
    writeFile(path("antigo.csv"), compoundFile("Workbook"));
    EXPECT_TRUE(failure(path("antigo.csv")).contains(u"salve como .xlsx"));
    // A damage found only at a part's end fails the read, though rows came first.
    auto reader = openSheetFile(path("crc.xlsx"));
    Row row;
    int given = 0;
    // The whole loop is the statement under test, since the checksum can be compared only after
    // the part's last byte. Code that uses rows as they arrive must be ready to discard them when
    // nextRow throws at the end.
    EXPECT_THROW(
        while (reader->nextRow(row)) ++given, SheetError);
    EXPECT_GT(given, 0);
    // Broken XML gives no row cut short: the rows before it, then the error.
    reader = openSheetFile(path("xml.xlsx"));
    ASSERT_TRUE(reader->nextRow(row));
    EXPECT_EQ(row.number, 1);
    // Row 2 had begun when the error was met. It must not be given with the cells read so far, as
    // the caller could not tell it from a complete row.
    EXPECT_THROW(reader->nextRow(row), SheetError);
}

TEST_F(Sheets, EveryCutOrFlippedByteFailsCleanly) {
    // A workbook cut anywhere, or with any byte changed, reads or fails with
    // SheetError: never another exception, a crash or a hang.
    for (const char* name : {"dados.xlsx", "dados.ods"}) {
        const QByteArray good = readBytes(dataDir("libreoffice/") + name);
        ASSERT_FALSE(good.isEmpty());
        const QString file = path(QString::fromLatin1(name));
        int refused = 0;
        for (int i = 1; i < 60; ++i) {
            // Places spread evenly from one sixtieth of the file to fifty-nine, each tried once as
            // a cut and once as a changed byte: 118 damaged files for each workbook.
            const qsizetype at = good.size() * i / 60;
            QByteArray flipped = good;
            // XOR with a value other than zero changes the byte whatever it was, so a flipped file
            // is never equal to the good one.
            flipped[at] = char(flipped[at] ^ 0x5A);
            for (const QByteArray& bytes : {good.left(at), flipped}) {
                writeFile(file, bytes);
                try {
                    // A changed byte may lie where the reader does not look, so a read without
                    // error is accepted here and only refusals are counted. The 59 cuts each lose
                    // the zip index and must be refused. An exception of another type is not
                    // caught and fails the test.
                    readFile(file);
                } catch (const SheetError&) {
                    ++refused;
                }
            }
        }
        EXPECT_GE(refused, 59) << name;  // every cut at least
    }
}

TEST_F(Sheets, ZipBombsRefused) {
    // A sheet of blanks inflating 1000-fold: refused by the size the package
    // declares, and, with the declared size lowered to look harmless, while
    // inflating, long before its end.
    Book b;
    // 64 MB of blanks, which are valid between XML tags, and one real row after them. The sheet is
    // correct and only its size speaks against it, so it must be the limits that refuse it.
    b.sheets.push_back({"S", QByteArray(64 << 20, ' ') + "<row><c><v>1</v></c></row>"});
    makeZip(path("bomb.xlsx"), bookParts(b));
    OpenOptions limits;
    // The floor of 8 MB is well under the 64 MB of the sheet, so the check of the ratio applies to
    // it. The last case does the reverse and raises the floor to 2 to the 40th bytes, out of
    // reach, to leave the total as the one limit that can refuse.
    limits.ratioFloor = 8 << 20;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(failure(path("bomb.xlsx"), limits).contains(u"pode ser um arquivo malicioso (bomba zip)"))
        << failure(path("bomb.xlsx"), limits).toStdString();

    QByteArray lying = readBytes(path("bomb.xlsx"));
    const QByteArray name = "xl/worksheets/sheet1.xml";
    // The size of a part is written twice, in its local header and in the central directory, and
    // the loop changes both so that they agree. The signature PK 03 04 thirty bytes before the
    // name marks a local header, whose field starts 8 bytes before the name; in a directory entry
    // it starts 22 bytes before.
    for (qsizetype at = 0; (at = lying.indexOf(name, at)) >= 0; at += name.size()) {
        // The uncompressed size: 22 bytes before the name in a local header,
        // 22 bytes before it in a central directory entry (offset 24 of 46).
        const qsizetype field = lying.mid(at - 30, 4) == QByteArray("PK\x03\x04", 4) ? at - 30 + 22 : at - 46 + 24;
        lying.replace(field, 4, QByteArray("\x00\x10\x00\x00", 4));  // 1 MB
    }
    writeFile(path("lying.xlsx"), lying);
    OpenOptions loose;
    loose.ratioFloor = 8 << 20;
    const QString message = failure(path("lying.xlsx"), loose);
    // Both answers are right: the part inflates past its declared size, which can be reported as
    // damage or as a bomb, depending on which check meets it first.
    EXPECT_TRUE(message.contains(u"danificada") || message.contains(u"bomba zip")) << message.toStdString();
    // The whole workbook's cap, whatever each part's ratio.
    OpenOptions total;
    total.maxTotalBytes = 16 << 20;
    total.ratioFloor = uint64_t(1) << 40;
    EXPECT_TRUE(failure(path("bomb.xlsx"), total).contains(u"as suas partes se expandem a mais de 16 MB"))
        << failure(path("bomb.xlsx"), total).toStdString();
    // The clock started after the package was built, so the limit covers the refusals alone. Each
    // has to come early, without inflating or parsing the sheet to its end again and again.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
