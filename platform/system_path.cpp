/*
 * Turns paths held as Qt text into what the system takes. On Unix, systemPath() gathers the known
 * folders anew on each call, finds the longest one whose text starts the path and puts its bytes
 * in place of that text; the checks, folder calls and link lookups below go through it.
 * rememberArgumentBytes() and enterFolder() feed two lists that g_enteredLock guards. Elsewhere
 * Qt's own calls do the work. windowsFileName() stands apart: it reworks the name itself and is
 * compiled on every system.
 */
#include "platform/system_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>
#endif

namespace orvanel {

namespace {
// The names Windows keeps for devices in every folder, with or without an extension.
bool isDeviceName(QString name) {
    // The cut is at the first dot and the trim comes after it, so "nul.tar.gz" and "NUL .txt" both
    // come out as "NUL".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    name = name.trimmed().toUpper();
    static const QStringList devices{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                     QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                     QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(name)) return true;
    // COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
    return name.size() == 4 &&
           (name.startsWith(QLatin1String("COM")) || name.startsWith(QLatin1String("LPT"))) &&
           name[3] >= QLatin1Char('1') && name[3] <= QLatin1Char('9');
}
}  // namespace

QString windowsFileName(const QString& path) {
    constexpr qsizetype kPlainFolderLimit = 248;  // MAX_PATH less the 12 of an 8.3 file name
    // Worked on with slashes, handed over with Windows' separators, on any system.
    const auto slashes = [](QString p) { return p.replace(QLatin1Char('\\'), QLatin1Char('/')); };
    const auto backslashes = [](QString p) { return p.replace(QLatin1Char('/'), QLatin1Char('\\')); };
    const QString slashed = slashes(path);
    if (slashed.startsWith(QLatin1String("//?/")) || slashed.startsWith(QLatin1String("//./")))
        return backslashes(slashed);
    // "C:/x" passes; "C:x", which has no slash after the colon, does not and goes on to
    // absoluteFilePath().
    const auto isDrivePath = [](const QString& p) {
        return p.size() >= 3 && p[0].isLetter() && p[1] == QLatin1Char(':') && p[2] == QLatin1Char('/');
    };
    QString absolute = slashed;
    if (!isDrivePath(absolute) && !absolute.startsWith(QLatin1String("//")))
        absolute = slashes(QDir::current().absoluteFilePath(slashed));
    // The length is measured on the absolute name, but the name handed back is the one given: a
    // short relative path stays relative.
    if (absolute.size() < kPlainFolderLimit || isDeviceName(absolute.section(QLatin1Char('/'), -1)))
        return backslashes(slashed);
    // The extended form is taken as it stands: "." and ".." and doubled separators go first.
    if (isDrivePath(absolute)) return QStringLiteral("\\\\?\\") + backslashes(QDir::cleanPath(absolute));
    // The two leading slashes become one while cleanPath() works, and that one is dropped after:
    // "//server/share/a/../b" is cleaned as "/server/share/b" and ends as
    // "\\?\UNC\server\share\b".
    if (absolute.startsWith(QLatin1String("//")) && !absolute.startsWith(QLatin1String("///")))
        return QStringLiteral("\\\\?\\UNC\\") +
               backslashes(QDir::cleanPath(QLatin1Char('/') + absolute.mid(2)).mid(1));
    return backslashes(slashed);
}

#if defined(Q_OS_UNIX)
namespace {

QByteArray currentFolderBytes() {
    std::vector<char> buffer(4096);
    // ERANGE means the buffer is too small, so it doubles from 4096 bytes up to 2 MiB at the most.
    // Another failure, such as a current folder that was deleted, gives an empty result, which
    // addFolder() drops.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

// Taken before main() runs, so that it is the folder the program was started in whatever the
// program enters later.
const QByteArray g_startFolder = currentFolderBytes();

// The folders the program entered, latest first: the working folder of a start from the desktop
// entry, the folders of the files the user chose. Paths are looked up from worker threads too.
std::mutex g_enteredLock;
// Call with g_enteredLock held, and hold it for as long as the reference is used.
std::vector<QByteArray>& enteredFolders() {
    static std::vector<QByteArray> folders;
    return folders;
}
constexpr std::size_t kEnteredKept = 16;

// The folder's bytes, and the texts Qt shows for it, when those do not name it.
struct KnownFolder {
    QByteArray bytes;
    QString text;
};

// Adds nothing for an unset variable or a relative path, as neither starts with a slash. One
// folder can give two entries, since a path may start with its text as decoded or as cleanPath()
// leaves it.
void addFolder(std::vector<KnownFolder>& folders, QByteArray bytes) {
    while (bytes.size() > 1 && bytes.endsWith('/')) bytes.chop(1);
    if (!bytes.startsWith('/')) return;
    const QString text = QFile::decodeName(bytes);
    // A name with the single byte E9 decodes to a replacement character, which encodes to EF BF
    // BD: the bytes differ, so the folder is kept.
    if (QFile::encodeName(text) == bytes) return;  // Qt's text names it: nothing to put back
    folders.push_back({bytes, text});
    const QString clean = QDir::cleanPath(text);
    if (clean != text) folders.push_back({bytes, clean});
}

// The program's arguments that Qt's text does not name, as given and absolute.
std::vector<KnownFolder>& argumentPaths() {
    static std::vector<KnownFolder> paths;
    return paths;
}

std::vector<KnownFolder> knownFolders() {
    std::vector<KnownFolder> folders;
    {
        // This lock ends with its block: the mutex is not recursive, and it is taken again below
        // for the entered folders.
        const std::lock_guard<std::mutex> lock(g_enteredLock);
        folders = argumentPaths();
    }
    addFolder(folders, currentFolderBytes());
    addFolder(folders, g_startFolder);
    const std::lock_guard<std::mutex> lock(g_enteredLock);
    for (const QByteArray& entered : enteredFolders()) addFolder(folders, entered);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        addFolder(folders, qgetenv(name));
    return folders;
}

}  // namespace

QByteArray systemPath(const QString& path) {
    const KnownFolder* best = nullptr;
    const std::vector<KnownFolder> folders = knownFolders();
    for (const KnownFolder& folder : folders) {
        // The text must end where the path does or at a slash, so that "/home/labs" is not taken
        // to be under "/home/lab".
        const bool under = path.size() == folder.text.size() ||
                           (path.size() > folder.text.size() && path[folder.text.size()] == QLatin1Char('/'));
        // The longest text wins, as it puts back the most bytes. Between equal texts the first
        // stays, which makes knownFolders()'s order the precedence: arguments, current folder,
        // start folder, entered folders, environment.
        if (under && path.startsWith(folder.text) && (!best || folder.text.size() > best->text.size()))
            best = &folder;
    }
    if (!best) return QFile::encodeName(path);
    return best->bytes + QFile::encodeName(path.mid(best->text.size()));
}

void rememberArgumentBytes(int argc, char** argv) {
    std::vector<KnownFolder> paths;
    const QByteArray current = currentFolderBytes();
    for (int i = 1; i < argc; ++i) {
        QByteArray bytes(argv[i]);
        // "--option=value": the value is the path.
        if (bytes.startsWith("--") && bytes.contains('=')) bytes = bytes.mid(bytes.indexOf('=') + 1);
        const QString text = QFile::decodeName(bytes);
        // An argument that survives the round trip needs no entry, and "--option=" leaves an empty
        // value with nothing to keep.
        if (bytes.isEmpty() || QFile::encodeName(text) == bytes) continue;
        paths.push_back({bytes, text});
        // A relative argument is kept in three forms: as given, absolute and cleaned, and absolute
        // as joined. The text is cleaned but the bytes are not, so the system itself resolves any
        // ".." in them.
        if (!bytes.startsWith('/') && !current.isEmpty()) {
            const QByteArray absolute = current + '/' + bytes;
            paths.push_back(
                {absolute, QDir::cleanPath(QFile::decodeName(current) + QLatin1Char('/') + text)});
            paths.push_back({absolute, QFile::decodeName(current) + QLatin1Char('/') + text});
        } else {
            paths.push_back({bytes, QDir::cleanPath(text)});
        }
    }
    const std::lock_guard<std::mutex> lock(g_enteredLock);
    argumentPaths() = std::move(paths);
}

bool pathExists(const QString& path) {
    // stat() follows links, so a link whose target is gone counts as nothing there.
    struct stat info {};
    return ::stat(systemPath(path).constData(), &info) == 0;
}

bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::stat(systemPath(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool enterFolder(const QString& path) {
    if (::chdir(systemPath(path).constData()) != 0) return false;
    // Taken only after systemPath() has returned, because that call locks the same mutex.
    const std::lock_guard<std::mutex> lock(g_enteredLock);
    std::vector<QByteArray>& entered = enteredFolders();
    // The folder is read back from the system, so the list holds its absolute name however the
    // path was written. Entering it again moves it to the front instead of adding a duplicate, and
    // a 17th folder pushes out the oldest.
    const QByteArray now = currentFolderBytes();
    entered.erase(std::remove(entered.begin(), entered.end(), now), entered.end());
    entered.insert(entered.begin(), now);
    if (entered.size() > kEnteredKept) entered.pop_back();
    return true;
}

bool makeFolders(const QString& path) {
    const QByteArray bytes = systemPath(path);
    // The search starts at 1 to pass over a leading slash: "/a/b/c" is handled as "/a", "/a/b" and
    // then, when no slash is left, the whole path.
    for (qsizetype slash = bytes.indexOf('/', 1);; slash = bytes.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? bytes : bytes.left(slash);
        struct stat info {};
        if (::stat(part.constData(), &info) != 0) {
            // EEXIST is no failure: another program may have made the folder between the stat()
            // and here.
            if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) return false;
        } else if (!S_ISDIR(info.st_mode)) {
            // stat() succeeded and set no error, so the reason is set by hand for the caller to
            // report.
            errno = ENOTDIR;
            return false;
        }
        if (slash < 0) return true;
    }
}

QString openableName(const QString& path) {
    const QByteArray bytes = systemPath(path);
    if (bytes == QFile::encodeName(path)) return path;
    // Given a null buffer, realpath() allocates the result with malloc(), so it is copied and then
    // freed here. It fails when the path leads nowhere, and the path then goes back unchanged.
    char* resolved = ::realpath(bytes.constData(), nullptr);
    if (!resolved) return path;
    const QByteArray target(resolved);
    std::free(resolved);
    const QString text = QFile::decodeName(target);
    return QFile::encodeName(text) == target ? text : path;
}

QString linkTarget(const QString& path) {
    std::vector<char> buffer(4096);
    const ssize_t size = ::readlink(systemPath(path).constData(), buffer.data(), buffer.size());
    // readlink() adds no closing zero and cuts a long target without saying so. A result that
    // fills the buffer may be cut, so it is refused.
    if (size < 0 || static_cast<std::size_t>(size) >= buffer.size()) return {};
    const QString target = QFile::decodeName(QByteArray(buffer.data(), size));
    if (target.startsWith(QLatin1Char('/'))) return QDir::cleanPath(target);
    // A link "/run/log/now" that holds "../old" gives "/run/old".
    return QDir::cleanPath(QFileInfo(path).absolutePath() + QLatin1Char('/') + target);
}

#else

void rememberArgumentBytes(int, char**) {}

QByteArray systemPath(const QString& path) {
    return QFile::encodeName(path);
}

bool pathExists(const QString& path) {
    return QFileInfo::exists(path);
}

bool isRegularFile(const QString& path) {
    return QFileInfo(path).isFile();
}

bool enterFolder(const QString& path) {
    if (QDir::setCurrent(path)) return true;
    // Qt reports only success or failure here, so a general errno value is set to keep the promise
    // that it tells a reason.
    errno = ENOENT;
    return false;
}

bool makeFolders(const QString& path) {
    if (QDir().mkpath(path)) return true;
    errno = EACCES;
    return false;
}

QString openableName(const QString& path) {
    return path;
}

QString linkTarget(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : QString();
}

#endif

QString systemErrorText(int errnoValue) {
    // strerror() gives bytes in the locale's encoding, which need not be UTF-8.
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

}  // namespace orvanel
