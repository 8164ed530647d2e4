#include "sheets/sheetreader.h"

#include "sheets/readers.h"

#include <QFile>
#include <QFileInfo>

namespace quarvo::sheets {

QString formulaWithoutValue() { return QStringLiteral("fórmula sem valor calculado"); }

QString shownName(const QString& path) { return QFileInfo(path).fileName(); }

void throwXmlDamage(const ZipPackage& package, const QString& part, const QXmlStreamReader& xml) {
    const QString what = xml.error() == QXmlStreamReader::PrematureEndOfDocumentError
                             ? QStringLiteral("o documento termina antes de fechar os seus elementos")
                             : QStringLiteral("XML malformado");
    package.damaged(
        QStringLiteral("a parte '%1' não é um XML válido (linha %2: %3)").arg(part).arg(xml.lineNumber()).arg(what));
}

// ---- dates --------------------------------------------------------------------

namespace {

constexpr int64_t msPerDay = 86'400'000;

// A non-negative numeral split into its whole part and its fraction's digits;
// std::nullopt for a negative, malformed or absurd numeral.
struct Numeral {
    int64_t whole = 0;
    QByteArray fraction;  // decimal digits after the point
};

std::optional<Numeral> splitNumeral(QStringView text) {
    text = text.trimmed();
    qsizetype i = 0;
    if (i < text.size() && text[i] == u'+') ++i;
    QByteArray digits;
    qsizetype point = -1;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') digits += char(c.unicode());
        else if (c == u'.' && point < 0) point = digits.size();
        else break;
    }
    if (digits.isEmpty()) return std::nullopt;
    if (point < 0) point = digits.size();
    if (i < text.size()) {
        if (text[i] != u'e' && text[i] != u'E') return std::nullopt;
        bool ok = false;
        const int exponent = text.mid(i + 1).toInt(&ok);
        if (!ok || exponent < -400 || exponent > 400) return std::nullopt;
        point += exponent;
    }
    if (point < 0) {
        digits.prepend(QByteArray(-point, '0'));
        point = 0;
    }
    if (point > digits.size()) digits.append(QByteArray(point - digits.size(), '0'));
    Numeral n;
    const QByteArray whole = digits.left(point);
    for (const char c : whole) {
        if (n.whole > 100'000'000) return std::nullopt;  // far beyond the year 9999
        n.whole = n.whole * 10 + (c - '0');
    }
    n.fraction = digits.mid(point);
    return n;
}

// The fraction of a day to the nearest millisecond (0 .. msPerDay).
int64_t fractionToMs(const QByteArray& fraction) {
    // 25 digits are far finer than a millisecond; beyond them only an exact
    // half could change the rounding.
    const QByteArray f = fraction.left(25);
    __int128 value = 0, scale = 1;
    for (const char c : f) {
        value = value * 10 + (c - '0');
        scale *= 10;
    }
    return int64_t((value * msPerDay + scale / 2) / scale);
}

QDateTime utc(QDate date, int64_t ms) {
    QDateTime dt(date, QTime(0, 0), Qt::UTC);
    return dt.addMSecs(ms);
}


// "2013-01-27", "2013-01-27T12:30:00.5", "PT12H30M00S", "P1DT2H".
std::optional<QDateTime> parseIso(QStringView text, bool* isDuration = nullptr) {
    text = text.trimmed();
    if (text.startsWith(u'P')) {
        if (isDuration) *isDuration = true;
        int64_t ms = 0;
        bool inTime = false;
        qsizetype i = 1;
        bool any = false;
        while (i < text.size()) {
            if (text[i] == u'T') {
                inTime = true;
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < text.size() && (text[j].isDigit() || text[j] == u'.')) ++j;
            if (j == i || j >= text.size()) return std::nullopt;
            const QStringView number = text.mid(i, j - i);
            const QChar unit = text[j];
            int64_t unitMs = 0;
            if (!inTime && unit == u'D') unitMs = msPerDay;
            else if (inTime && unit == u'H') unitMs = 3'600'000;
            else if (inTime && unit == u'M') unitMs = 60'000;
            else if (inTime && unit == u'S') unitMs = 1000;
            else return std::nullopt;
            const auto n = splitNumeral(number);
            if (!n || n->whole > 10'000'000) return std::nullopt;
            __int128 scale = 1, value = 0;
            for (const char c : n->fraction.left(18)) {
                value = value * 10 + (c - '0');
                scale *= 10;
            }
            ms += n->whole * unitMs + int64_t((value * unitMs + scale / 2) / scale);
            any = true;
            i = j + 1;
        }
        if (!any) return std::nullopt;
        return utc(QDate(1899, 12, 30), ms);
    }
    if (isDuration) *isDuration = false;
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-') return std::nullopt;
    bool okY = false, okM = false, okD = false;
    const QDate date(text.mid(0, 4).toInt(&okY), text.mid(5, 2).toInt(&okM), text.mid(8, 2).toInt(&okD));
    if (!okY || !okM || !okD || !date.isValid()) return std::nullopt;
    if (text.size() == 10) return utc(date, 0);
    if (text[10] != u'T' && text[10] != u' ') return std::nullopt;
    QStringView time = text.mid(11);
    if (time.endsWith(u'Z')) time.chop(1);
    if (time.size() < 5 || time[2] != u':') return std::nullopt;
    bool okH = false, okMin = false;
    const int hour = time.mid(0, 2).toInt(&okH), minute = time.mid(3, 2).toInt(&okMin);
    if (!okH || !okMin || hour > 23 || minute > 59) return std::nullopt;
    int64_t ms = int64_t(hour) * 3'600'000 + int64_t(minute) * 60'000;
    if (time.size() > 5) {
        if (time[5] != u':') return std::nullopt;
        const auto seconds = splitNumeral(time.mid(6));
        if (!seconds || seconds->whole > 59) return std::nullopt;
        __int128 scale = 1, value = 0;
        for (const char c : seconds->fraction.left(18)) {
            value = value * 10 + (c - '0');
            scale *= 10;
        }
        ms += seconds->whole * 1000 + int64_t((value * 1000 + scale / 2) / scale);
    }
    return utc(date, ms);
}

}  // namespace

