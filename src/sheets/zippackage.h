#pragma once
// A workbook's zip package read through libzip, each part streamed and
// guarded: damage (a CRC that does not match, a stream that does not
// inflate) and parts that inflate past the options' limits are SheetError.

#include "sheets/sheetreader.h"

#include <QIODevice>

struct zip;
struct zip_file;

namespace quarvo::sheets {

class ZipPackage {
public:
    // Throws SheetError: not a zip (`notZip` says why, for the format's own
    // wording), damaged, cut.
    ZipPackage(const QString& path, const OpenOptions& limits, const QString& notZip);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    const QString& path() const { return path_; }
    const OpenOptions& limits() const { return limits_; }
    bool contains(const QString& name) const;
    // The whole part, for the small ones (relationships, styles, strings); an
    // empty optional when the package has no such part.
    std::optional<QByteArray> readAll(const QString& name);

    // Counts what every part inflates to, for the total limit.
    void addInflated(uint64_t bytes);
    [[noreturn]] void damaged(const QString& detail) const;

private:
    friend class ZipPartDevice;
    zip* zip_ = nullptr;
    QString path_;
    OpenOptions limits_;
    uint64_t inflated_ = 0;
};

// One part as a sequential device (what QXmlStreamReader reads). A failure
// reading it is kept and thrown by check(); read() then reports an error.
class ZipPartDevice : public QIODevice {
public:
    // Throws SheetError when the part is missing.
    ZipPartDevice(ZipPackage& package, const QString& name);
    ~ZipPartDevice() override;
    bool isSequential() const override { return true; }
    const QString& name() const { return name_; }
    // Reads to the part's end, so that its CRC is checked, then throws what
    // went wrong, if anything.
    void finish();
    // Throws the failure met while reading, if any.
    void check() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    ZipPackage& package_;
    QString name_;
    zip_file* file_ = nullptr;
    uint64_t stored_ = 0, declared_ = 0, inflated_ = 0;
    bool atEnd_ = false;
    std::optional<SheetError> failure_;
};

}  // namespace quarvo::sheets
