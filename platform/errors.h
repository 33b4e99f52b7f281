#pragma once
// Failures of the program's own steps. A handler throws one of these and ends there;
// the handler wrapper (handler.h) catches it and the error reporter shows its message.
#include <QString>
#include <stdexcept>

namespace orvanel {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Text that is not an integer: "'%s' is not a valid integer value".
class ConvertError : public Error {
public:
    using Error::Error;
};

// A file that cannot be opened, read, written, flushed or closed, said with the file's path and the
// system's reason: "Cannot write /home/lab/log.txt: No space left on device". The classic number of
// the failure (5 for a refused access, 112 for a full disk) and the errno value behind it, where
// there is one, are kept for programs that tell them apart.
class InOutError : public Error {
public:
    InOutError(const QString& message, int code, int systemError = 0)
        : Error(message), m_code(code), m_systemError(systemError) {}
    int code() const { return m_code; }
    int systemError() const { return m_systemError; }  // 0: none known

private:
    int m_code;
    int m_systemError;
};

}  // namespace orvanel