std::optional<QDateTime> serialToDateTime(QStringView serial, DateSystem system) {
    if (system == DateSystem::Iso) return parseIso(serial);
    const auto n = splitNumeral(serial);
    if (!n) return std::nullopt;
    int64_t day = n->whole;
    int64_t ms = fractionToMs(n->fraction);
    if (ms == msPerDay) {
        ++day;
        ms = 0;
    }
    QDate date;
    if (system == DateSystem::Excel1904) {
        date = QDate(1904, 1, 1).addDays(day);
    } else {
        // The 1900 system counts 29/02/1900, which never was: its serials
        // agree with the calendar from 01/03/1900 (61) on; below 60 they are
        // one day later than a plain count (1 is 01/01/1900, and 0 is the
        // "00/01/1900" that times of day alone carry).
        if (day == 60) return std::nullopt;
        date = day < 60 ? QDate(1899, 12, 31).addDays(day) : QDate(1899, 12, 30).addDays(day);
    }
    if (!date.isValid() || date.year() > 9999) return std::nullopt;
    return utc(date, ms);
}

std::optional<QDateTime> cellDateTime(const Cell& cell) {
    if (cell.type != Cell::Type::Date) return std::nullopt;
    return serialToDateTime(cell.text, cell.dateSystem);
}

std::optional<QDate> cellDate(const Cell& cell) {
    const auto dt = cellDateTime(cell);
    if (!dt) return std::nullopt;
    return dt->date();
}

std::optional<QTime> cellTime(const Cell& cell) {
    if (cell.type != Cell::Type::Date) return std::nullopt;
    if (cell.dateSystem == DateSystem::Iso) {
        bool duration = false;
        const auto dt = parseIso(cell.text, &duration);
        if (!dt) return std::nullopt;
        return dt->time();  // a duration past a day keeps its time of day
    }
    // Only the fraction counts, so a time on the 1900 system's missing day
    // (or on day 0) still reads.
    const auto n = splitNumeral(cell.text);
    if (!n) return std::nullopt;
    const int64_t ms = fractionToMs(n->fraction) % msPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(ms));
}

