#include "export/xlsxwriter.h"

#include "common/error.h"
#include "db/dataset.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>

namespace quarvo::xlsx {

namespace {

// A failure while producing the workbook; the message names the file.
class XlsxError : public Error {
public:
    XlsxError(const QString& target, const QString& detail)
        : Error(QStringLiteral("Erro ao gravar a planilha '%1': %2").arg(target, detail)),
          detail_(detail) {}
    const QString& detail() const { return detail_; }

private:
    QString detail_;
};

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Days since 30/12/1899 as the spreadsheet counts them: it takes 1900 for a
// leap year, so its serials agree with ours from 01/03/1900 (day 61) on and
// are one lower before that; it has no dates before 01/01/1900 (day 2).
constexpr int64_t firstSharedDay = 61;
constexpr int64_t firstSpreadsheetDay = 2;

// The mode a replacing file gets: the replaced file's, else what a newly
// created file would get.
mode_t modeFor(const QByteArray& target) {
    struct stat st {};
    if (::stat(target.constData(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// libxlsxwriter writes numbers (cells, dates, page margins) with printf,
// which follows the program's locale; under a decimal comma the file would be
// unreadable. Its calls that write therefore run under the C locale on this
// thread.
class CLocaleForWriting {
public:
    CLocaleForWriting() : previous_(::uselocale(cLocale())) {}
    ~CLocaleForWriting() { ::uselocale(previous_); }
    CLocaleForWriting(const CLocaleForWriting&) = delete;
    CLocaleForWriting& operator=(const CLocaleForWriting&) = delete;

private:
    static locale_t cLocale() {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;  // (locale_t)0, should it fail, leaves the locale as it is
    }
    locale_t previous_;
};

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A spreadsheet reads "_x" + four hex digits + "_" in a text as one escaped
// character, and libxlsxwriter writes such text as it is. So an underscore
// that opens that shape is itself written escaped ("_x005F_"); the closing
// underscore is not required, since an escaped control character right after
// it would supply one.
QString escapeLiteralEscapes(const QString& text) {
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + 5 < text.size(); ++i) {
        if (text[i] != u'_' || (text[i + 1] != u'x' && text[i + 1] != u'X')) continue;
        if (!isHexDigit(text[i + 2]) || !isHexDigit(text[i + 3]) || !isHexDigit(text[i + 4]) ||
            !isHexDigit(text[i + 5]))
            continue;
        out += QStringView(text).mid(copied, i - copied);
        out += QStringLiteral("_x005F_");
        copied = i + 1;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

}  // namespace

XlsxWriter::XlsxWriter(const QString& target) {
    QFileInfo info(target);
    target_ = info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    info.setFile(target_);

    // The temporary file reserves a name of its own beside the target, so the
    // final rename stays on one file system and cannot clash with another export.
    QTemporaryFile reserve(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                           QStringLiteral(".XXXXXX"));
    reserve.setAutoRemove(false);
    if (!reserve.open()) fail(reserve.errorString());
    temp_ = reserve.fileName();
    reserve.close();

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(QFile::encodeName(temp_).constData(), &options);
    if (!book_) {
        discard();
        fail(QString::fromLatin1(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    }
    dateFormat_ = workbook_add_format(book_);
    dateTimeFormat_ = workbook_add_format(book_);
    if (!dateFormat_ || !dateTimeFormat_) {
        discard();
        fail(QString::fromLatin1(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    }
    format_set_num_format(dateFormat_, "dd/mm/yyyy");
    format_set_num_format(dateTimeFormat_, "dd/mm/yyyy hh:mm:ss");
}

XlsxWriter::~XlsxWriter() { discard(); }

void XlsxWriter::discard() noexcept {
    if (book_) {
        // Frees the workbook without writing the file. Freeing leaves each
        // sheet's temporary file open (and its disk space taken) until the
        // program ends, so those are closed here.
        for (lxw_worksheet* s : sheets_) {
            if (s->optimize_tmpfile) std::fclose(s->optimize_tmpfile);
            s->optimize_tmpfile = nullptr;
        }
        lxw_workbook_free(book_);
        book_ = nullptr;
        sheet_ = nullptr;
        sheets_.clear();
    }
    if (!temp_.isEmpty()) {
        QFile::remove(temp_);
        temp_.clear();
    }
}

void XlsxWriter::fail(const QString& detail) const { throw XlsxError(target_, detail); }

void XlsxWriter::check(int lxwError) const {
    if (lxwError != LXW_NO_ERROR)
        fail(QString::fromLatin1(lxw_strerror(static_cast<lxw_error>(lxwError))));
}

lxw_worksheet* XlsxWriter::sheet() const {
    if (!sheet_) fail(QStringLiteral("nenhuma folha foi criada"));
    return sheet_;
}

void XlsxWriter::addSheet() {
    if (!book_) fail(QStringLiteral("a pasta de trabalho já foi fechada"));
    const CLocaleForWriting cNumbers;
    lxw_worksheet* next = workbook_add_worksheet(book_, nullptr);
    // In constant-memory mode each sheet gets a temporary file of its own.
    if (!next) fail(QString::fromLatin1(lxw_strerror(LXW_ERROR_CREATING_TMPFILE)));
    sheet_ = next;
    sheets_.push_back(next);
}

void XlsxWriter::writeNumber(uint32_t row, uint16_t column, double value) {
    const CLocaleForWriting cNumbers;
    check(worksheet_write_number(sheet(), row, column, value, nullptr));
}

void XlsxWriter::writeText(uint32_t row, uint16_t column, const QString& text) {
    if (text.isEmpty()) return;
    if (text.size() > maxTextLength)
        fail(QStringLiteral("o texto tem %1 caracteres, e uma célula aceita no máximo %2")
                 .arg(text.size())
                 .arg(maxTextLength));
    QByteArray utf8 = escapeLiteralEscapes(text).toUtf8();
    // libxlsxwriter takes C strings and writes the other control characters in
    // the file format's escaped form; a NUL would end the text early, so it
    // gets the same form.
    if (utf8.contains('\0')) utf8.replace(QByteArray(1, '\0'), QByteArrayLiteral("_x0000_"));
    const CLocaleForWriting cNumbers;  // a finished row is written out here
    check(worksheet_write_string(sheet(), row, column, utf8.constData(), nullptr));
}

void XlsxWriter::writeDate(uint32_t row, uint16_t column, const DateTime& value, bool withTime) {
    if (value.day < firstSpreadsheetDay) {
        writeText(row, column, withTime ? dateTimeText(value) : dateText(value));
        return;
    }
    double serial = dateTimeToSerial(value);
    if (value.day < firstSharedDay) serial -= 1;
    const CLocaleForWriting cNumbers;
    check(worksheet_write_number(sheet(), row, column, serial,
                                 withTime ? dateTimeFormat_ : dateFormat_));
}

void XlsxWriter::commit() {
    if (!book_) fail(QStringLiteral("a pasta de trabalho já foi fechada"));
    // libxlsxwriter does not check its writes into a sheet's temporary file:
    // on a full disk or past a file-size limit it would close a workbook with
    // rows missing, which would replace the target and be reported as saved.
    for (lxw_worksheet* s : sheets_) {
        if (!s->optimize_tmpfile) continue;
        errno = 0;
        if (std::fflush(s->optimize_tmpfile) != 0 || std::ferror(s->optimize_tmpfile))
            fail(systemError(errno ? errno : EIO));
    }
    lxw_workbook* book = book_;
    book_ = nullptr;  // closing frees it, whatever the result
    sheet_ = nullptr;
    sheets_.clear();
    {
        const CLocaleForWriting cNumbers;
        check(workbook_close(book));
    }

    const QByteArray from = QFile::encodeName(temp_);
    const QByteArray to = QFile::encodeName(target_);
    if (::chmod(from.constData(), modeFor(to)) != 0) fail(systemError(errno));
    // rename() replaces the target in one step: readers see the old file or
    // the new one, never a part.
    if (::rename(from.constData(), to.constData()) != 0) fail(systemError(errno));
    temp_.clear();
}

// ---- a data set into a workbook ----------------------------------------------

namespace {

enum class CellKind { Number, Date, DateTime, Text };

CellKind cellKindOf(db::FieldType type) {
    switch (type) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
    case db::ftFloat:
    case db::ftBCD: return CellKind::Number;
    case db::ftDate: return CellKind::Date;
    case db::ftDateTime: return CellKind::DateTime;
    default: return CellKind::Text;
    }
}

struct Column {
    db::Field* field;
    CellKind kind;
};

// A null is an empty cell: not the number 0, not the date 30/12/1899.
void writeCell(XlsxWriter& out, uint32_t row, uint16_t column, const Column& c) {
    const db::Field& f = *c.field;
    if (f.isNull()) return;
    switch (c.kind) {
    case CellKind::Number: out.writeNumber(row, column, f.asFloat()); break;
    case CellKind::Date: out.writeDate(row, column, f.asDateTime(), false); break;
    case CellKind::DateTime: out.writeDate(row, column, f.asDateTime(), true); break;
    case CellKind::Text: out.writeText(row, column, f.asString()); break;
    }
}

}  // namespace

bool exportDataSet(db::DataSet& dataSet, const QString& path, const std::function<bool(int64_t)>& stop) {
    XlsxWriter out(path);
    std::vector<Column> columns;
    for (int i = 0; i < dataSet.fieldCount(); ++i)
        columns.push_back({&dataSet.field(i), cellKindOf(dataSet.field(i).dataType())});

    auto startSheet = [&] {
        out.addSheet();
        for (size_t i = 0; i < columns.size(); ++i)
            out.writeText(0, uint16_t(i), columns[i].field->displayLabel());
    };

    startSheet();
    uint32_t row = 1;
    int64_t record = 1;
    dataSet.first();
    while (!dataSet.eof()) {
        // Dropped unfinished, the writer leaves the target as it was.
        if (stop && stop(record - 1)) return false;
        if (row == XlsxWriter::rowsPerSheet) {
            startSheet();
            row = 1;
        }
        size_t i = 0;
        try {
            for (; i < columns.size(); ++i) writeCell(out, row, uint16_t(i), columns[i]);
        } catch (const XlsxError& e) {
            throw XlsxError(out.target(), QStringLiteral("campo '%1' do registro %2: %3")
                                              .arg(columns[i].field->fieldName())
                                              .arg(record)
                                              .arg(e.detail()));
        }
        dataSet.next();
        ++row;
        ++record;
    }
    out.commit();
    return true;
}

}  // namespace quarvo::xlsx
