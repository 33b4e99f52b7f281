#pragma once
// A file system of a few KiB, to see what a program does when its disk fills up.
#include <QtGlobal>
#ifndef Q_OS_WIN
#include <sys/mount.h>
#endif

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace orvanel::test {

#ifdef Q_OS_WIN
class SmallDisk {  // Windows mounts no file system of a given size for a test
public:
    explicit SmallDisk(const QString&, const char* = "16k") {}
    bool mounted() const { return false; }
    static bool fill(const QString&) { return false; }
};
#else
// A tmpfs of `size` (mount's notation, "16k") mounted for as long as the object lives, where this
// user may mount one.
class SmallDisk {
public:
    explicit SmallDisk(const QString& path, const char* size = "16k") : m_path(QFile::encodeName(path)) {
        QDir().mkpath(path);
        m_mounted =
            ::mount("tmpfs", m_path.constData(), "tmpfs", 0, (QByteArray("size=") + size).constData()) == 0;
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
