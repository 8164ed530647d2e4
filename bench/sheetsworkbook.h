#pragma once
// A workbook of the program's own export (through xlsx::XlsxWriter) with N
// rows of 8 columns: a header, then 4 numbers, a date, 3 short texts, as
// bench_export writes them; and reading one back to converted values (numbers
// as doubles, dates as QDateTime, texts as they are), which is what any
// import pays before the database. Shared by the benchmarks that read
// workbooks.

#include "common/formats.h"
#include "export/xlsxwriter.h"
#include "sheets/sheetreader.h"

#include <QString>

#include <cstdint>

namespace quarvo::bench {

inline void writeSheetsWorkbook(const QString& path, int64_t rows) {
    xlsx::XlsxWriter writer(path);
    writer.addSheet();
    const char* headers[] = {"ID", "QTD", "PRECO", "PESO", "DIA", "NOME", "CIDADE", "COD"};
    for (uint16_t c = 0; c < 8; ++c) writer.writeText(0, c, QString::fromLatin1(headers[c]));
    const DateTime first = dateTimeFromYmd(2000, 1, 1);
    for (int64_t i = 1; i <= rows; ++i) {
        const auto r = uint32_t(i);
        writer.writeNumber(r, 0, double(i));
        writer.writeNumber(r, 1, double(i * 7));
        writer.writeNumber(r, 2, double(i) * 1.25);
        writer.writeNumber(r, 3, double(i) / 3.0);
        writer.writeDate(r, 4, DateTime{first.day + i % 3650, 0}, false);
        writer.writeText(r, 5, QStringLiteral("nome %1").arg(i));
        writer.writeText(r, 6, QStringLiteral("cidade %1").arg(i % 100));
        writer.writeText(r, 7, QStringLiteral("x%1").arg(i));
    }
    writer.commit();
}

// What reading gave, to compare with another reader of the same file.
struct SheetsTally {
    int64_t rows = 0, numbers = 0, dates = 0, texts = 0;
    double sum = 0;  // of the numbers
};

inline SheetsTally readSheetsWorkbook(const QString& path) {
    SheetsTally tally;
    auto reader = sheets::openSheetFile(path);
    sheets::Row row;
    while (reader->nextRow(row)) {
        ++tally.rows;
        for (const auto& cell : row.cells) {
            switch (cell.type) {
            case sheets::Cell::Type::Number:
                tally.sum += cell.text.toDouble();
                ++tally.numbers;
                break;
            case sheets::Cell::Type::Date:
                if (sheets::cellDateTime(cell)) ++tally.dates;
                break;
            case sheets::Cell::Type::Text:
                tally.texts += cell.text.isEmpty() ? 0 : 1;
                break;
            default: break;
            }
        }
    }
    return tally;
}

}  // namespace quarvo::bench
