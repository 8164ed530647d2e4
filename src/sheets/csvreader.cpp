// Delimited text (CSV): fields as spreadsheets write them (a field holding the
// separator, a quote or a line end is quoted, a quote inside doubled), read a
// buffer at a time. A NUL byte is kept in the text as the character U+0000:
// the file is taken as it is, and what may hold it is for the caller to say.

#include "sheets/readers.h"

#include "common/textfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace quarvo::sheets {

namespace {

constexpr qsizetype blockSize = 64 * 1024;
// 32 MB as bytes. It keeps a quote that is not closed from drawing a whole large file into one
// field.
constexpr qsizetype maxFieldBytes = qsizetype(32) << 20;
constexpr int sampleRecords = 20;

// Validates UTF-8 a byte at a time, across buffer boundaries, counting the
// valid sequences of more than one byte and the bytes that break it.
class Utf8Scanner {
public:
    // Returns false when the byte breaks the encoding.
    bool feed(unsigned char b) {
        // Between sequences, the lead byte sets how many bytes must follow and the range of the
        // first of them. The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and
        // code points above U+10FFFF (F4). E2 82 AC sets need_ to 2, then counts down to 0 and
        // adds one to multibyte_.
        if (need_ == 0) {
            if (b < 0x80) return true;
            if (b >= 0xC2 && b <= 0xDF) { need_ = 1; min_ = 0x80; max_ = 0xBF; }
            else if (b == 0xE0) { need_ = 2; min_ = 0xA0; max_ = 0xBF; }
            else if (b == 0xED) { need_ = 2; min_ = 0x80; max_ = 0x9F; }
            else if (b >= 0xE1 && b <= 0xEF) { need_ = 2; min_ = 0x80; max_ = 0xBF; }
            else if (b == 0xF0) { need_ = 3; min_ = 0x90; max_ = 0xBF; }
            else if (b >= 0xF1 && b <= 0xF3) { need_ = 3; min_ = 0x80; max_ = 0xBF; }
            else if (b == 0xF4) { need_ = 3; min_ = 0x80; max_ = 0x8F; }
            else return false;
            return true;
        }
        if (b < min_ || b > max_) {
            need_ = 0;
            // The call must stand left of the && to be run at all. It recurses once at most, since
            // need_ is already 0.
            return feed(b) && false;  // the byte may start a sequence of its own
        }
        // A narrowed range holds for the second byte alone; the later ones take the full 80 to BF.
        min_ = 0x80;
        max_ = 0xBF;
        if (--need_ == 0) ++multibyte_;
        return true;
    }
    // True at the end of the input means that the last sequence was cut short.
    bool pending() const { return need_ > 0; }
    int64_t multibyte() const { return multibyte_; }

private:
    int need_ = 0;
    unsigned char min_ = 0x80, max_ = 0xBF;
    int64_t multibyte_ = 0;
};

QString encodingError(const QString& path, int64_t line) {
    return QStringLiteral("O arquivo '%1' não está em UTF-8: a linha %2 tem bytes que não são UTF-8. Escolha a "
                          "codificação Windows-1252 ou salve o arquivo em UTF-8.")
        .arg(shownName(path))
        .arg(line);
}

// Rows are pulled on demand: nextRow asks readRecord for raw fields, which takes bytes through get
// and peek, and these refill the buffer from the file. The two guesses run over the same file and
// buffer, so each rewinds before and after its pass.
class CsvReader : public CsvSheetReader {
public:
    CsvReader(const QString& path, const OpenOptions& options) : CsvSheetReader(path), file_(path) {
        if (!file_.open(QIODevice::ReadOnly))
            throw SheetError(QStringLiteral("Não foi possível abrir o arquivo '%1': %2.").arg(path, file_.errorString()));
        // Peeking leaves the file position alone. bom_ has to be set before the guesses, because
        // rewind seeks to it.
        const QByteArray head = file_.peek(4);
        if (head.startsWith("\xEF\xBB\xBF")) bom_ = 3;
        else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
            throw SheetError(QStringLiteral("O arquivo '%1' está em UTF-16, que não é lido. Salve-o como CSV em UTF-8.")
                                 .arg(shownName(path)));
        encoding_ = options.encoding == TextEncoding::Guess ? guessEncoding() : options.encoding;
        separator_ = options.separator.isNull() ? guessSeparator() : options.separator;
        // readRecord compares single bytes, so the separator must be ASCII; such a byte cannot
        // occur inside a multibyte UTF-8 sequence. Quotes and line ends already have a meaning of
        // their own.
        if (separator_.unicode() > 0x7F || separator_ == u'"' || separator_ == u'\r' || separator_ == u'\n')
            throw SheetError(QStringLiteral("O separador '%1' não pode ser usado.").arg(separator_));
        selectSheet(0);
    }

    Format format() const override { return Format::Csv; }
    QStringList sheetNames() const override { return {QFileInfo(path_).completeBaseName()}; }
    QChar separator() const override { return separator_; }
    TextEncoding encoding() const override { return encoding_; }

