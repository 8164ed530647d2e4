#pragma once
// The readers of each format, behind openSheetFile.

#include "sheets/sheetreader.h"
#include "sheets/zippackage.h"

#include <QXmlStreamReader>

namespace quarvo::sheets {

std::unique_ptr<SheetReader> openXlsx(std::unique_ptr<ZipPackage> package);
std::unique_ptr<SheetReader> openOds(std::unique_ptr<ZipPackage> package);
std::unique_ptr<SheetReader> openCsv(const QString& path, const OpenOptions& options);

// The file's name as messages quote it.
QString shownName(const QString& path);

// A part whose XML the reader could not parse: where and how, in Portuguese.
[[noreturn]] void throwXmlDamage(const ZipPackage& package, const QString& part, const QXmlStreamReader& xml);

}  // namespace quarvo::sheets
