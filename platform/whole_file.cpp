#include "platform/whole_file.h"

#include <QSaveFile>

#include "platform/errors.h"

namespace orvanel {

void writeFileWhole(const QString& path, const std::function<bool(QIODevice& file, QString& reason)>& write) {
    QSaveFile file(path);
    const auto fail = [&path](const QString& reason) {
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    };
    if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
    QString reason;
    // Flushed here, not by commit(): Qt 6.4's commit() renames the temporary file over the old one
    // even when its own flush fails (a full disk), which would leave a torn file.
    if (!write(file, reason) || !file.flush()) {
        const QString why = reason.isEmpty() ? file.errorString() : reason;
        file.cancelWriting();
        fail(why);
    }
    if (!file.commit()) fail(file.errorString());
}

void writeFileWhole(const QString& path, const QByteArray& bytes) {
    writeFileWhole(path, [&bytes](QIODevice& file, QString&) { return file.write(bytes) == bytes.size(); });
}

}  // namespace orvanel
