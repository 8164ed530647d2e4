/*
 * Turns failures into the texts the operator reads: errno codes from opening a file are grouped
 * under a few fixed messages, and a code outside those groups falls back to the numbered transfer
 * message.
 */
#include "common/error.h"

#include <cerrno>

namespace quarvo {

QString typedTextForMessage(const QString& text) {
    constexpr qsizetype shown = 100;
    if (text.size() <= shown) return text;
    // arg() applies to the literal alone, so a "%1" inside the typed text stays as it was typed.
    return text.left(shown) + QStringLiteral("… (%1 caracteres)").arg(text.size());
}

IoError IoError::fromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return IoError(QStringLiteral("File not found"));
    case EACCES:
    case EPERM:
    case EISDIR:
        return IoError(QStringLiteral("File access denied"));
    case EMFILE:
    case ENFILE:
        return IoError(QStringLiteral("Too many open files"));
    case ENAMETOOLONG:
    case EINVAL:
        return IoError(QStringLiteral("Invalid filename"));
    default:
        return transferFailure(err);
    }
}

IoError IoError::transferFailure(int err)
{
    return IoError(QStringLiteral("I/O error %1").arg(err));
}

IoError IoError::invalidFilename()
{
    return IoError(QStringLiteral("Invalid filename"));
}

}  // namespace quarvo
