/*
 * Pads numbers with zeros and works out which folders the program uses. The folder paths returned
 * here end in "/", so a file name can be appended directly, and settingsFolder chooses between two
 * of them by asking folderWritable and looking for a desktop entry on disk. Nothing is cached, so
 * a changed permission shows at the next call.
 */
#include "common/routines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace quarvo {

QString PreencheZeros(int32_t value, int32_t width)
{
    if (width < 1)
        return QString();
    // Width zeros then the digits, keeping the rightmost `width` characters.
    const QString digits = QString::number(value);
    if (digits.size() >= width)
        return digits.right(width);
    return QString(width - digits.size(), QLatin1Char('0')) + digits;
}

bool fitsWidth(int64_t value, int32_t width)
{
    if (value < 0 || width < 1)
        return false;
    // Zero takes one digit; 1234 needs a width of at least 4.
    return QString::number(value).size() <= width;
}

QString IncluiBarra(const QString& path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

QString PastaAplicacao()
{
    QString folder;
    if (QCoreApplication::instance()) {
        folder = QCoreApplication::applicationDirPath();
    } else {
        // Without an application object Qt cannot tell; the kernel can.
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            folder = QFileInfo(QString::fromStdString(exe.string())).absolutePath();
    }
    return IncluiBarra(folder);
}

bool folderWritable(const QString& folder)
{
    // The effective user decides, as it would when the file is created.
    const QByteArray path = QFile::encodeName(folder);
    // Creating an entry takes both write and search permission. The isDir test is needed because
    // an executable file can pass the same permission check.
    return QFileInfo(folder).isDir() && ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

QString settingsFolder(const QString& programFolder)
{
    // For "/usr/bin" this gives "/usr/bin/../share/applications/org.quarvo.Quarvo.desktop"; the
    // ".." is left for the file system to resolve.
    const QString desktopEntry = IncluiBarra(programFolder) + QStringLiteral("../share/applications/") +
                                 QLatin1String(applicationId) + QStringLiteral(".desktop");
    if (folderWritable(programFolder) && !QFileInfo::exists(desktopEntry))
        return IncluiBarra(programFolder);
    // GenericConfigLocation carries no application name, so the program's own folder is appended
    // here.
    return IncluiBarra(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) +
           QStringLiteral("quarvo/");
}

}  // namespace quarvo
