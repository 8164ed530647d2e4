#pragma once
// Every failure in the program is an exception of this kind (or derived from
// it); its message is what the operator is shown.

#include <QString>
#include <stdexcept>

namespace quarvo {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// What a message quotes of a text the operator typed: the text itself when
// short, else its beginning, "…" and its length, so that a box stays readable
// whatever was pasted into the field.
QString typedTextForMessage(const QString& text);

// A failed read or write of a text file, worded as the run-time words it:
// "File not found", "Invalid filename", "Too many open files",
// "File access denied", "I/O error %d".
class IoError : public Error {
public:
    using Error::Error;
    // A failure to open a file, by its errno.
    static IoError fromErrno(int err);
    // A failure while reading or writing an open file: always "I/O error %d".
    static IoError transferFailure(int err);
    // The empty file name, which no system call is asked about.
    static IoError invalidFilename();
};

}  // namespace quarvo