// ---- opening ------------------------------------------------------------------

namespace {

const QByteArray oleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// An OLE compound file holds either an old binary workbook or, since Excel
// 2007, a workbook encrypted with a password (its streams EncryptionInfo and
// EncryptedPackage). Their names are in the directory as UTF-16.
[[noreturn]] void refuseCompoundFile(const QString& path) {
    QFile file(path);
    bool encrypted = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray name = QByteArray("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
        QByteArray carried;
        while (!encrypted) {
            QByteArray chunk = file.read(1 << 20);
            if (chunk.isEmpty()) break;
            chunk.prepend(carried);
            encrypted = chunk.contains(name);
            carried = chunk.right(name.size());
        }
    }
    if (encrypted)
        throw SheetError(QStringLiteral("A planilha '%1' está protegida por senha e não pode ser lida. Abra-a no "
                                        "Excel ou no LibreOffice, retire a senha e salve como .xlsx.")
                             .arg(shownName(path)));
    throw SheetError(QStringLiteral("O arquivo '%1' está no formato antigo do Excel (.xls), que não é lido. Abra-o no "
                                    "Excel ou no LibreOffice e salve como .xlsx.")
                         .arg(shownName(path)));
}

QString notWorkbook(const QString& path, const QString& kind) {
    return QStringLiteral("O arquivo '%1' não é uma planilha %2: o seu conteúdo não é um pacote zip (talvez seja um "
                          "arquivo de texto com o nome trocado).")
        .arg(shownName(path), kind);
}

}  // namespace

std::unique_ptr<SheetReader> openSheetFile(const QString& path, const OpenOptions& options) {
    const QFileInfo info(path);
    if (!info.exists()) throw SheetError(QStringLiteral("O arquivo '%1' não existe.").arg(path));
    if (info.isDir()) throw SheetError(QStringLiteral("'%1' é uma pasta, não um arquivo.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetError(QStringLiteral("Não foi possível abrir o arquivo '%1': %2.").arg(path, file.errorString()));
    const QByteArray head = file.read(8);
    file.close();

    const QString suffix = info.suffix().toLower();
    Format format = options.format;
    if (format == Format::Guess) {
        // What the file holds decides over its name: a workbook saved as .csv
        // is still read as a workbook, an old .xls named .csv still refused.
        if (head == oleMagic) refuseCompoundFile(path);
        if (head.startsWith(QByteArray("PK\x03\x04", 4))) format = suffix == u"ods" ? Format::Ods : Format::Xlsx;
        else if (suffix == u"ods") format = Format::Ods;
        else if (suffix == u"xlsx" || suffix == u"xlsm") format = Format::Xlsx;
        else format = Format::Csv;
    }
    if (format == Format::Csv) return openCsv(path, options);
    if (head == oleMagic) refuseCompoundFile(path);
    if (head.isEmpty())
        throw SheetError(QStringLiteral("O arquivo '%1' está vazio.").arg(shownName(path)));
    auto package = std::make_unique<ZipPackage>(
        path, options, notWorkbook(path, format == Format::Ods ? QStringLiteral(".ods") : QStringLiteral(".xlsx")));
    // A package is read by what it holds, whatever its name says.
    const bool ods = package->contains(QStringLiteral("content.xml")) &&
                     !package->contains(QStringLiteral("[Content_Types].xml"));
    if (ods) return openOds(std::move(package));
    if (package->contains(QStringLiteral("[Content_Types].xml"))) return openXlsx(std::move(package));
    throw SheetError(QStringLiteral("O arquivo '%1' é um pacote zip, mas não uma planilha .xlsx nem .ods.")
                         .arg(shownName(path)));
}

}  // namespace quarvo::sheets
