/*
 * Reads and writes a text file through a C stream. assign() sets the path, then reset(), rewrite()
 * or append() opens it through open(), which also sets the direction that later calls are checked
 * against. Reading takes blocks from fill() into m_buffer, with m_pos at the next unread byte;
 * writing goes past the C library's buffer, so writeWhole() can cut a failed write back to the
 * former size. System failures pass through fail() and calls in the wrong state through notOpen(),
 * both throwing InOutError, while a path that is no regular file throws a plain Error.
 */
#include "platform/text_file.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/system_path.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#endif

namespace orvanel {

namespace {
constexpr char kCtrlZ = 0x1A;
constexpr qsizetype kBlock = 1 << 16;
}  // namespace

TextFile::~TextFile() {
    // Not close(), which can throw: an exception leaving a destructor would end the program. A
    // failure here goes unreported, so call close() first where it matters.
    if (m_file) std::fclose(m_file);
}

void TextFile::assign(const QString& path) {
    // A file already open stays open until the next open or close, but messages name the new path
    // from here on.
    m_path = path;
}

int TextFile::ioErrorCode(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return 5;
        case EBUSY:
        case ETXTBSY:
            return 32;
        case ENOSPC:
            return 112;
        default:
            // A value without a classic number here is passed on unchanged.
            return errnoValue;
    }
}

void TextFile::fail(Step step, int errnoValue) {
    const QString reason =
        errnoValue ? systemErrorText(errnoValue) : QStringLiteral("the system gave no reason");
    // The three texts go in with one arg() call, so a "%1" or "%2" inside a file name is left as
    // it is.
    throw InOutError(QStringLiteral("Cannot %1 %2: %3")
                         .arg(QLatin1String(step == Step::Read ? "read" : "write"),
                              QDir::toNativeSeparators(m_path), reason),
                     ioErrorCode(errnoValue), errnoValue);
}

// Also thrown when the file is open, but in the other direction.
void TextFile::notOpen(Step step) const {
    throw InOutError(step == Step::Read ? QStringLiteral("Cannot read %1: it is not open for reading")
                                              .arg(QDir::toNativeSeparators(m_path))
                                        : QStringLiteral("Cannot write %1: it is not open for writing")
                                              .arg(QDir::toNativeSeparators(m_path)),
                     step == Step::Read ? 103 : 105);
}

void TextFile::open(const char* mode, bool reading) {
    // Reopening starts by closing the old stream. If that fails it throws, and the new open is not
    // tried.
    close();
    const Step step = reading ? Step::Read : Step::Write;
#if defined(Q_OS_UNIX)
    const QByteArray path = systemPath(m_path);
    const auto notRegular = [this] {
        throw Error(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(m_path)));
    };
    struct stat info {};
    // A failed stat() is passed over: the file may be missing, which writing allows, and otherwise
    // open() gives the reason.
    if (::stat(path.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) fail(step, EISDIR);
        notRegular();
    }
    // Non-blocking, so that whatever took the name meanwhile cannot hold the open; the check
    // on what was opened is the one that counts.
    int flags = O_RDONLY;
    if (mode[0] == 'w') flags = O_WRONLY | O_CREAT | O_TRUNC;
    // With O_APPEND the system puts each write at the end of the file at that moment, even when
    // another program has added to it.
    if (mode[0] == 'a') flags = O_WRONLY | O_CREAT | O_APPEND;
    const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) fail(step, errno ? errno : EIO);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) fail(step, EISDIR);
        notRegular();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor and fclose() closes both. Only when fdopen() fails
    // must it be closed by hand, with errno saved first because close() may change it.
    m_file = ::fdopen(fd, mode);
    if (!m_file) {
        const int error = errno ? errno : EIO;
        ::close(fd);
        fail(step, error);
    }
#elif defined(Q_OS_WIN)
    // By its UTF-16 name: a narrow name is in the ANSI code page, which cannot name every file; a
    // long one in its extended form, which Windows takes beyond 260 characters.
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    // Cleared first, so that a value left by an earlier call is not reported as the reason.
    errno = 0;
    m_file = ::_wfopen(reinterpret_cast<const wchar_t*>(windowsFileName(m_path).utf16()), wideMode.c_str());
    if (!m_file) fail(step, errno ? errno : EIO);
    // NUL, CON, COM1 and the like open as devices: what went there would be lost, or sent out.
    if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(m_file)))) != FILE_TYPE_DISK) {
        std::fclose(m_file);
        m_file = nullptr;
        throw Error(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(m_path)));
    }
#else
    errno = 0;
    m_file = std::fopen(systemPath(m_path).constData(), mode);
    if (!m_file) fail(step, errno ? errno : EIO);
#endif
    // Written straight through: a write that fails leaves nothing behind in a buffer that a
    // later flush would add to the file.
    if (!reading) std::setvbuf(m_file, nullptr, _IONBF, 0);
    // Set only once the open has succeeded. Clearing m_atEnd lets a file that was read to its end
    // be read again after reset().
    m_reading = reading;
    m_buffer.clear();
    m_pos = 0;
    m_atEnd = false;
}

void TextFile::reset() {
    open("rb", true);
}
void TextFile::rewrite() {
    open("wb", false);
}
void TextFile::append() {
    open("ab", false);
}

