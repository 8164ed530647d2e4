#pragma once
// 8-bit text files in Windows-1252, as the program's settings and script files
// are: a line ends at LF or CR LF, a CR not followed by LF is dropped, a byte
// 26 (Ctrl-Z) ends the file, no byte-order mark is recognised. Lines are
// written with CR LF. Failures are IoError.

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace quarvo {

QString decodeWindows1252(const QByteArray& bytes);
// Characters that Windows-1252 cannot represent become '?'.
QByteArray encodeWindows1252(const QString& text);
// True when every character has a Windows-1252 byte.
bool representableInWindows1252(const QString& text);

// Reads lines one at a time with a fixed buffer, so a file of any size and a
// line of any length cost memory only for the current line.
class TextFileReader {
public:
    explicit TextFileReader(const QString& path);  // throws IoError
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // Next line's raw bytes (line end removed, lone CRs dropped); false at the end.
    bool readRawLine(QByteArray& line);
    // Next line decoded from Windows-1252; false at the end.
    bool readLine(QString& line);
    // Back to the start of the file.
    void rewind();

    // Bytes read from the file at a time.
    static constexpr qsizetype blockSize = 64 * 1024;

private:
    bool fill();
    std::FILE* file_ = nullptr;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool eof_ = false;
};

// Replaces the file with the given lines, each followed by CR LF. A write
// that fails leaves a regular file as it was.
void writeTextFileLines(const QString& path, const QStringList& lines);

}  // namespace quarvo
