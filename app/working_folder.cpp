/*
 * Lets one process at a time hold a folder, through a lock file whose text is the holder's process
 * number, with one implementation for POSIX and one for Windows. The FolderLock constructor tries
 * once, without waiting, and ends as Held, as HeldByAnother with the number read from the file, or
 * as NotPossible with the system's error text. That number is what bringForward() takes to raise
 * the other process, by a signal on POSIX and by a search of the top-level windows on Windows. The
 * lock lasts as long as the open descriptor or handle, which the destructor closes.
 * removeLeftoverTemporaries() relies on the caller holding that lock, since it cannot tell an
 * abandoned temporary from one still being written.
 */
#include "app/working_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <cerrno>

#include "platform/system_path.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanel {

namespace {
// The names whole-file writes give their temporary files (".<name>.<base 36>.tmp", see
// platform/whole_file.cpp) for the files the program keeps in its folder, and the folder probe's.
const QRegularExpression& leftoverName() {
    // Anchored at both ends, so that a user's own files are not matched: ".Tavelin.cfg.1k9z.tmp"
    // is taken, "Tavelin.cfg" and ".notes.1k9z.tmp" are not. A new file saved through a temporary
    // needs its name added here, or its leftovers stay.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\.(Tavelin\\.cfg|Tavelin_Windows\\.cfg|Tavelin_Notifications\\.cfg|Tavelin_Trends\\.txt|"
        "Tavelin_Trends_Set_Back\\.txt|Tavelin_Events\\.txt|Tavelin\\.probe)\\.[0-9a-z]{1,8}\\.tmp$"));
    return pattern;
}

// Trimming drops the line end of either platform: "4312\r\n" gives 4312. Empty text, anything that
// is not wholly a number, and numbers below 1 give 0, which stands for an unknown holder.
qint64 pidIn(const QByteArray& text) {
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}
}  // namespace

#if !defined(Q_OS_WIN)

FolderLock::FolderLock(const QString& folder) {
    const QByteArray path = systemPath(QDir(folder).filePath(kFileName));
    bool writable = true;
    // O_NOFOLLOW refuses a symbolic link under the lock's name, so the truncation below cannot
    // reach a file elsewhere. O_CLOEXEC keeps the descriptor out of programs started from this
    // one, which would otherwise keep the lock alive after this one ends.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        const int error = errno;
        // A folder this user may only read, with the lock left there: it still tells two apart.
        writable = false;
        m_fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            // The first attempt's error is the one told: the second may only say that the file
            // does not exist, where the first says why it could not be created.
            m_problem = systemErrorText(error);
            return;
        }
    }
    struct stat info {};
    // A directory of this name fails the open for writing but passes the read-only one, and is
    // turned away here.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_problem = QStringLiteral("%1 is not a regular file").arg(kFileName);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the holder to
    // end. With other errors the outcome stays at its initial NotPossible.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            m_outcome = Outcome::HeldByAnother;
            char text[32] = {};
            const ssize_t got = ::pread(m_fd, text, sizeof text - 1, 0);
            m_holder = got > 0 ? pidIn(QByteArray(text, static_cast<qsizetype>(got))) : 0;
        } else {
            m_problem = systemErrorText(error);
        }
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_outcome = Outcome::Held;
    if (writable) {
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
        // Emptied first, for a shorter number over a longer one would leave its tail: "412\n" over
        // "98765\n" reads "412\n5\n", which pidIn() turns into 0. This comes after the lock is
        // won, so a losing start never wipes the holder's number.
        if (::ftruncate(m_fd, 0) == 0 &&
            ::pwrite(m_fd, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0) {
            // the lock holds all the same; a second start only cannot name this one
        }
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);  // the lock goes with the descriptor
}

int bringForwardSignal() {
    return SIGUSR2;
}

bool bringForward(qint64 pid) {
    // The test for a positive number matters: kill() takes 0 and negative numbers as whole groups
    // of processes, and 0 is what an unknown holder gives.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGUSR2) == 0;
}

