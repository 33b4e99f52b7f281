#pragma once
// Writing a file whole or not at all: the bytes go to a temporary file in the same folder, which
// replaces the file only once everything is written and flushed. A failure leaves the old file as
// it was and nothing beside it.
#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

namespace orvanel {

// Throws Error "Cannot write <path>: <the system's reason>" when the file cannot be written.
void writeFileWhole(const QString& path, const QByteArray& bytes);
// The same with the bytes written by `write` to the temporary file; write returns false when it
// failed (a reason the device does not know may be given in `reason`).
void writeFileWhole(const QString& path, const std::function<bool(QIODevice& file, QString& reason)>& write);

}  // namespace orvanel