// Replaces the whole buffer, so call it only when m_pos has reached its end; unread bytes would be
// lost.
bool TextFile::fill() {
    if (m_atEnd) return false;
    m_buffer.resize(kBlock);
    const size_t got = std::fread(m_buffer.data(), 1, kBlock, m_file);
    // A short block can mean the end or an error, and only ferror() tells which.
    if (got < static_cast<size_t>(kBlock) && std::ferror(m_file)) fail(Step::Read, errno ? errno : EIO);
    m_buffer.resize(static_cast<qsizetype>(got));
    m_pos = 0;
    // The end is noted only when no byte comes. From then on nothing more is read, even if the
    // file grows, until it is opened again.
    if (got == 0) m_atEnd = true;
    return got > 0;
}

bool TextFile::eof() {
    if (!m_file || !m_reading) notOpen(Step::Read);
    if (m_pos >= m_buffer.size() && !fill()) return true;
    // The Ctrl-Z is looked at but not taken, so this stays true and readLine() gives empty lines
    // from here.
    return m_buffer[m_pos] == kCtrlZ;
}

QByteArray TextFile::readLine() {
    return readLine(-1);
}

QByteArray TextFile::readLine(qsizetype maxKept) {
    if (!m_file || !m_reading) notOpen(Step::Read);
    QByteArray line;
    for (;;) {
        if (m_pos >= m_buffer.size() && !fill()) return line;
        // Fetched anew on each round, because fill() replaces the buffer's contents.
        const char* start = m_buffer.constData() + m_pos;
        const qsizetype left = m_buffer.size() - m_pos;
        qsizetype i = 0;
        while (i < left && start[i] != '\r' && start[i] != kCtrlZ) ++i;
        // With maxKept 5 and a line split 3 and 5 bytes over two blocks, 3 are kept, then min(5, 5
        // - 3) = 2. m_pos still moves past the bytes that are dropped.
        line.append(start, maxKept < 0 ? i : qMin(i, maxKept - line.size()));
        m_pos += i;
        if (i == left) continue;              // the line goes on in the next block
        if (start[i] == kCtrlZ) return line;  // the text ends here; eof() stays true
        ++m_pos;                              // the CR
        // The CR may be the last byte of its block, so the next one is loaded to see whether an LF
        // follows. At the end of the file nothing comes and the check below skips nothing. Only
        // one LF is taken: "a\r\n\nb" reads as "a" and then "\nb".
        if (m_pos >= m_buffer.size()) fill();
        if (m_pos < m_buffer.size() && m_buffer[m_pos] == '\n') ++m_pos;
        return line;
    }
}

void TextFile::write(const QByteArray& bytes) {
    if (!m_file || m_reading) notOpen(Step::Write);
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_file) !=
        static_cast<size_t>(bytes.size()))
        fail(Step::Write, errno ? errno : EIO);
}

void TextFile::writeLine(const QByteArray& bytes) {
    write(bytes + "\r\n");
}

void TextFile::writeLineWhole(const QByteArray& bytes) {
    writeWhole(bytes + "\r\n");
}

qint64 TextFile::size() const {
    if (!m_file) return -1;
#if defined(Q_OS_UNIX)
    struct stat info {};
    // Asked of the open descriptor, not the path, so a rename does not change which file is
    // measured.
    return ::fstat(::fileno(m_file), &info) == 0 ? static_cast<qint64>(info.st_size) : -1;
#elif defined(Q_OS_WIN)
    return _filelengthi64(_fileno(m_file));
#else
    return -1;
#endif
}

void TextFile::writeWhole(const QByteArray& bytes) {
    if (!m_file || m_reading) notOpen(Step::Write);
    // Taken before the first byte goes out. If the file has 100 bytes and only 40 of 60 arrive, it
    // is cut from 140 back to 100; an unknown size (-1) means no cut.
    const qint64 before = size();
    try {
        write(bytes);
        flush();
    } catch (const InOutError&) {
        if (before >= 0) cutBackTo(before);
        throw;
    }
}

void TextFile::cutBackTo(qint64 size) {
    // The failed write left the stream's error mark set; it is cleared so that the stream can be
    // used again.
    std::clearerr(m_file);
#if defined(Q_OS_UNIX)
    // The position goes back with the size. Otherwise the next write after rewrite() would start
    // beyond the new end and leave a gap of zero bytes. A cut that fails is not reported; the
    // caller gets the write's own error.
    if (::ftruncate(::fileno(m_file), static_cast<off_t>(size)) == 0)
        ::fseeko(m_file, static_cast<off_t>(size), SEEK_SET);
#elif defined(Q_OS_WIN)
    if (_chsize_s(_fileno(m_file), size) == 0) _fseeki64(m_file, size, SEEK_SET);
#endif
}

void TextFile::flush() {
    if (!m_file) notOpen(Step::Write);
    errno = 0;
    if (std::fflush(m_file) != 0) fail(m_reading ? Step::Read : Step::Write, errno ? errno : EIO);
}

void TextFile::close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    // Forgotten before fclose(), which ends the stream even when it fails: a second fclose() from
    // the destructor would be undefined behaviour.
    m_file = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) fail(m_reading ? Step::Read : Step::Write, errno ? errno : EIO);
}

// Holds for the whole process, not for one file. The writes then fail with EFBIG or EPIPE, which
// write() throws as InOutError.
void ignoreWriteSignals() {
#if defined(Q_OS_UNIX)
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace orvanel
