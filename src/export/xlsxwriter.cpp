#include "export/xlsxwriter.h"

#include "common/error.h"
#include "db/dataset.h"
#include "db/field.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

std::atomic<ExportWriting> writingMode{ExportWriting::Overlapped};
std::atomic<std::time_t> creationTime{0};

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

// ---- reading a finished workbook back ----------------------------------------

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The first bytes and the last bytes of a part, its size and its CRC, as the
// part inflates.
struct PartContents {
    QByteArray head, tail;
    uint64_t size = 0;
    uint32_t crc = 0;
};

constexpr qsizetype keptHead = 512, keptTail = 64;

void keep(PartContents& part, const char* data, qsizetype n) {
    if (part.head.size() < keptHead) part.head.append(data, std::min(n, keptHead - part.head.size()));
    part.tail.append(data + std::max<qsizetype>(0, n - keptTail), std::min(n, keptTail));
    if (part.tail.size() > keptTail) part.tail.remove(0, part.tail.size() - keptTail);
    part.size += uint64_t(n);
    part.crc = uint32_t(crc32(part.crc, reinterpret_cast<const Bytef*>(data), uInt(n)));
}

// Inflates a part of the finished package through libzip, which also checks
// its CRC at its end; false when it is damaged.
bool readPart(zip_t* package, zip_uint64_t index, PartContents& part) {
    zip_file_t* file = zip_fopen_index(package, index, 0);
    if (!file) return false;
    std::vector<char> out(256 * 1024);
    bool ok = true;
    for (;;) {
        const zip_int64_t got = zip_fread(file, out.data(), out.size());
        if (got < 0) ok = false;
        if (got <= 0) break;
        keep(part, out.data(), qsizetype(got));
    }
    return zip_fclose(file) == 0 && ok;
}

// An XML part is whole when it ends with its root element's closing tag.
bool wholeXml(const PartContents& part) {
    qsizetype at = 0;
    while ((at = part.head.indexOf('<', at)) >= 0 && at + 1 < part.head.size() &&
           (part.head[at + 1] == '?' || part.head[at + 1] == '!'))
        ++at;
    if (at < 0) return false;
    qsizetype end = at + 1;
    while (end < part.head.size() && !QByteArrayView(" \t\r\n/>").contains(part.head[end])) ++end;
    if (end == part.head.size()) return false;
    const QByteArray closing = "</" + part.head.mid(at + 1, end - at - 1) + ">";
    return part.tail.trimmed().endsWith(closing);
}

// A part read while closing wrote it: how it is stored, how many stored bytes
// its deflate stream took, and what they inflate to.
struct FollowedPart {
    uint16_t method = 0;
    uint64_t stored = 0;
    PartContents contents;
};
using FollowedParts = std::map<QString, FollowedPart>;  // by the part's name

