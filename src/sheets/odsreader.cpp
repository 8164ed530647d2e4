// .ods: content.xml holds every sheet in turn; a sheet's rows are streamed,
// and repeated rows and columns are expanded only where they hold values
// (a sheet's empty tail, repeated a million times, costs nothing).

#include "sheets/readers.h"

#include <QXmlStreamReader>

namespace quarvo::sheets {

namespace {

constexpr int maxColumns = 16'384;
constexpr int64_t maxRows = 1'048'576;

const QString officeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString tableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString textNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString calcextNs = QStringLiteral("urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0");

const QString contentPart = QStringLiteral("content.xml");

int64_t repeatCount(const QXmlStreamAttributes& a, const QString& name) {
    const auto v = a.value(tableNs, name);
    if (v.isEmpty()) return 1;
    bool ok = false;
    const int64_t n = v.toLongLong(&ok);
    return ok && n > 0 ? n : 1;
}

class OdsReader : public SheetReader {
public:
    explicit OdsReader(std::unique_ptr<ZipPackage> package)
        : SheetReader(package->path()), package_(std::move(package)) {
        // The sheets' names: one pass over the content, skipping each sheet.
        open();
        while (!xml_->atEnd()) {
            if (xml_->readNext() == QXmlStreamReader::StartElement && isTable()) {
                names_ << xml_->attributes().value(tableNs, QStringLiteral("name")).toString();
                xml_->skipCurrentElement();
            }
        }
        finishPart();
        if (names_.isEmpty())
            throw SheetError(QStringLiteral("A planilha '%1' não tem abas.").arg(shownName(path_)));
        selectSheet(0);
    }

    Format format() const override { return Format::Ods; }
    QStringList sheetNames() const override { return names_; }

    void selectSheet(int index) override {
        if (index < 0 || index >= names_.size())
            throw SheetError(QStringLiteral("A planilha '%1' não tem a aba %2.").arg(shownName(path_)).arg(index + 1));
        current_ = index;
        nextNumber_ = 1;
        repeatLeft_ = 0;
        ended_ = false;
        open();
        int seen = -1;
        while (!xml_->atEnd()) {
            if (xml_->readNext() == QXmlStreamReader::StartElement && isTable()) {
                if (++seen == index) return;
                xml_->skipCurrentElement();
            }
        }
        finishPart();
        ended_ = true;
    }

    bool nextRow(Row& row) override {
        if (repeatLeft_ > 0) {
            --repeatLeft_;
            row = repeated_;
            row.number = nextNumber_++;
            return true;
        }
        while (!ended_) {
            const auto token = xml_->readNext();
            if (token == QXmlStreamReader::StartElement && xml_->name() == u"table-row" &&
                xml_->namespaceUri() == tableNs) {
                int64_t repeat = repeatCount(xml_->attributes(), QStringLiteral("number-rows-repeated"));
                readRow(row);
                if (row.cells.empty()) {
                    nextNumber_ += repeat;
                    continue;
                }
                row.number = nextNumber_++;
                repeat = std::min(repeat, maxRows - row.number + 1);
                if (repeat > 1) {
                    repeatLeft_ = repeat - 1;
                    repeated_ = row;
                }
                return true;
            }
            if ((token == QXmlStreamReader::EndElement && isTable()) || token == QXmlStreamReader::Invalid ||
                xml_->atEnd()) {
                ended_ = true;
                finishPart();
            }
        }
        return false;
    }

private:
    bool isTable() const { return xml_->name() == u"table" && xml_->namespaceUri() == tableNs; }

    void open() {
        xml_.reset();
        device_ = std::make_unique<ZipPartDevice>(*package_, contentPart);
        xml_ = std::make_unique<QXmlStreamReader>(device_.get());
    }

    void finishPart() {
        if (xml_->hasError()) {
            device_->check();
            throwXmlDamage(*package_, contentPart, *xml_);
        }
        device_->finish();
    }

    // The cells of the row the reader stands on; empty cells are counted and
    // only placed when a value follows them.
    void readRow(Row& row) {
        row.cells.clear();
        int64_t pendingEmpty = 0;
        while (!xml_->atEnd()) {
            const auto token = xml_->readNext();
            if (token == QXmlStreamReader::EndElement && xml_->name() == u"table-row") break;
            if (token != QXmlStreamReader::StartElement) continue;
            const auto name = xml_->name();
            if (name != u"table-cell" && name != u"covered-table-cell") {
                xml_->skipCurrentElement();
                continue;
            }
            const int64_t repeat = repeatCount(xml_->attributes(), QStringLiteral("number-columns-repeated"));
            Cell cell = readCell();
            if (cell.isEmpty()) {
                pendingEmpty += repeat;
                continue;
            }
            const int64_t first = int64_t(row.cells.size()) + pendingEmpty;
            pendingEmpty = 0;
            if (first >= maxColumns) continue;
            const int64_t count = std::min<int64_t>(repeat, maxColumns - first);
            row.cells.resize(size_t(first));
            for (int64_t i = 0; i < count; ++i) row.cells.push_back(cell);
        }
        if (xml_->hasError()) finishPart();  // throws: no row cut short is given
    }

