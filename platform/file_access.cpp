/*
 * Finds out whether a file or folder can be written by trying it and handing back the system's
 * error text, or nothing on success. A file that exists is opened for appending and closed with no
 * byte written; a missing one is judged by its folder, where a short-lived probe file is created.
 * The Unix and Windows branches offer the same two functions, and no state is kept between calls.
 */
#include "platform/file_access.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

#include "platform/system_path.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace orvanel {

namespace {
QString probeName() {
    // The mask keeps 40 random bits, which take at most 8 digits in base 36, so the name stays
    // short.
    return QStringLiteral(".Tavelin.probe.%1.tmp")
        .arg(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFULL, 0, 36);
}
}  // namespace

#if defined(Q_OS_UNIX)

std::optional<QString> folderWriteProblem(const QString& folder) {
    const QByteArray bytes = systemPath(folder);
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    // An unnamed file vanishes when its descriptor is closed, so this path needs no unlink.
    const int unnamed = ::open(bytes.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        return std::nullopt;
    }
    // A file system without unnamed files says so; any other answer is the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return systemErrorText(errno);
#endif
    const QByteArray probe = bytes + '/' + QFile::encodeName(probeName());
    // O_EXCL makes a name already taken fail with EEXIST, so the unlink below removes only a file
    // made here.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return systemErrorText(errno);
    ::close(fd);
    ::unlink(probe.constData());
    return std::nullopt;
}

std::optional<QString> fileWriteProblem(const QString& path) {
    const QByteArray bytes = systemPath(path);
    struct stat info {};
    if (::stat(bytes.constData(), &info) != 0) {
        // Only ENOENT passes the question on to the folder; a refused search of a parent folder
        // (EACCES), for example, is itself the answer.
        if (errno != ENOENT) return systemErrorText(errno);
        return folderWriteProblem(QFileInfo(path).absolutePath());
    }
    if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    // Opened for appending, which changes nothing; non-blocking, as a file is what was looked at.
    const int fd = ::open(bytes.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemErrorText(errno);
    ::close(fd);
    return std::nullopt;
}

#elif defined(Q_OS_WIN)

namespace {
// The pointer belongs to text, which must outlive its use and stay unchanged meanwhile.
const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}
}  // namespace

std::optional<QString> folderWriteProblem(const QString& folder) {
    const QString probe = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(probeName()));
    // Gone as soon as it is closed: nothing is left however the program ends.
    const HANDLE handle =
        ::CreateFileW(wide(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return qt_error_string(static_cast<int>(::GetLastError()));
    ::CloseHandle(handle);
    return std::nullopt;
}

std::optional<QString> fileWriteProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return folderWriteProblem(info.absolutePath());
    if (!info.isFile()) return QStringLiteral("it is not a regular file");
    const QString native = QDir::toNativeSeparators(info.absoluteFilePath());
    // Sharing all three kinds of access lets the open succeed beside a program already writing the
    // file, if that one shares writing too.
    const HANDLE handle =
        ::CreateFileW(wide(native), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return qt_error_string(static_cast<int>(::GetLastError()));
    ::CloseHandle(handle);
    return std::nullopt;
}

#endif

}  // namespace orvanel