QStringList removeLeftoverTemporaries(const QString& folder) {
    QStringList removed;
    const QByteArray bytes = systemPath(folder);
    DIR* dir = ::opendir(bytes.constData());
    if (!dir) return removed;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!leftoverName().match(name).hasMatch()) continue;
        const QByteArray path = bytes + '/' + entry->d_name;
        struct stat info {};
        // lstat() and unlink() act on a link itself, not on its target. Directories are left
        // alone, and a name is reported only once its removal has succeeded.
        if (::lstat(path.constData(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) &&
            ::unlink(path.constData()) == 0)
            removed << name;
    }
    ::closedir(dir);
    return removed;
}

#else

namespace {
// The pointer is into the string's own buffer, so the string must outlive its use and stay
// unchanged meanwhile.
const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}
}  // namespace

FolderLock::FolderLock(const QString& folder) {
    const QString path = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(kFileName));
    // Opened for writing and shared for reading only: a second program cannot open it so while
    // this one has it open, and the system closes it however this one ends.
    HANDLE handle = ::CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            m_outcome = Outcome::HeldByAnother;
            // The reader must share writing as well, because the holder has the file open for
            // writing; with FILE_SHARE_READ alone this open would fail too.
            const HANDLE reader = ::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (reader != INVALID_HANDLE_VALUE) {
                char text[32] = {};
                DWORD got = 0;
                if (::ReadFile(reader, text, sizeof text - 1, &got, nullptr) && got > 0)
                    m_holder = pidIn(QByteArray(text, static_cast<qsizetype>(got)));
                ::CloseHandle(reader);
            }
        } else {
            m_problem = qt_error_string(static_cast<int>(error));
        }
        return;
    }
    // Stored only on success, so null means "not held" to the destructor; a failed open gives
    // INVALID_HANDLE_VALUE, which is not null.
    m_handle = handle;
    m_outcome = Outcome::Held;
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + "\r\n";
    DWORD put = 0;
    ::SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(handle);
    ::WriteFile(handle, pid.constData(), static_cast<DWORD>(pid.size()), &put, nullptr);
    ::FlushFileBuffers(handle);
}

FolderLock::~FolderLock() {
    if (m_handle) ::CloseHandle(static_cast<HANDLE>(m_handle));
}

int bringForwardSignal() {
    return 0;
}

namespace {
struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK findToolbar(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !::IsWindowVisible(window)) return TRUE;
    wchar_t title[64] = {};
    ::GetWindowTextW(window, title, 64);
    // The toolbar, or in a first run the port window, whichever is up.
    const QString text = QString::fromWCharArray(title);
    // The toolbar replaces a port window found earlier, while the port window counts only if
    // nothing has been found yet, so the order of enumeration does not matter. The titles must
    // match exactly, leading spaces included.
    if (text == QStringLiteral("   Orvanel Tavelin Toolbar") ||
        (!search->found && text == QStringLiteral("COM Port Select")))
        search->found = window;
    // TRUE continues the enumeration, even after a match, as the toolbar may still follow the port
    // window.
    return TRUE;
}
}  // namespace

bool bringForward(qint64 pid) {
    if (pid <= 0) return false;
    ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
    Search search{static_cast<DWORD>(pid), nullptr};
    ::EnumWindows(findToolbar, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    // SetForegroundWindow() does not restore a minimized window, so that is done first.
    if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
    return ::SetForegroundWindow(search.found) != 0;
}

QStringList removeLeftoverTemporaries(const QString& folder) {
    QStringList removed;
    QDir dir(folder);
    // Hidden and system files are asked for because entryList() otherwise omits them. The list is
    // complete before the first removal, so deleting does not disturb the loop.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (leftoverName().match(name).hasMatch() && dir.remove(name)) removed << name;
    return removed;
}

#endif

}  // namespace orvanel
