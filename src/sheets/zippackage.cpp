/*
 * Opens a workbook's zip through libzip and streams its parts, refusing damaged ones and those
 * that inflate too far. A ZipPackage owns the libzip handle and the running total of inflated
 * bytes; a ZipPartDevice borrows both, so it must be destroyed before its package. Constructors
 * and readAll() throw SheetError at once, while a failure met inside readData() is stored and
 * comes out only through check() or finish(). A caller that reads a part by itself therefore has
 * to call finish() before relying on what it read.
 */
#include "sheets/zippackage.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace quarvo::sheets {

namespace {

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The reason of a part's failed read, as the operator is told it.
QString partFailure(const QString& part, int code) {
    switch (code) {
    case ZIP_ER_CRC:
        return QStringLiteral("a parte '%1' não confere com a sua soma de verificação (CRC)").arg(part);
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_INCONS:
        return QStringLiteral("a parte '%1' não se descompacta").arg(part);
    case ZIP_ER_EOF:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return QStringLiteral("o arquivo termina ou falha antes do fim da parte '%1'").arg(part);
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("a parte '%1' está cifrada").arg(part);
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("a parte '%1' usa uma compactação desconhecida").arg(part);
    default:
        return QStringLiteral("a parte '%1' não pôde ser lida (erro %2 da biblioteca zip)").arg(part).arg(code);
    }
}

// The ratio counts only once a part is larger than ratioFloor, so small, very repetitive parts
// pass. A stored size of 0 is taken as 1. With a maxRatio of 100, 2,000 stored bytes may become
// 200,000.
bool overLimits(uint64_t inflated, uint64_t stored, const OpenOptions& limits) {
    return inflated > limits.maxPartBytes ||
           (inflated > limits.ratioFloor && double(inflated) > limits.maxRatio * double(std::max<uint64_t>(stored, 1)));
}

// Returns the error instead of throwing it, so that readData() can store it. The inflated size is
// cut down to whole MB and the stored one rounded up to whole KB: 1,500 bytes show as 2 KB.
SheetError bomb(const QString& path, const QString& part, uint64_t inflated, uint64_t stored) {
    return SheetError(QStringLiteral("A planilha '%1' foi recusada: a parte '%2' se expande a mais de %3 MB a partir "
                                     "de %4 KB compactados; pode ser um arquivo malicioso (bomba zip).")
                          .arg(fileName(path), part)
                          .arg(inflated >> 20)
                          .arg((stored + 1023) >> 10));
}

}  // namespace

ZipPackage::ZipPackage(const QString& path, const OpenOptions& limits, const QString& notZip)
    : path_(path), limits_(limits) {
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw SheetError(QStringLiteral("Não foi possível abrir o arquivo '%1': %2.").arg(path, probe.errorString()));
    // The two signatures are those of a first entry and of an empty archive's end record. A file
    // shorter than four bytes matches neither and gets the caller's notZip text.
    const QByteArray magic = probe.read(4);
    probe.close();
    const bool looksZip = magic == QByteArray("PK\x03\x04", 4) || magic == QByteArray("PK\x05\x06", 4);
    if (!looksZip) throw SheetError(notZip);

    int code = 0;
    zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip_) {
        if (code == ZIP_ER_MEMORY)
            throw SheetError(QStringLiteral("Memória insuficiente para abrir a planilha '%1'.").arg(fileName(path)));
        if (code == ZIP_ER_OPEN || code == ZIP_ER_NOENT)
            throw SheetError(QStringLiteral("Não foi possível abrir o arquivo '%1'.").arg(path));
        damaged(code == ZIP_ER_NOZIP
                    ? QStringLiteral("o pacote zip está incompleto (o seu índice final não foi encontrado: o arquivo "
                                     "parece cortado)")
                : code == ZIP_ER_INCONS
                    ? QStringLiteral("o pacote zip está corrompido (as suas entradas não conferem com o índice)")
                    : QStringLiteral("o pacote zip está incompleto ou corrompido (erro %1 da biblioteca zip)").arg(code));
    }
}

ZipPackage::~ZipPackage() {
    if (zip_) zip_discard(zip_);
}

