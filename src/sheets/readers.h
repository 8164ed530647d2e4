#pragma once
// The readers of each format, behind openSheetFile.

#include "sheets/sheetreader.h"
#include "sheets/zippackage.h"

namespace quarvo::sheets {

std::unique_ptr<SheetReader> openXlsx(std::unique_ptr<ZipPackage> package);
std::unique_ptr<SheetReader> openOds(std::unique_ptr<ZipPackage> package);
std::unique_ptr<SheetReader> openCsv(const QString& path, const OpenOptions& options);

// The file's name as messages quote it.
QString shownName(const QString& path);

// Text of a workbook's XML that failed to parse.
[[noreturn]] void throwXmlDamage(const ZipPackage& package, const QString& part, const QString& error, qint64 line);

}  // namespace quarvo::sheets