// Reads the package back while closing writes it, on a thread of its own, so
// that inflating the parts (the sheet's hundreds of MB) overlaps the
// compression instead of following it. Only parts whose stored bytes are
// written once and whose length the deflate stream itself tells (no data
// descriptor) are followed; reading stops at anything else, and the check
// after closing reads those parts from the finished file instead.
class PackageFollower {
public:
    explicit PackageFollower(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~PackageFollower() {
        abandon_ = true;
        written_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    PackageFollower(const PackageFollower&) = delete;
    PackageFollower& operator=(const PackageFollower&) = delete;

    // Closing has ended: the rest of the file is read and the parts followed
    // are handed over.
    FollowedParts finish() {
        written_ = true;
        if (thread_.joinable()) thread_.join();
        return std::move(parts_);
    }

private:
    // Makes `n` bytes from `at_` on available in buffer_, waiting for closing
    // to write them; false at the end of the finished file (or when abandoned).
    bool need(size_t n) {
        while (buffer_.size() - used_ < n) {
            if (used_ > 0) {
                buffer_.erase(buffer_.begin(), buffer_.begin() + qsizetype(used_));
                used_ = 0;
            }
            const bool ended = written_;  // read before trying, so no byte written before it is missed
            char chunk[64 * 1024];
            const ssize_t got = ::pread(fd_, chunk, sizeof chunk, offset_);
            if (got > 0) {
                buffer_.insert(buffer_.end(), chunk, chunk + got);
                offset_ += got;
                continue;
            }
            if (got < 0 && errno != EINTR) return false;
            if (got == 0 && (ended || abandon_)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    const uint8_t* take(size_t n) {
        const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data()) + used_;
        used_ += n;
        at_ += qint64(n);
        return p;
    }

    void run() {
        std::vector<char> out(256 * 1024);
        while (!abandon_) {
            if (!need(30)) return;
            const uint8_t* h = take(30);
            if (le32(h) != 0x04034b50) return;  // the central directory, or something unexpected
            const uint16_t flags = le16(h + 6), method = le16(h + 8);
            const size_t nameLength = le16(h + 26), skip = nameLength + le16(h + 28);
            if ((flags & 0x08) || method != Z_DEFLATED || !need(skip)) return;
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(take(skip)), qsizetype(nameLength));
            FollowedPart part;
            const qint64 dataStart = at_;
            part.method = method;
            z_stream zs{};
            if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return;
            int result = Z_OK;
            while (result != Z_STREAM_END && !abandon_) {
                if (!need(1)) break;
                const size_t available = buffer_.size() - used_;
                zs.next_in = reinterpret_cast<Bytef*>(buffer_.data() + used_);
                zs.avail_in = uInt(std::min<size_t>(available, 1u << 20));
                const uInt given = zs.avail_in;
                do {
                    zs.next_out = reinterpret_cast<Bytef*>(out.data());
                    zs.avail_out = uInt(out.size());
                    result = inflate(&zs, Z_NO_FLUSH);
                    if (result == Z_BUF_ERROR) result = Z_OK;  // no progress without more input
                    if (result != Z_OK && result != Z_STREAM_END) break;
                    keep(part.contents, out.data(), qsizetype(out.size() - zs.avail_out));
                } while (result == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
                take(given - zs.avail_in);
                if (result != Z_OK && result != Z_STREAM_END) break;
            }
            inflateEnd(&zs);
            if (result != Z_STREAM_END) return;
            part.stored = uint64_t(at_ - dataStart);
            parts_.emplace(name, std::move(part));
        }
    }

    int fd_;
    std::atomic<bool> written_{false}, abandon_{false};
    std::vector<char> buffer_;  // bytes read from the file, from at_ - used_ on
    size_t used_ = 0;
    qint64 at_ = 0;      // the position in the file of the next byte to take
    off_t offset_ = 0;   // how far the file has been read
    FollowedParts parts_;
    std::thread thread_;  // last: started once the rest is built
};

// The first part of the workbook that is not whole, or an empty text when all
// are; "?" names damage to the package itself. A part followed while the file
// was written counts as whole when what was read then is; otherwise it is
// read again here from the finished file, which decides.
QString incompletePart(const QString& path, const FollowedParts& followed) {
    int error = 0;
    zip_t* package = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!package) return QStringLiteral("?");
    const std::unique_ptr<zip_t, decltype(&zip_discard)> closing(package, &zip_discard);
    const zip_int64_t count = zip_get_num_entries(package, 0);
    if (count < 0) return QStringLiteral("?");
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        constexpr zip_uint64_t needed =
            ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        if (zip_stat_index(package, i, 0, &st) != 0 || (st.valid & needed) != needed) return QStringLiteral("?");
        const QString name = QString::fromUtf8(st.name);
        const bool xml = name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"));
        auto whole = [&](const PartContents& part) {
            return part.size == st.size && part.crc == st.crc && (!xml || wholeXml(part));
        };
        const auto f = followed.find(name);
        if (f != followed.end() && f->second.method == st.comp_method && f->second.stored == st.comp_size &&
            whole(f->second.contents))
            continue;
        PartContents part;
        if (!readPart(package, i, part) || !whole(part)) return name;
    }
    return {};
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
    if (const std::time_t created = creationTime) {
        lxw_doc_properties properties{};
        properties.created = created;
        if (workbook_set_properties(book_, &properties) != LXW_NO_ERROR) {
            discard();
            fail(QString::fromLatin1(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
        }
    }
}

void setExportWriting(ExportWriting mode) { writingMode = mode; }
void setCreationTime(std::time_t created) { creationTime = created; }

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
    checkText(text);
    writeCellText(row, column, cellText(text).constData());
}

QByteArray XlsxWriter::cellText(const QString& text) {
    QByteArray utf8 = escapeLiteralEscapes(text).toUtf8();
    // libxlsxwriter takes C strings and writes the other control characters in
    // the file format's escaped form; a NUL would end the text early, so it
    // gets the same form.
    if (utf8.contains('\0')) utf8.replace(QByteArray(1, '\0'), QByteArrayLiteral("_x0000_"));
    return utf8;
}

void XlsxWriter::writeCellText(uint32_t row, uint16_t column, const char* bytes) {
    const CLocaleForWriting cNumbers;  // a finished row is written out here
    check(worksheet_write_string(sheet(), row, column, bytes, nullptr));
}

void XlsxWriter::checkText(const QString& text) const {
    if (text.size() > maxTextLength)
        fail(QStringLiteral("o texto tem %1 caracteres, e uma célula aceita no máximo %2")
                 .arg(text.size())
                 .arg(maxTextLength));
}

void XlsxWriter::writeDate(uint32_t row, uint16_t column, const DateTime& value, bool withTime) {
    if (const std::optional<double> serial = dateSerial(value))
        writeSerial(row, column, *serial, withTime);
    else
        writeText(row, column, withTime ? dateTimeText(value) : dateText(value));
}

std::optional<double> XlsxWriter::dateSerial(const DateTime& value) {
    if (value.day < firstSpreadsheetDay) return std::nullopt;
    double serial = dateTimeToSerial(value);
    if (value.day < firstSharedDay) serial -= 1;
    return serial;
}

void XlsxWriter::writeSerial(uint32_t row, uint16_t column, double serial, bool withTime) {
    const CLocaleForWriting cNumbers;
    check(worksheet_write_number(sheet(), row, column, serial, withTime ? dateTimeFormat_ : dateFormat_));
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
    // Closing writes each part of the package (the sheets, the styles, the
    // theme...) into a temporary file of its own and packs that, without
    // checking those writes either: a part cut short by a full disk or a
    // file-size limit would be packed as it is, and closing would still
    // succeed. So the workbook is read back before it replaces the target,
    // as far as it can be while it is written.
    PackageFollower follower(temp_);
    {
        const CLocaleForWriting cNumbers;
        check(workbook_close(book));
    }
    const QString cut = incompletePart(temp_, follower.finish());
    if (!cut.isEmpty())
        fail(QStringLiteral("o arquivo gerado ficou incompleto (parte '%1'): disco cheio ou limite de tamanho de "
                            "arquivo")
                 .arg(cut));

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

// Wide numbers (INT128, wide NUMERIC, DECFLOAT) are number cells when a
// spreadsheet number holds them exactly, else text cells with every digit.
// Zoned times are text with their zone: a spreadsheet date has none.
enum class CellKind { Number, WideNumber, Date, DateTime, Text };

CellKind cellKindOf(db::FieldType type) {
    switch (type) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
    case db::ftFloat:
    case db::ftBCD: return CellKind::Number;
    case db::ftFMTBcd:
    case db::ftDecFloat: return CellKind::WideNumber;
    case db::ftDate: return CellKind::Date;
    case db::ftDateTime: return CellKind::DateTime;
    default: return CellKind::Text;
    }
}

struct Column {
    db::Field* field;
    CellKind kind;
};

// A failure of a cell: the message names the field and the record.
[[noreturn]] void failAtCell(const XlsxWriter& out, const QString& field, int64_t record, const XlsxError& e) {
    throw XlsxError(out.target(), QStringLiteral("campo '%1' do registro %2: %3").arg(field).arg(record).arg(e.detail()));
}

// A null is an empty cell: not the number 0, not the date 30/12/1899.
void writeCell(XlsxWriter& out, uint32_t row, uint16_t column, const Column& c) {
    const db::Field& f = *c.field;
    if (f.isNull()) return;
    switch (c.kind) {
    case CellKind::Number: out.writeNumber(row, column, f.asFloat()); break;
    case CellKind::WideNumber:
        if (const std::optional<double> exact = f.exactDouble())
            out.writeNumber(row, column, *exact);
        else
            out.writeText(row, column, f.asString());
        break;
    case CellKind::Date: out.writeDate(row, column, f.asDateTime(), false); break;
    case CellKind::DateTime: out.writeDate(row, column, f.asDateTime(), true); break;
    case CellKind::Text: out.writeText(row, column, f.asString()); break;
    }
}

// Rows read for the writer: the cells of each row in column order.
struct RowBatch {
    struct Row {
        int64_t record;  // 0: a sheet's header row, which starts the sheet
        uint32_t row;
    };
    struct Cell {
        enum class Kind : uint8_t { Empty, Number, Date, DateTime, Text } kind;
        double number;  // a number, or a date's serial
        size_t text;    // a text's index in `texts`
    };
    std::vector<Row> rows;
    std::vector<Cell> cells;
    // The texts as the file holds them (XlsxWriter::cellText), each ended by
    // a NUL: made on the reading thread, in one buffer, so the writing thread
    // only passes them on.
    std::string texts;

    static constexpr size_t capacity = 512;
    bool full() const { return rows.size() >= capacity; }
    void clear() {
        rows.clear();
        cells.clear();
        texts.clear();
    }
    void addText(const QByteArray& bytes) {
        cells.push_back({Cell::Kind::Text, 0, texts.size()});
        texts.append(bytes.constData(), size_t(bytes.size()));
        texts.push_back('\0');
    }
};

// The writing thread and the bounded queue that feeds it. The caller fills
// batches and sends them; the thread makes libxlsxwriter's calls in the
// order given, so the file is what writing in turn gives. A failure there
// stops the thread and reaches the caller at its next send or at finish().
class RowWriter {
public:
    RowWriter(XlsxWriter& out, std::vector<QString> fieldNames)
        : out_(out), names_(std::move(fieldNames)), current_(std::make_unique<RowBatch>()) {
        thread_ = std::thread([this] { run(); });
    }
    ~RowWriter() {
        {
            std::lock_guard lock(mutex_);
            abandon_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    RowBatch& batch() { return *current_; }

    // Hands over the batch being filled, waiting while the queue is full.
    void send() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_.size() < kQueued || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        queued_.push_back(std::move(current_));
        if (!spare_.empty()) {
            current_ = std::move(spare_.back());
            spare_.pop_back();
        } else {
            current_ = std::make_unique<RowBatch>();
        }
        lock.unlock();
        changed_.notify_all();
    }
    // Everything sent is written, or the first failure of the writing is thrown.
    void finish() {
        if (!current_->rows.empty()) send();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return (queued_.empty() && !busy_) || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }
    // A row whose conversion failed halfway goes: the rows before it are still written.
    void dropUnfinishedRow() {
        RowBatch& b = *current_;
        const size_t columns = names_.size();
        if (b.cells.size() == b.rows.size() * columns) return;
        b.rows.pop_back();
        b.cells.resize(b.rows.size() * columns);
    }
    // A failure of the writing seen so far, without waiting.
    void throwFailure() {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    static constexpr size_t kQueued = 4;

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return !queued_.empty() || abandon_; });
            if (abandon_) return;
            std::unique_ptr<RowBatch> b = std::move(queued_.front());
            queued_.pop_front();
            busy_ = true;
            lock.unlock();
            changed_.notify_all();
            std::exception_ptr failure;
            try {
                write(*b);
            } catch (...) {
                failure = std::current_exception();
            }
            b->clear();
            lock.lock();
            busy_ = false;
            spare_.push_back(std::move(b));
            if (failure) {
                failure_ = failure;
                queued_.clear();
                changed_.notify_all();
                return;
            }
            changed_.notify_all();
        }
    }

    void write(const RowBatch& b) {
        const size_t columns = names_.size();
        const RowBatch::Cell* cell = b.cells.data();
        for (const RowBatch::Row& r : b.rows) {
            if (r.record == 0) out_.addSheet();
            for (size_t i = 0; i < columns; ++i, ++cell) {
                try {
                    writeCell(r.row, uint16_t(i), *cell, b);
                } catch (const XlsxError& e) {
                    if (r.record == 0) throw;
                    failAtCell(out_, names_[i], r.record, e);
                }
            }
        }
    }

    void writeCell(uint32_t row, uint16_t column, const RowBatch::Cell& c, const RowBatch& b) {
        using Kind = RowBatch::Cell::Kind;
        switch (c.kind) {
        case Kind::Empty: break;
        case Kind::Number: out_.writeNumber(row, column, c.number); break;
        case Kind::Date: out_.writeSerial(row, column, c.number, false); break;
        case Kind::DateTime: out_.writeSerial(row, column, c.number, true); break;
        case Kind::Text: out_.writeCellText(row, column, b.texts.data() + c.text); break;
        }
    }

    XlsxWriter& out_;
    const std::vector<QString> names_;
    std::unique_ptr<RowBatch> current_;  // the caller's, being filled
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<RowBatch>> queued_;
    std::vector<std::unique_ptr<RowBatch>> spare_;
    bool busy_ = false;
    bool abandon_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: started once the rest is built
};

// A text cell as the writer takes it, checked here so that a failure is told
// in order; empty texts leave the cell empty.
void addTextCell(const XlsxWriter& out, RowBatch& b, const QString& text) {
    if (text.isEmpty()) {
        b.cells.push_back({RowBatch::Cell::Kind::Empty, 0, 0});
        return;
    }
    out.checkText(text);
    b.addText(XlsxWriter::cellText(text));
}

void addCell(const XlsxWriter& out, RowBatch& b, const Column& c) {
    using Kind = RowBatch::Cell::Kind;
    const db::Field& f = *c.field;
    if (f.isNull()) {
        b.cells.push_back({Kind::Empty, 0, 0});
        return;
    }
    switch (c.kind) {
    case CellKind::Number: b.cells.push_back({Kind::Number, f.asFloat(), 0}); break;
    case CellKind::WideNumber:
        if (const std::optional<double> exact = f.exactDouble())
            b.cells.push_back({Kind::Number, *exact, 0});
        else
            addTextCell(out, b, f.asString());
        break;
    case CellKind::Date:
    case CellKind::DateTime: {
        const DateTime value = f.asDateTime();
        const bool withTime = c.kind == CellKind::DateTime;
        if (const std::optional<double> serial = XlsxWriter::dateSerial(value))
            b.cells.push_back({withTime ? Kind::DateTime : Kind::Date, *serial, 0});
        else
            addTextCell(out, b, withTime ? dateTimeText(value) : dateText(value));
        break;
    }
    case CellKind::Text: addTextCell(out, b, f.asString()); break;
    }
}

bool exportInTurn(db::DataSet& dataSet, XlsxWriter& out, const std::vector<Column>& columns,
                  const std::function<bool(int64_t)>& stop) {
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
            failAtCell(out, columns[i].field->fieldName(), record, e);
        }
        dataSet.next();
        ++row;
        ++record;
    }
    out.commit();
    return true;
}

