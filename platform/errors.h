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

// A file that cannot be opened, read, written, flushed or closed: "I/O error N". The errno value
// behind it, where there is one, is kept for programs that say the system's own text.
class InOutError : public Error {
public:
    explicit InOutError(int code, int systemError = 0)
        : Error(QStringLiteral("I/O error %1").arg(code)), m_code(code), m_systemError(systemError) {}
    int code() const { return m_code; }
    int systemError() const { return m_systemError; }  // 0: none known

private:
    int m_code;
    int m_systemError;
};

}  // namespace orvanel
