#pragma once
// Whole-file reads and writes for tests that check files byte for byte.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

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

// The same for a file whose folder is not there.
inline QString missingFolderText() {
#ifdef Q_OS_WIN
    return qt_error_string(3);  // ERROR_PATH_NOT_FOUND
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

// A folder in which no new file can be made, or a file that cannot be written, while this lives:
// its mode takes the right away and, where the file system lets root set it, so does the
// immutable flag (root ignores the mode).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(path) {
#if defined(Q_OS_LINUX)
        const QByteArray bytes = QFile::encodeName(path);
        const int fd = ::open(bytes.constData(), O_RDONLY);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close(fd);
        }
#endif
        m_folder = QFileInfo(path).isDir();
        QFile::setPermissions(path, m_folder ? QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                   QFileDevice::ReadUser | QFileDevice::ExeUser
                                             : QFileDevice::ReadOwner | QFileDevice::ReadUser);
    }
    ~ReadOnlyFolder() {
#if defined(Q_OS_LINUX)
        if (m_immutable) {
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
#endif
        QFile::setPermissions(
            m_path, m_folder ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                             : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // Whether writing the file truly fails for this process.
    bool refusesWrites() const {
        QFile file(m_path);
        return !file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    // Whether making a file in the folder truly fails for this process.
    bool refusesNewFiles() const {
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
        probe.remove();
        return false;
    }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_folder = true;
};

// A working folder and its settings file that this user cannot write (a zip unpacked under Program
// Files), for as long as this lives. refused() is false where the file system lets this user write
// anyway (root without the immutable flag): the test has nothing to try then.
class ReadOnlyWorkingFolder {
public:
    explicit ReadOnlyWorkingFolder(const QString& folder)
        : m_settings(QDir(folder).filePath(QStringLiteral("Tavelin.cfg"))), m_folder(folder) {}
    bool refused() const { return m_folder.refusesNewFiles() && m_settings.refusesWrites(); }

private:
    ReadOnlyFolder m_settings;
    ReadOnlyFolder m_folder;
};

// The two locales a name not in UTF-8 is tried in: the C locale and a UTF-8 one.
inline void addLocaleRows() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << QStringLiteral("C");
    QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8");
}

#if defined(Q_OS_UNIX)
// A file read by its name's bytes, which need not be UTF-8 (Qt's text for it would not name it).
inline QByteArray readBytesNamed(const QByteArray& path) {
    QByteArray all;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0) return all;
    char block[4096];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) all.append(block, got);
    ::close(fd);
    return all;
}
#endif

#if defined(Q_OS_UNIX)
// A folder in `parent` whose name is not UTF-8 ("Messwerte-" and a Latin-1 "ä", then a stray
// byte), so that Qt's text for it does not name it; removed with all it holds when the object goes.
class FolderNotNamedInUtf8 {
public:
    explicit FolderNotNamedInUtf8(const QString& parent)
        : m_bytes(QFile::encodeName(parent) + "/Messwerte-\xe4\xff") {
        m_made = ::mkdir(m_bytes.constData(), 0700) == 0;
    }
    ~FolderNotNamedInUtf8() {
        if (m_made)
            ::nftw(m_bytes.constData(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
                   FTW_DEPTH | FTW_PHYS);
    }
    FolderNotNamedInUtf8(const FolderNotNamedInUtf8&) = delete;
    FolderNotNamedInUtf8& operator=(const FolderNotNamedInUtf8&) = delete;
    bool made() const { return m_made; }
    const QByteArray& bytes() const { return m_bytes; }
    // A file or folder in it, as the system names it.
    QByteArray bytes(const char* name) const { return m_bytes + '/' + name; }
    // What Qt shows for it: its name with replacement characters.
    QString text() const { return QFile::decodeName(m_bytes); }

private:
    QByteArray m_bytes;
    bool m_made = false;
};
#elif defined(Q_OS_WIN)
// Windows names files in UTF-16, so every name is text there. The counterpart of a name that is not
// UTF-8 is a folder in `parent` named with letters outside the ANSI code page, which the C
// library's narrow calls cannot reach. Its path, or nothing when it could not be made.
inline QString makeFolderOutsideAnsiCodePage(const QString& parent) {
    const QString folder = parent + QStringLiteral("/Messwerte-\u03a9-\u6e2c\u5b9a");
    return QDir().mkdir(folder) ? folder : QString();
}
#endif

}  // namespace orvanel::test