    // The cell the reader stands on, to its end.
    Cell readCell() {
        const QXmlStreamAttributes a = xml_->attributes();
        const auto valueType = a.value(officeNs, QStringLiteral("value-type"));
        const bool error = a.value(calcextNs, QStringLiteral("value-type")) == u"error";
        const bool formula = a.hasAttribute(tableNs, QStringLiteral("formula"));
        const QString text = readCellText();
        Cell cell;
        if (error) {
            cell.type = Cell::Type::Error;
            cell.text = text.isEmpty() ? QStringLiteral("#VALOR!") : text;
        } else if (valueType == u"float" || valueType == u"percentage" || valueType == u"currency") {
            cell.type = Cell::Type::Number;
            cell.text = a.value(officeNs, QStringLiteral("value")).trimmed().toString();
        } else if (valueType == u"date") {
            cell.type = Cell::Type::Date;
            cell.dateSystem = DateSystem::Iso;
            cell.text = a.value(officeNs, QStringLiteral("date-value")).trimmed().toString();
            cell.dateKind = cell.text.contains(u'T') ? DateKind::DateTime : DateKind::Date;
        } else if (valueType == u"time") {
            cell.type = Cell::Type::Date;
            cell.dateSystem = DateSystem::Iso;
            cell.dateKind = DateKind::Time;
            cell.text = a.value(officeNs, QStringLiteral("time-value")).trimmed().toString();
        } else if (valueType == u"boolean") {
            cell.type = Cell::Type::Boolean;
            const auto b = a.value(officeNs, QStringLiteral("boolean-value"));
            cell.boolean = b == u"true" || b == u"1";
        } else if (valueType == u"string") {
            const QString value = a.hasAttribute(officeNs, QStringLiteral("string-value"))
                                      ? a.value(officeNs, QStringLiteral("string-value")).toString()
                                      : text;
            if (!value.isEmpty()) {
                cell.type = Cell::Type::Text;
                cell.text = value;
            }
        } else if (formula) {
            cell.type = Cell::Type::Error;
            cell.text = formulaWithoutValue();
        } else if (!text.isEmpty()) {
            cell.type = Cell::Type::Text;
            cell.text = text;
        }
        return cell;
    }

    // A cell's paragraphs joined by line ends, with their spaces (text:s),
    // tabs and line breaks; notes are not part of it.
    QString readCellText() {
        QString text;
        bool firstParagraph = true;
        int depth = 0;
        while (!xml_->atEnd()) {
            const auto token = xml_->readNext();
            if (token == QXmlStreamReader::StartElement) {
                const auto name = xml_->name();
                if (name == u"annotation" || name == u"note") {
                    xml_->skipCurrentElement();
                    continue;
                }
                ++depth;
                if (name == u"p" || name == u"h") {
                    if (!firstParagraph) text += u'\n';
                    firstParagraph = false;
                } else if (name == u"s") {
                    const auto c = xml_->attributes().value(textNs, QStringLiteral("c"));
                    const int n = c.isEmpty() ? 1 : std::clamp(c.toInt(), 1, 65'536);
                    text += QString(n, u' ');
                } else if (name == u"tab") {
                    text += u'\t';
                } else if (name == u"line-break") {
                    text += u'\n';
                }
            } else if (token == QXmlStreamReader::EndElement) {
                if (depth == 0) break;  // the cell's end
                --depth;
            } else if (token == QXmlStreamReader::Characters && depth > 0) {
                text += xml_->text();
            } else if (token == QXmlStreamReader::Invalid) {
                break;
            }
        }
        return text;
    }

    std::unique_ptr<ZipPackage> package_;
    QStringList names_;
    std::unique_ptr<ZipPartDevice> device_;
    std::unique_ptr<QXmlStreamReader> xml_;
    int64_t nextNumber_ = 1;
    int64_t repeatLeft_ = 0;
    Row repeated_;
    bool ended_ = true;
};

}  // namespace

std::unique_ptr<SheetReader> openOds(std::unique_ptr<ZipPackage> package) {
    return std::make_unique<OdsReader>(std::move(package));
}

}  // namespace quarvo::sheets
