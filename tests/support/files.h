#pragma once
// Whole-file reads and writes for tests that check files byte for byte.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>

namespace orvanel::test {

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The system's own text for a file that is not there, as the program passes it on to the user.
inline QString missingFileText() {
#ifdef Q_OS_WIN
    return qt_error_string(2);  // ERROR_FILE_NOT_FOUND (windows.h would bring its macros)
#else
    return QString::fromLocal8Bit(std::strerror(ENOENT));
#endif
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
