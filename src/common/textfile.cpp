#include "common/textfile.h"

#include "common/error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvo {

namespace {

// 0x80..0x9F; the five bytes Windows-1252 leaves undefined map to the C1
// control of the same number, so every byte decodes and encodes back to itself.
constexpr std::array<char16_t, 32> highControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char ctrlZ = 26;

// The byte for a UTF-16 unit, or -1 when Windows-1252 has none.
int windows1252Byte(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return unit;
    for (size_t i = 0; i < highControls.size(); ++i) {
        if (highControls[i] == unit)
            return int(0x80 + i);
    }
    return -1;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::FILE* openFile(const QString& path, const char* mode)
{
    if (path.isEmpty())
        throw IoError::invalidFilename();
    const QByteArray name = QFile::encodeName(path);
    if (name.contains('\0'))
        throw IoError::invalidFilename();
    errno = 0;
    std::FILE* file = std::fopen(name.constData(), mode);
    if (!file)
        throw IoError::fromErrno(errno);
    // A folder opens for reading on this system but is no file to read.
    struct stat info {};
    if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        throw IoError::fromErrno(EISDIR);
    }
    return file;
}

}  // namespace

QString decodeWindows1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? highControls[b - 0x80] : char16_t(b));
    }
    return text;
}

QByteArray encodeWindows1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // A character outside the BMP is one '?', not one per surrogate.
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        const int b = windows1252Byte(unit);
        bytes.append(b < 0 ? '?' : char(b));
    }
    return bytes;
}

bool representableInWindows1252(const QString& text)
{
    for (const QChar c : text) {
        if (windows1252Byte(c.unicode()) < 0)
            return false;
    }
    return true;
}

TextFileReader::TextFileReader(const QString& path)
    : file_(openFile(path, "rb"))
{
}

TextFileReader::~TextFileReader()
{
    if (file_)
        std::fclose(file_);
}

bool TextFileReader::fill()
{
    buffer_.resize(blockSize);
    pos_ = 0;
    errno = 0;
    const size_t got = std::fread(buffer_.data(), 1, size_t(blockSize), file_);
    buffer_.resize(qsizetype(got));
    if (got == 0) {
        if (std::ferror(file_))
            throw IoError::transferFailure(errno ? errno : EIO);
        eof_ = true;
        return false;
    }
    return true;
}

bool TextFileReader::readRawLine(QByteArray& line)
{
    line.clear();
    if (eof_ || (pos_ >= buffer_.size() && !fill()))
        return false;
    if (buffer_.at(pos_) == ctrlZ) {
        eof_ = true;
        return false;
    }
    // Some byte lies ahead, so a line follows, even if it turns out empty.
    for (;;) {
        if (pos_ >= buffer_.size() && !fill())
            return true;
        const char* data = buffer_.constData();
        const qsizetype end = buffer_.size();
        qsizetype i = pos_;
        while (i < end && data[i] != '\n' && data[i] != ctrlZ)
            ++i;
        // A CR is either part of a CR LF or stray; both leave the line.
        for (qsizetype k = pos_; k < i;) {
            qsizetype run = k;
            while (run < i && data[run] != '\r')
                ++run;
            line.append(data + k, run - k);
            k = run + 1;
        }
        pos_ = i;
        if (i == end)
            continue;
        if (data[i] == ctrlZ)
            eof_ = true;
        else
            ++pos_;  // past the LF
        return true;
    }
}

bool TextFileReader::readLine(QString& line)
{
    QByteArray raw;
    if (!readRawLine(raw))
        return false;
    line = decodeWindows1252(raw);
    return true;
}

void TextFileReader::rewind()
{
    errno = 0;
    if (std::fseek(file_, 0, SEEK_SET) != 0)
        throw IoError::transferFailure(errno ? errno : EIO);
    std::clearerr(file_);
    buffer_.clear();
    pos_ = 0;
    eof_ = false;
}

namespace {

// Writes the bytes and closes the file, whatever happens; the first failure
// is thrown.
void writeAndClose(std::FILE* file, const QByteArray& bytes, bool sync)
{
    auto fail = [file](int err) {
        std::fclose(file);
        return IoError::transferFailure(err ? err : EIO);
    };
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) != size_t(bytes.size()))
        throw fail(errno);
    errno = 0;
    if (std::fflush(file) != 0)
        throw fail(errno);
    errno = 0;
    if (sync && ::fsync(::fileno(file)) != 0)
        throw fail(errno);
    errno = 0;
    if (std::fclose(file) != 0)
        throw IoError::transferFailure(errno ? errno : EIO);
}

}  // namespace

// A regular file, or a name not taken yet, is replaced in one step: the
// lines go into a new file beside it, which then takes the name, so a write
// that fails part-way (a full disk) leaves the previous file as it was and no
// part of the new one. Anything else (a device, a pipe), and a file in a
// folder where no new file may be made, is written in place.
void writeTextFileLines(const QString& path, const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += encodeWindows1252(line) + "\r\n";
    if (path.isEmpty())
        throw IoError::invalidFilename();
    QByteArray target = QFile::encodeName(path);
    if (target.contains('\0'))
        throw IoError::invalidFilename();

    struct stat info {};
    const bool exists = ::stat(target.constData(), &info) == 0;
    if (!exists || S_ISREG(info.st_mode)) {
        // A link is written through: the file it names is replaced.
        if (exists)
            target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
        const qsizetype slash = target.lastIndexOf('/');
        QByteArray temp = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
        errno = 0;
        const int fd = ::mkstemp(temp.data());
        if (fd >= 0) {
            mode_t mode = info.st_mode & 07777;
            if (!exists) {
                mode = ::umask(0);
                ::umask(mode);
                mode = 0666 & ~mode;
            }
            ::fchmod(fd, mode);
            std::FILE* file = ::fdopen(fd, "wb");
            if (!file) {
                const int err = errno;
                ::close(fd);
                ::unlink(temp.constData());
                throw IoError::transferFailure(err);
            }
            try {
                writeAndClose(file, bytes, true);
            } catch (...) {
                ::unlink(temp.constData());
                throw;
            }
            if (::rename(temp.constData(), target.constData()) != 0) {
                const int err = errno;
                ::unlink(temp.constData());
                throw IoError::transferFailure(err);
            }
            return;
        }
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            throw IoError::fromErrno(errno);
    }
    writeAndClose(openFile(path, "wb"), bytes, false);
}

}  // namespace quarvo
