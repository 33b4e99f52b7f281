#pragma once
// Whole-file reads and writes for tests that check files byte for byte.
#include <QByteArray>
#include <QFile>
#include <QDir>
#include <QString>

#if defined(Q_OS_LINUX)
#include <sys/mount.h>
#endif
#if defined(Q_OS_UNIX)
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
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
#endif

#if defined(Q_OS_LINUX)
// A file system of `size` (16 KiB unless given) mounted for as long as the object lives, where
// this user may mount one.
class SmallDisk {
public:
    explicit SmallDisk(const QString& path, const char* size = "size=16k") : m_path(QFile::encodeName(path)) {
        QDir().mkpath(path);
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

    // Fills what is left with the file `path`: afterwards no write of a byte more fits.
    static bool fill(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
        const QByteArray block(512, 'x');
        while (f.write(block) == block.size()) {
        }
        while (f.write("x", 1) == 1) {
        }
        return f.error() == QFileDevice::ResourceError || f.error() == QFileDevice::WriteError;
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
};
#endif

}  // namespace orvanel::test