bool ZipPackage::contains(const QString& name) const {
    return zip_name_locate(zip_, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

void ZipPackage::damaged(const QString& detail) const {
    throw SheetError(QStringLiteral("A planilha '%1' está danificada: %2.").arg(fileName(path_), detail));
}

void ZipPackage::addInflated(uint64_t bytes) {
    inflated_ += bytes;
    if (inflated_ > limits_.maxTotalBytes)
        throw SheetError(QStringLiteral("A planilha '%1' foi recusada: as suas partes se expandem a mais de %2 MB; "
                                        "pode ser um arquivo malicioso (bomba zip).")
                             .arg(fileName(path_))
                             .arg(limits_.maxTotalBytes >> 20));
}

std::optional<QByteArray> ZipPackage::readAll(const QString& name) {
    // Asked first because the device's constructor treats a missing part as damage.
    if (!contains(name)) return std::nullopt;
    ZipPartDevice part(*this, name);
    QByteArray all;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = part.read(buffer, sizeof buffer);
        if (got <= 0) break;
        all.append(buffer, got);
    }
    // The loop stops alike at the end and at a failure; finish() throws in the second case, so a
    // partial part is never returned.
    part.finish();
    return all;
}

ZipPartDevice::ZipPartDevice(ZipPackage& package, const QString& name) : package_(package), name_(name) {
    const zip_int64_t index = zip_name_locate(package.zip_, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0) package.damaged(QStringLiteral("falta a parte '%1'").arg(name));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(package.zip_, zip_uint64_t(index), 0, &st) != 0)
        package.damaged(QStringLiteral("a parte '%1' não pôde ser lida").arg(name));
    // An unknown size becomes 0: the ratio then works from 1 stored byte, and a declared_ of 0
    // turns off both the early refusal and the comparison in readData().
    stored_ = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    declared_ = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    file_ = zip_fopen_index(package.zip_, zip_uint64_t(index), 0);
    if (!file_) package.damaged(partFailure(name, zip_error_code_zip(zip_get_error(package.zip_))));
    open(QIODevice::ReadOnly);
    // A part that says it inflates past the limits is refused before inflating.
    if (overLimits(declared_, stored_, package.limits_)) throw bomb(package.path(), name, declared_, stored_);
}

ZipPartDevice::~ZipPartDevice() {
    if (file_) zip_fclose(file_);
}

// Returns -1 at the end as well as on failure; check() tells the two apart.
qint64 ZipPartDevice::readData(char* data, qint64 maxSize) {
    if (failure_) return -1;
    if (atEnd_ || maxSize <= 0) return atEnd_ ? -1 : 0;
    const zip_int64_t got = zip_fread(file_, data, zip_uint64_t(maxSize));
    if (got < 0) {
        const int code = zip_error_code_zip(zip_file_get_error(file_));
        // damaged() can only throw, so its error is caught and stored: no exception passes through
        // the QIODevice code or the reader above it.
        try {
            package_.damaged(partFailure(name_, code));
        } catch (const SheetError& e) {
            failure_ = e;
        }
        return -1;
    }
    if (got == 0) {
        atEnd_ = true;
        return -1;
    }
    // Tested chunk by chunk, because the declared size is only the package's word. With 1,000
    // bytes declared, chunks of 600 and 600 fail at the second, at 1,200. A chunk refused here is
    // not added to the package's total.
    inflated_ += uint64_t(got);
    const OpenOptions& limits = package_.limits_;
    if (overLimits(inflated_, stored_, limits)) {
        failure_ = bomb(package_.path(), name_, inflated_, stored_);
        return -1;
    }
    if (declared_ > 0 && inflated_ > declared_) {
        try {
            package_.damaged(QStringLiteral("a parte '%1' é maior do que o pacote declara").arg(name_));
        } catch (const SheetError& e) {
            failure_ = e;
        }
        return -1;
    }
    try {
        package_.addInflated(uint64_t(got));
    } catch (const SheetError& e) {
        failure_ = e;
        return -1;
    }
    return qint64(got);
}

void ZipPartDevice::check() const {
    if (failure_) throw *failure_;
}

void ZipPartDevice::finish() {
    char buffer[64 * 1024];
    // An XML reader may stop at the last closing tag, before zip_fread() has met the end of the
    // data, where libzip compares the CRC.
    while (!failure_ && !atEnd_) {
        if (read(buffer, sizeof buffer) < 0) break;
    }
    check();
}

}  // namespace quarvo::sheets
