#include "platform/regular_file.h"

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
#elif defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace orvanel {

namespace {
[[noreturn]] void notRegular(const QString& path) {
    throw Error(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
}
[[noreturn]] void cannotRead(const QString& path, const QString& reason) {
    throw Error(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

#if defined(Q_OS_WIN)
HANDLE openShared(const QString& path, DWORD access, DWORD flags) {
    const QString native = windowsFileName(QFileInfo(path).absoluteFilePath());
    return ::CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    // The index comes in two 32-bit halves: high 1 and low 2 give 4294967298.
    return {info.dwVolumeSerialNumber, (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
#endif
}  // namespace

FileIdentity openRegularForReading(QFile& file, const QString& path) {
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
    // Once this succeeds the QFile closes the descriptor; until then each failing path has to
    // close it itself.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotRead(path, file.errorString());
    }
    return {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
#else
    // This look by name only serves to word the error, missing or not regular. The name can change
    // hands before the open, so the handle is checked again below.
    if (!QFileInfo(path).isFile()) {
        if (!QFileInfo::exists(path)) cannotRead(path, systemErrorText(ENOENT));
        notRegular(path);
    }
    // Shared for deleting too, unlike QFile's own open, so that the writer may rename the file
    // away (its rotation) or remove it while it is read.
    const HANDLE handle = openShared(path, GENERIC_READ, 0);
    if (handle == INVALID_HANDLE_VALUE) cannotRead(path, qt_error_string(static_cast<int>(::GetLastError())));
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(handle);
        notRegular(path);
    }
    // From here the descriptor owns the handle, so a later failure calls _close and no longer
    // CloseHandle.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        cannotRead(path, systemErrorText(errno ? errno : EIO));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        cannotRead(path, file.errorString());
    }
    return identityFrom(info);
#endif
}

std::optional<FileLook> lookAt(const QString& path) {
#if defined(Q_OS_UNIX)
    struct stat info {};
    // No type is checked here: a folder or a pipe gets a look as well, and as nothing is opened, a
    // pipe cannot hold the call.
    if (::stat(systemPath(path).constData(), &info) != 0) return std::nullopt;
    return FileLook{{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)},
                    static_cast<qint64>(info.st_size)};
#else
    // Opened for its attributes only, which no other program's sharing stands against.
    const HANDLE handle = openShared(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    // The backup flag lets a folder be opened too, so it gets a look here as it does from stat.
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileLook{identityFrom(info),
                    static_cast<qint64>((static_cast<quint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow)};
#endif
}

}  // namespace orvanel