    void selectSheet(int index) override {
        if (index != 0)
            throw SheetError(QStringLiteral("O arquivo '%1' não tem a aba %2.").arg(shownName(path_)).arg(index + 1));
        rewind();
        record_ = 0;
    }

    // Records whose fields are all empty are skipped but still counted, so with "a", a blank line
    // and "b" the rows are numbered 1 and 3.
    bool nextRow(Row& row) override {
        std::vector<QByteArray> fields;
        while (readRecord(fields)) {
            ++record_;
            row.number = record_;
            row.cells.clear();
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].isEmpty()) continue;
                // Growing only at a filled field drops trailing empty ones: with ';' as separator,
                // "a;;b" gives three cells, the middle one untouched, and "a;;" gives one.
                row.cells.resize(i + 1);
                Cell& cell = row.cells[i];
                cell.type = Cell::Type::Text;
                cell.text = decode(fields[i]);
            }
            if (!row.cells.empty()) return true;
        }
        return false;
    }

private:
    // Starts again just after the BOM, so that its bytes do not end up in the first field. The
    // record count is not reset here; selectSheet does that.
    void rewind() {
        if (!file_.seek(bom_))
            throw SheetError(QStringLiteral("Erro ao ler o arquivo '%1': %2.").arg(path_, file_.errorString()));
        buffer_.clear();
        pos_ = 0;
        eof_ = false;
        line_ = 1;
    }

    bool fill() {
        if (eof_) return false;
        // Bytes already consumed are dropped before more are appended, so a position in the buffer
        // does not survive a call.
        buffer_.remove(0, pos_);
        pos_ = 0;
        const QByteArray more = file_.read(blockSize);
        if (more.isEmpty()) {
            // An empty read means either the end or a failure; only the file's error state tells
            // them apart.
            if (file_.error() != QFileDevice::NoError)
                throw SheetError(QStringLiteral("Erro ao ler o arquivo '%1': %2.").arg(path_, file_.errorString()));
            eof_ = true;
            return false;
        }
        buffer_.append(more);
        return true;
    }

    // The next byte, or -1 at the end of the file.
    int get() {
        if (pos_ >= buffer_.size() && !fill()) return -1;
        // Without the cast, a 0xFF byte could come out as -1 where char is signed, and pass for
        // the end of the file.
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    // May refill the buffer but does not consume the byte, so a CR LF pair or a doubled quote
    // split between two reads is still recognised.
    int peek() {
        if (pos_ >= buffer_.size() && !fill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_]);
    }

    // One record's fields as raw bytes; false at the end of the file.
    bool readRecord(std::vector<QByteArray>& fields) {
        fields.clear();
        const char sep = char(separator_.unicode());
        int c = get();
        if (c < 0) return false;
        QByteArray field;
        for (;;) {
            // A quote opens a quoted field only while nothing has been collected; in ab"c" the
            // quotes are ordinary characters.
            if (c == '"' && field.isEmpty()) {
                // A quoted field, to its closing quote; what follows that up
                // to the separator is kept as written.
                const int64_t opened = line_;
                for (;;) {
                    c = get();
                    if (c < 0)
                        throw SheetError(QStringLiteral("O arquivo '%1' tem uma aspa aberta na linha %2 que não é "
                                                        "fechada até o fim do arquivo.")
                                             .arg(shownName(path_))
                                             .arg(opened));
                    if (c == '"') {
                        // A doubled quote stands for one, and a single one closes the field:
                        // "a""b"x is read as a"bx.
                        if (peek() == '"') {
                            get();
                            field += '"';
                            continue;
                        }
                        break;
                    }
                    // Dropping the CR of a pair leaves the LF to be stored and counted, so the
                    // pair advances line_ once.
                    if (c == '\r' && peek() == '\n') continue;  // a line end inside a cell is LF
                    if (c == '\n' || c == '\r') ++line_;
                    field += char(c);
                    if (field.size() > maxFieldBytes) tooLong(opened);
                }
                c = get();
                continue;
            }
            // The end of the file also closes a record, so a last line without a line end is still
            // returned. After a final line end, the next call finds no byte and returns false.
            if (c < 0 || c == '\n' || c == '\r') {
                if (c == '\r' && peek() == '\n') get();
                if (c >= 0) ++line_;
                fields.push_back(field);
                return true;
            }
            // The field is pushed even when empty, and a separator just before the line end yields
            // one more empty field.
            if (c == sep) {
                fields.push_back(field);
                field.clear();
                c = get();
                continue;
            }
            field += char(c);
            if (field.size() > maxFieldBytes) tooLong(line_);
            c = get();
        }
    }

    [[noreturn]] void tooLong(int64_t line) const {
        throw SheetError(QStringLiteral("O arquivo '%1' tem, a partir da linha %2, um campo de mais de %3 MB; "
                                        "verifique se há aspas sem fechamento.")
                             .arg(shownName(path_))
                             .arg(line)
                             .arg(maxFieldBytes >> 20));
    }

    QString decode(const QByteArray& bytes) const {
        if (encoding_ == TextEncoding::Windows1252) return decodeWindows1252(bytes);
        // Stateless makes a sequence cut off at the end of the field an error, instead of holding
        // it for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) throw SheetError(encodingError(path_, line_ - 1));
        return text;
    }

    // UTF-8 when the whole file is (a BOM says so too), Windows-1252 when no
    // byte of it is UTF-8 beyond ASCII; a file holding both is refused, since
    // either reading garbles part of it.
    TextEncoding guessEncoding() {
        // Reads the buffer directly instead of through get, so lines are counted in a local
        // variable.
        Utf8Scanner scanner;
        int64_t line = 1, firstInvalid = 0, firstMultibyte = 0;
        rewind();
        while (fill()) {
            for (; pos_ < buffer_.size(); ++pos_) {
                const auto b = static_cast<unsigned char>(buffer_[pos_]);
                const int64_t before = scanner.multibyte();
                if (!scanner.feed(b) && firstInvalid == 0) firstInvalid = line;
                if (scanner.multibyte() != before && firstMultibyte == 0) firstMultibyte = line;
                if (b == '\n') ++line;
            }
            // Once both sorts of bytes have been seen, the rest of the file cannot change the
            // outcome.
            if (firstInvalid && (firstMultibyte || bom_)) break;
        }
        // Catches a sequence left open by the end of the file, such as a lone E9 as the last byte,
        // which feed had accepted as a lead byte.
        if (scanner.pending() && firstInvalid == 0) firstInvalid = line;
        rewind();
        if (firstInvalid == 0) return TextEncoding::Utf8;
        if (firstMultibyte == 0 && bom_ == 0) return TextEncoding::Windows1252;
        throw SheetError(QStringLiteral("O arquivo '%1' mistura codificações: a linha %2 está em UTF-8 e a linha %3 "
                                        "não. Escolha a codificação do arquivo.")
                             .arg(shownName(path_))
                             .arg(firstMultibyte ? firstMultibyte : 1)
                             .arg(firstInvalid));
    }

    // The candidate that splits the first records into the same number of
    // fields, the most of them; failing that, the most frequent; ';' when
    // none appears (one column).
    QChar guessSeparator() {
        // The order settles ties, since a later candidate must have a strictly higher count. For
        // the records "a;1,5" and "b;2,5", both ';' and ',' occur once in each, and ';' is chosen.
        static constexpr std::array<char, 3> candidates = {';', ',', '\t'};
        std::array<std::vector<int>, 3> counts;
        rewind();
        qsizetype sampled = 0;
        // Stops after 20 records or 256 KB. The size is checked between records, so a long record
        // is still read to its end.
        for (int r = 0; r < sampleRecords && sampled < 4 * blockSize; ++r) {
            std::array<int, 3> inRecord{};
            bool quoted = false, any = false;
            int c;
            while ((c = get()) >= 0) {
                any = true;
                ++sampled;
                // A doubled quote flips the state twice and so leaves it as it was; separators and
                // line ends inside quotes are not counted.
                if (c == '"') quoted = !quoted;
                else if (!quoted && (c == '\n' || c == '\r')) {
                    if (c == '\r' && peek() == '\n') get();
                    break;
                } else if (!quoted) {
                    for (size_t i = 0; i < candidates.size(); ++i)
                        if (c == candidates[i]) ++inRecord[i];
                }
            }
            // Nothing was read, so there is no record; a zero pushed here would spoil an otherwise
            // even count.
            if (!any) break;
            for (size_t i = 0; i < candidates.size(); ++i) counts[i].push_back(inRecord[i]);
            if (c < 0) break;
        }
        rewind();
        int best = -1, bestCount = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const auto& v = counts[i];
            // A candidate missing from the first record cannot win on even counts, but may still
            // win on the total below.
            if (v.empty() || v[0] == 0) continue;
            if (std::all_of(v.begin(), v.end(), [&](int n) { return n == v[0]; }) && v[0] > bestCount) {
                best = int(i);
                bestCount = v[0];
            }
        }
        // A blank line in the sample counts 0 for every candidate, so evenness fails and the
        // totals decide: counts of 2, 0 and 2 make 4.
        if (best < 0) {
            int64_t bestTotal = 0;
            for (size_t i = 0; i < candidates.size(); ++i) {
                int64_t total = 0;
                for (const int n : counts[i]) total += n;
                if (total > bestTotal) {
                    best = int(i);
                    bestTotal = total;
                }
            }
        }
        return QChar(best < 0 ? ';' : candidates[size_t(best)]);
    }

    QFile file_;
    // Length of the byte order mark to skip, 0 or 3.
    qint64 bom_ = 0;
    TextEncoding encoding_ = TextEncoding::Utf8;
    QChar separator_;
    QByteArray buffer_;
    // Index in buffer_ of the next unread byte.
    qsizetype pos_ = 0;
    bool eof_ = false;
    // Line of the next byte, from 1. It runs ahead of record_ when quoted fields span several
    // lines.
    int64_t line_ = 1;
    int64_t record_ = 0;
};

}  // namespace

// The constructor does the opening, the guessing and the separator check, so those errors are
// thrown here and not at the first row.
std::unique_ptr<SheetReader> openCsv(const QString& path, const OpenOptions& options) {
    return std::make_unique<CsvReader>(path, options);
}

}  // namespace quarvo::sheets
