#include "platform/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>

#include "platform/system_path.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#else
#include <QSaveFile>
#endif

namespace orvanel {

FileWriteError::FileWriteError(const QString& path, const QString& reason, int errnoValue)
    : Error(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason)),
      m_errno(errnoValue) {}

FileWriteError::FileWriteError(const QString& path, int errnoValue)
    : FileWriteError(path, systemErrorText(errnoValue), errnoValue) {}

namespace {
[[noreturn]] void notRegular(const QString& path) {
    throw Error(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
}

// The error every sync fails with, set by a test; 0 in the program.
std::atomic<int> g_syncError{0};
}  // namespace

int testing::failSyncs(int errnoValue) {
    return g_syncError.exchange(errnoValue);
}

#if defined(Q_OS_UNIX)
namespace {

// Where a chain of symbolic links ends (the path itself when it is no link). A link that leads
// nowhere yet ends at the name it gives.
QByteArray followLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        QByteArray target(static_cast<qsizetype>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t size = ::readlink(path.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (size <= 0 || size >= target.size()) return path;
        target.truncate(size);
        if (target.startsWith('/')) {
            path = target;
        } else {
            const qsizetype slash = path.lastIndexOf('/');
            path = (slash < 0 ? QByteArray() : path.left(slash + 1)) + target;
        }
    }
    return path;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += put;
    }
    return true;
}

// The bytes on the disk, where the file system can tell; one that cannot sync has nothing to do.
bool sync(int fd) {
    if (const int error = g_syncError.load()) {
        errno = error;
        return false;
    }
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// A new name beside the target that nothing has, and the file made under it: created empty with
// the permissions a new file gets, or, given an unnamed file, linked to it. False (errno set)
// when there is none.
bool nameTemporary(const QByteArray& target, QByteArray& name, int& fd) {
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1), base = target.mid(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + '.' + base + '.' +
               QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFULL, 36) + ".tmp";
        if (fd >= 0) {
            const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(fd);
            if (::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                return true;
        } else {
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// A file in the target's folder that has no name until it is complete, so that a kill while it is
// written leaves nothing behind; -1 where the file system cannot make one.
int createUnnamed(const QByteArray& target) {
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    return ::open(folderOf(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)target;
    return -1;
#endif
}

// The new file gets the permissions of the one it replaces (its owner too, where this user may
// give it one), and the bytes, on the disk.
bool fill(int fd, const struct stat* old, const QByteArray& bytes) {
    if (old) {
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            // another user's file: it becomes this user's, as any new file would
        }
        ::fchmod(fd, old->st_mode & 07777);
    }
    return writeAll(fd, bytes) && sync(fd);
}

// Into the file itself, for a folder whose entries cannot change: the new bytes over the old, then
// the rest cut away.
void writeInPlace(const QString& path, const QByteArray& target, const QByteArray& bytes) {
    const int fd = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw FileWriteError(path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        notRegular(path);
    }
    const bool written = writeAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && sync(fd);
    const int error = errno;
    if (::close(fd) != 0 && written) throw FileWriteError(path, errno);
    if (!written) throw FileWriteError(path, error);
}

}  // namespace

void writeFileWhole(const QString& path, const QByteArray& bytes) {
    const QByteArray target = followLinks(systemPath(path));
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) throw FileWriteError(path, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) notRegular(path);

    const struct stat* replaced = exists ? &old : nullptr;
    QByteArray temporary;
    const auto fail = [&](int fd, int error) {
        if (fd >= 0) ::close(fd);
        if (!temporary.isEmpty()) ::unlink(temporary.constData());
        throw FileWriteError(path, error);
    };
    // Unnamed while it is written where the system can; then a name beside the target, which the
    // rename takes over. Without /proc (a bare chroot) the unnamed file cannot be named: a named
    // one is written instead.
    int fd = createUnnamed(target);
    if (fd >= 0) {
        if (!fill(fd, replaced, bytes)) fail(fd, errno);
        if (!nameTemporary(target, temporary, fd)) {
            temporary.clear();
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        if (!nameTemporary(target, temporary, fd)) {
            const int error = errno;
            temporary.clear();
            if ((error == EACCES || error == EPERM) && exists && ::access(target.constData(), W_OK) == 0)
                return writeInPlace(path, target, bytes);
            fail(-1, error);
        }
        if (!fill(fd, replaced, bytes)) fail(fd, errno);
    }
    if (::close(fd) != 0) fail(-1, errno);
    if (::rename(temporary.constData(), target.constData()) != 0) fail(-1, errno);
    // The new name on the disk too, so that a power cut after the save does not bring back the old.
    const int folder = ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

#else

void writeFileWhole(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.isDir()) throw FileWriteError(path, EISDIR);
    if (info.exists() && !info.isFile()) notRegular(path);
    // Unbuffered, so that a write that fails is known to the file before its commit.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) throw FileWriteError(path, file.errorString(), 0);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileWriteError(path, reason, 0);
    }
    // The commit syncs the bytes to the disk before it renames.
    if (const int error = g_syncError.load()) {
        file.cancelWriting();
        throw FileWriteError(path, error);
    }
    if (!file.commit()) throw FileWriteError(path, file.errorString(), 0);
}

#endif

}  // namespace orvanel