bool exportOverlapped(db::DataSet& dataSet, XlsxWriter& out, const std::vector<Column>& columns,
                      const std::function<bool(int64_t)>& stop) {
    std::vector<QString> names;
    for (const Column& c : columns) names.push_back(c.field->fieldName());
    RowWriter writer(out, std::move(names));

    auto startSheet = [&] {
        RowBatch& b = writer.batch();
        b.rows.push_back({0, 0});
        for (const Column& c : columns) addTextCell(out, b, c.field->displayLabel());
    };

    try {
        startSheet();
        uint32_t row = 1;
        int64_t record = 1;
        dataSet.first();
        while (!dataSet.eof()) {
            if (stop && stop(record - 1)) {
                // What writing in turn would have met before this record.
                writer.throwFailure();
                return false;
            }
            if (row == XlsxWriter::rowsPerSheet) {
                startSheet();
                row = 1;
            }
            RowBatch& b = writer.batch();
            b.rows.push_back({record, row});
            size_t i = 0;
            try {
                for (; i < columns.size(); ++i) addCell(out, b, columns[i]);
            } catch (const XlsxError& e) {
                failAtCell(out, columns[i].field->fieldName(), record, e);
            }
            if (b.full()) writer.send();
            dataSet.next();
            ++row;
            ++record;
        }
        writer.finish();
    } catch (...) {
        // Writing in turn would have met a failure of the rows before this
        // one first: that one is told.
        writer.dropUnfinishedRow();
        writer.finish();
        throw;
    }
    out.commit();
    return true;
}

}  // namespace

bool exportDataSet(db::DataSet& dataSet, const QString& path, const std::function<bool(int64_t)>& stop) {
    XlsxWriter out(path);
    std::vector<Column> columns;
    for (int i = 0; i < dataSet.fieldCount(); ++i)
        columns.push_back({&dataSet.field(i), cellKindOf(dataSet.field(i).dataType())});
    if (writingMode == ExportWriting::Sequential) return exportInTurn(dataSet, out, columns, stop);
    return exportOverlapped(dataSet, out, columns, stop);
}

}  // namespace quarvo::xlsx
