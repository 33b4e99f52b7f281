#pragma once
// Whole-file reads and writes for tests that check files byte for byte.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvanel::test {

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace orvanel::test
