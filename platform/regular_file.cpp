#include "platform/regular_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/errors.h"
#include "platform/system_path.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanel {

namespace {
[[noreturn]] void notRegular(const QString& path) {
    throw Error(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
}
[[noreturn]] void cannotRead(const QString& path, const QString& reason) {
    throw Error(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), reason));
}
}  // namespace

void openRegularForReading(QFile& file, const QString& path) {
#if defined(Q_OS_UNIX)
    // Non-blocking, so that a pipe put at the name cannot hold the open; what was opened is checked.
    const int fd = ::open(systemPath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) cannotRead(path, systemErrorText(errno ? errno : EIO));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        notRegular(path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotRead(path, file.errorString());
    }
#else
    if (!QFileInfo(path).isFile()) {
        if (!QFileInfo::exists(path)) cannotRead(path, systemErrorText(ENOENT));
        notRegular(path);
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) cannotRead(path, file.errorString());
#endif
}

std::optional<FileLook> lookAt(const QString& path) {
#if defined(Q_OS_UNIX)
    struct stat info {};
    if (::stat(systemPath(path).constData(), &info) != 0) return std::nullopt;
    return FileLook{{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)},
                    static_cast<qint64>(info.st_size)};
#else
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return FileLook{{0, static_cast<unsigned long long>(info.birthTime().toMSecsSinceEpoch())}, info.size()};
#endif
}

FileIdentity identityOf(const QFile& file) {
#if defined(Q_OS_UNIX)
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0) return {};
    return {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
#else
    const auto look = lookAt(file.fileName());
    return look ? look->identity : FileIdentity{};
#endif
}

}  // namespace orvanel
