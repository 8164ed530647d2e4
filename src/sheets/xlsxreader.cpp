// .xlsx: the package's relationships lead from the workbook to its sheets,
// shared strings and styles (read with QXmlStreamReader); a sheet's XML,
// the part that grows with the rows, is streamed a row at a time by
// XmlScanner.

#include "sheets/readers.h"
#include "sheets/xmlscanner.h"

#include <QDir>
#include <QXmlStreamReader>

namespace quarvo::sheets {

namespace {

constexpr int maxColumns = 16'384;  // XFD

bool isHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A workbook writes a character XML cannot hold (a control character) as
// "_xHHHH_", and a literal "_x" that would read as one as "_x005F_x".
QString decodeEscapes(const QString& text) {
    if (!text.contains(u'_') || !text.contains(QLatin1String("_x"), Qt::CaseInsensitive)) return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'_' && i + 6 < text.size() && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
            isHex(text[i + 2]) && isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) &&
            text[i + 6] == u'_') {
            out += QChar(char16_t(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The part a relationship's target names, from the folder of the part that
// holds the relationship.
QString resolveTarget(const QString& sourcePart, const QString& target) {
    if (target.startsWith(u'/')) return QDir::cleanPath(target.mid(1));
    const qsizetype slash = sourcePart.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? sourcePart.left(slash + 1) : QString();
    return QDir::cleanPath(folder + target);
}

QString relsOf(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

struct Relationship {
    QString id, type, target;
};

// The date kind of a custom number format: date and time tokens outside
// quoted text, brackets (colours, locales, conditions) and escaped
// characters; only the first section counts. Elapsed times ("[h]:mm") are times.
std::optional<DateKind> customFormatKind(const QString& code) {
    bool date = false, time = false, month = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u';') break;
        if (c == u'"') {
            const qsizetype end = code.indexOf(u'"', i + 1);
            if (end < 0) break;
            i = end;
            continue;
        }
        if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
            continue;
        }
        if (c == u'[') {
            const qsizetype end = code.indexOf(u']', i + 1);
            if (end < 0) break;
            const QString inside = code.mid(i + 1, end - i - 1).toLower();
            if (!inside.isEmpty() && (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's') &&
                inside.count(inside[0]) == inside.size())
                time = true;
            i = end;
            continue;
        }
        switch (c.toLower().unicode()) {
        case 'd': case 'y': date = true; break;
        case 'h': case 's': time = true; break;
        case 'm': month = true; break;
        case 'a':
            if (code.mid(i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0 ||
                code.mid(i, 3).compare(QLatin1String("A/P"), Qt::CaseInsensitive) == 0)
                time = true;
            break;
        default: break;
        }
    }
    // "m" is a minute beside hours or seconds and a month otherwise.
    if (month && !time) date = true;
    if (date && time) return DateKind::DateTime;
    if (date) return DateKind::Date;
    if (time) return DateKind::Time;
    return std::nullopt;
}

std::optional<DateKind> builtInFormatKind(int id) {
    if (id >= 14 && id <= 17) return DateKind::Date;
    if (id == 22) return DateKind::DateTime;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return DateKind::Time;
    return std::nullopt;
}

class XlsxReader : public SheetReader {
public:
    explicit XlsxReader(std::unique_ptr<ZipPackage> package)
        : SheetReader(package->path()), package_(std::move(package)) {
        const QString workbook = workbookPart();
        readWorkbook(workbook);
        const auto rels = relationships(relsOf(workbook));
        for (const auto& sheetId : sheetIds_) {
            QString part;
            for (const auto& r : rels)
                if (r.id == sheetId) part = resolveTarget(workbook, r.target);
            sheetParts_ << part;
        }
        QString strings, styles;
        for (const auto& r : rels) {
            if (r.type.endsWith(QLatin1String("/sharedStrings"))) strings = resolveTarget(workbook, r.target);
            if (r.type.endsWith(QLatin1String("/styles"))) styles = resolveTarget(workbook, r.target);
        }
        if (strings.isEmpty()) strings = QStringLiteral("xl/sharedStrings.xml");
        if (styles.isEmpty()) styles = QStringLiteral("xl/styles.xml");
        readStyles(styles);
        readSharedStrings(strings);
        if (names_.isEmpty())
            throw SheetError(QStringLiteral("A planilha '%1' não tem abas.").arg(shownName(path_)));
        selectSheet(0);
    }

    Format format() const override { return Format::Xlsx; }
    QStringList sheetNames() const override { return names_; }

    void selectSheet(int index) override {
        if (index < 0 || index >= names_.size())
            throw SheetError(QStringLiteral("A planilha '%1' não tem a aba %2.").arg(shownName(path_)).arg(index + 1));
        scanner_.reset();
        device_.reset();
        current_ = index;
        lastRow_ = 0;
        ended_ = false;
        const QString part = sheetParts_[index];
        if (part.isEmpty() || !package_->contains(part))
            package_->damaged(QStringLiteral("falta a parte da aba '%1'").arg(names_[index]));
        device_ = std::make_unique<ZipPartDevice>(*package_, part);
        scanner_ = std::make_unique<XmlScanner>(*package_, *device_);
        // To the sheet's rows; a sheet without them (a chart sheet) has none.
        for (;;) {
            const auto token = scanner_->next();
            if (token == XmlScanner::Token::EndOfDocument) break;
            if (token == XmlScanner::Token::Start && scanner_->is("sheetData")) return;
        }
        finishPart();
        ended_ = true;
    }

    bool nextRow(Row& row) override {
        while (!ended_) {
            const auto token = scanner_->next();
            if (token == XmlScanner::Token::Start) {
                if (scanner_->is("row") && readRow(row)) return true;
                if (!scanner_->is("row")) scanner_->skipElement();
            } else {  // the end of sheetData, or of a document without it
                ended_ = true;
                finishPart();
            }
        }
        return false;
    }

private:
    // Reads the row the scanner stands on; false when none of its cells holds a value.
    bool readRow(Row& row) {
        const QByteArrayView r = scanner_->attribute("r");
        int64_t number = lastRow_ + 1;
        if (!r.isNull()) {
            bool ok = false;
            number = r.toByteArray().toLongLong(&ok);
            if (!ok || number < 1) damagedSheet(QStringLiteral("número de linha inválido '%1'").arg(QString::fromUtf8(r)));
        }
        lastRow_ = number;
        row.number = number;
        row.cells.clear();
        int column = 0;
        for (;;) {
            const auto token = scanner_->next();
            if (token == XmlScanner::Token::End) break;  // the row's: its children's ends are read with them
            if (token == XmlScanner::Token::EndOfDocument) scanner_->fail(QStringLiteral("linha sem fim"));
            if (scanner_->is("c")) column = readCell(row, column);
            else scanner_->skipElement();
        }
        return !row.cells.empty();
    }

    int readCell(Row& row, int previousColumn) {
        int column = previousColumn + 1;
        const QByteArrayView ref = scanner_->attribute("r");
        if (!ref.isNull()) {
            column = 0;
            for (const char ch : ref) {
                const char u = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
                if (u < 'A' || u > 'Z') break;
                column = column * 26 + (u - 'A' + 1);
                if (column > maxColumns) break;
            }
            if (column < 1 || column > maxColumns)
                damagedSheet(QStringLiteral("referência de célula inválida '%1'").arg(QString::fromUtf8(ref)));
        }
        if (column > maxColumns) damagedSheet(QStringLiteral("célula além da coluna XFD"));
        // The views die with the next call: the type is kept as a kind.
        enum class Kind { Number, Shared, Str, Inline, Boolean, Error, Date } kind = Kind::Number;
        const QByteArrayView type = scanner_->attribute("t");
        if (type == QByteArrayView("s")) kind = Kind::Shared;
        else if (type == QByteArrayView("str")) kind = Kind::Str;
        else if (type == QByteArrayView("inlineStr")) kind = Kind::Inline;
        else if (type == QByteArrayView("b")) kind = Kind::Boolean;
        else if (type == QByteArrayView("e")) kind = Kind::Error;
        else if (type == QByteArrayView("d")) kind = Kind::Date;
        int style = 0;
        if (const QByteArrayView s = scanner_->attribute("s"); !s.isEmpty()) {
            for (const char c : s) {
                if (c < '0' || c > '9' || style > 1'000'000) {
                    style = -1;
                    break;
                }
                style = style * 10 + (c - '0');
            }
        }

        QString value, inlineText;
        bool hasValue = false, hasFormula = false, hasInline = false;
        for (;;) {
            const auto token = scanner_->next();
            if (token == XmlScanner::Token::End) break;
            if (token == XmlScanner::Token::EndOfDocument) scanner_->fail(QStringLiteral("célula sem fim"));
            if (scanner_->is("v")) {
                value = QString::fromUtf8(scanner_->elementText());
                hasValue = true;
            } else if (scanner_->is("f")) {
                scanner_->skipElement();
                hasFormula = true;
            } else if (scanner_->is("is")) {
                inlineText = readInlineString();
                hasInline = true;
            } else {
                scanner_->skipElement();
            }
        }

        Cell cell;
        if (kind == Kind::Inline) {            if (hasInline && !inlineText.isEmpty()) {
                cell.type = Cell::Type::Text;
                cell.text = std::move(inlineText);
            } else if (hasValue && !value.isEmpty()) {
                cell.type = Cell::Type::Text;
                cell.text = decodeEscapes(value);
            }
        } else if (!hasValue) {
            if (hasFormula) {
                cell.type = Cell::Type::Error;
                cell.text = formulaWithoutValue();
            }
        } else if (kind == Kind::Shared) {
            bool ok = false;
            const qsizetype index = value.toLongLong(&ok);
            if (!ok || index < 0 || index >= qsizetype(strings_.size()))
                damagedSheet(QStringLiteral("texto compartilhado inexistente (%1)").arg(value));
            if (!strings_[index].isEmpty()) {
                cell.type = Cell::Type::Text;
                cell.text = strings_[index];
            }
        } else if (kind == Kind::Str) {
            if (!value.isEmpty()) {
                cell.type = Cell::Type::Text;
                cell.text = decodeEscapes(value);
            }
        } else if (kind == Kind::Boolean) {
            cell.type = Cell::Type::Boolean;
            cell.boolean = value.trimmed() == u"1" || value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (kind == Kind::Error) {
            cell.type = Cell::Type::Error;
            cell.text = value;
        } else if (kind == Kind::Date) {
            if (!value.isEmpty()) {
                cell.type = Cell::Type::Date;
                cell.dateSystem = DateSystem::Iso;
                const auto kind = styleKind(style);
                cell.dateKind = kind ? *kind : value.contains(u'T') ? DateKind::DateTime : DateKind::Date;
                cell.text = std::move(value);
            }
        } else {  // a number, or a date by its style
            const QString trimmed = value.trimmed();
            if (!trimmed.isEmpty()) {
                if (const auto kind = styleKind(style)) {
                    cell.type = Cell::Type::Date;
                    cell.dateSystem = system_;
                    cell.dateKind = *kind;
                } else {
                    cell.type = Cell::Type::Number;
                }
                cell.text = trimmed;
            }
        }
        if (cell.type != Cell::Type::Empty) {
            if (qsizetype(row.cells.size()) < column) row.cells.resize(column);
            row.cells[column - 1] = std::move(cell);
        }
        return column;
    }

    // An inline string (<is>): its <t>, or its runs' <t> joined; phonetic
    // runs (<rPh>) are not part of it.
    QString readInlineString() {
        QString text;
        int runs = 0;  // inside <r>
        for (;;) {
            const auto token = scanner_->next();
            if (token == XmlScanner::Token::End) {
                if (runs == 0) break;  // </is>
                --runs;
                continue;
            }
            if (token == XmlScanner::Token::EndOfDocument) scanner_->fail(QStringLiteral("texto sem fim"));
            if (scanner_->is("t")) {
                text += QString::fromUtf8(scanner_->elementText());
            } else if (scanner_->is("r")) {
                ++runs;
            }
            else scanner_->skipElement();
        }
        return decodeEscapes(text);
    }

    std::optional<DateKind> styleKind(int style) const {
        if (style < 0 || style >= int(styleKinds_.size())) return std::nullopt;
        return styleKinds_[style];
    }

    // The text of a string item (<si> or <is>): its <t>, or its runs' <t>
    // joined; phonetic runs (<rPh>) are not part of it. The reader stands on
    // the item's start and ends on its end.
    QString readStringItem(QXmlStreamReader* xml_, const QString& element) {
        QString text;
        int depth = 0;  // inside <rPh>
        while (!xml_->atEnd()) {
            const auto token = xml_->readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (xml_->name() == u"rPh") ++depth;
                else if (xml_->name() == u"t" && depth == 0) text += xml_->readElementText();
            } else if (token == QXmlStreamReader::EndElement) {
                if (xml_->name() == u"rPh") --depth;
                else if (xml_->name() == element) break;
            } else if (token == QXmlStreamReader::Invalid) {
                break;
            }
        }
        return decodeEscapes(text);
    }

    [[noreturn]] void damagedSheet(const QString& detail) {
        package_->damaged(QStringLiteral("aba '%1', linha %2: %3").arg(names_[current_]).arg(lastRow_).arg(detail));
    }

    // The sheet's part read to its end (its CRC checked); a failure to read
    // it throws. (Malformed XML throws as the scanner meets it.)
    void finishPart() { device_->finish(); }

    QByteArray part(const QString& name, bool required) {
        auto bytes = package_->readAll(name);
        if (!bytes && required) package_->damaged(QStringLiteral("falta a parte '%1'").arg(name));
        return bytes.value_or(QByteArray());
    }

    // Parses a whole (small) part, calling `element` on each start element.
    template <typename F>
    void parse(const QString& name, const QByteArray& bytes, F element) {
        QXmlStreamReader xml(bytes);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement) element(xml);
        }
        if (xml.hasError()) throwXmlDamage(*package_, name, xml);
    }

    std::vector<Relationship> relationships(const QString& name) {
        std::vector<Relationship> result;
        const QByteArray bytes = part(name, false);
        if (bytes.isEmpty()) return result;
        parse(name, bytes, [&](QXmlStreamReader& xml) {
            if (xml.name() != u"Relationship") return;
            const auto a = xml.attributes();
            result.push_back({a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(),
                              a.value(QLatin1String("Target")).toString()});
        });
        return result;
    }

    QString workbookPart() {
        for (const auto& r : relationships(QStringLiteral("_rels/.rels")))
            if (r.type.endsWith(QLatin1String("/officeDocument"))) return resolveTarget(QString(), r.target);
        if (package_->contains(QStringLiteral("xl/workbook.xml"))) return QStringLiteral("xl/workbook.xml");
        throw SheetError(QStringLiteral("O arquivo '%1' é um pacote zip, mas não uma planilha .xlsx (falta a pasta de "
                                        "trabalho).")
                             .arg(shownName(path_)));
    }

    void readWorkbook(const QString& name) {
        parse(name, part(name, true), [&](QXmlStreamReader& xml) {
            const auto a = xml.attributes();
            if (xml.name() == u"workbookPr") {
                const auto d = a.value(QLatin1String("date1904"));
                if (d == u"1" || d.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                    system_ = DateSystem::Excel1904;
            } else if (xml.name() == u"sheet") {
                names_ << a.value(QLatin1String("name")).toString();
                QString id;
                for (const auto& attribute : a)
                    if (attribute.name() == u"id") id = attribute.value().toString();
                sheetIds_ << id;
            }
        });
    }

    void readStyles(const QString& name) {
        const QByteArray bytes = part(name, false);
        if (bytes.isEmpty()) return;
        std::map<int, std::optional<DateKind>> custom;
        bool inCellXfs = false;
        QXmlStreamReader xml(bytes);
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == u"cellXfs") inCellXfs = false;
            if (token != QXmlStreamReader::StartElement) continue;
            const auto a = xml.attributes();
            if (xml.name() == u"numFmt") {
                custom[a.value(QLatin1String("numFmtId")).toInt()] =
                    customFormatKind(a.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == u"cellXfs") {
                inCellXfs = true;
            } else if (xml.name() == u"xf" && inCellXfs) {
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                const auto c = custom.find(id);
                styleKinds_.push_back(c != custom.end() ? c->second : builtInFormatKind(id));
            }
        }
        if (xml.hasError()) throwXmlDamage(*package_, name, xml);
    }

    void readSharedStrings(const QString& name) {
        if (!package_->contains(name)) return;
        auto device = std::make_unique<ZipPartDevice>(*package_, name);
        auto xml_ = std::make_unique<QXmlStreamReader>(device.get());
        while (!xml_->atEnd()) {
            if (xml_->readNext() == QXmlStreamReader::StartElement && xml_->name() == u"si")
                strings_.push_back(readStringItem(xml_.get(), QStringLiteral("si")));
        }
        if (xml_->hasError()) {
            device->check();
            throwXmlDamage(*package_, name, *xml_);
        }
        device->finish();
    }

    std::unique_ptr<ZipPackage> package_;
    QStringList names_, sheetIds_, sheetParts_;
    DateSystem system_ = DateSystem::Excel1900;
    std::vector<std::optional<DateKind>> styleKinds_;  // by cellXfs index
    std::vector<QString> strings_;
    std::unique_ptr<ZipPartDevice> device_;
    std::unique_ptr<XmlScanner> scanner_;
    int64_t lastRow_ = 0;
    bool ended_ = true;
};

}  // namespace

std::unique_ptr<SheetReader> openXlsx(std::unique_ptr<ZipPackage> package) {
    return std::make_unique<XlsxReader>(std::move(package));
}

}  // namespace quarvo::sheets
