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

// The settings file's nine lines, each a number and CR LF.
inline QByteArray settingsText(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values) bytes += QByteArray::number(v) + "\r\n";
    return bytes;
}

// The windows' places as the program's design has them (toolbar, monitor, control, statistics:
// top, left each, the toolbar left first), with a port number after them.
inline QByteArray designSettings(int port) {
    return settingsText({2, 1, 2, 80, 466, 80, 2, 353, port});
}

}  // namespace orvanel::test
