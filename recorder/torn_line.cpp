/*
 * Repairs the end of a line-based file whose last write was cut short, and shows such bytes as
 * printable text. mend() finds the end of the last whole line and then cuts the rest, or completes
 * the line when its start is out of reach. It works through the four functions of File, which
 * mendTornLine() fills with descriptor calls on Unix and QFile calls elsewhere. Failures leave as
 * exceptions, and the returned TornTail tells what was removed.
 */
#include "recorder/torn_line.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/errors.h"
#include "platform/system_path.h"
#include "platform/text_file.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanel::recorder {

namespace {
// The zero bytes are searched in pieces of this size, so a long run of them needs little memory.
constexpr qint64 kBlock = 64 * 1024;

#ifdef Q_OS_UNIX
// Throws and does not return. The error code is passed in as a value, so a later close() cannot
// change it.
[[noreturn]] void fail(const QString& path, int errnoValue) {
    throw InOutError(QStringLiteral("Cannot mend the last line of %1: %2")
                         .arg(QDir::toNativeSeparators(path), systemErrorText(errnoValue)),
                     TextFile::ioErrorCode(errnoValue), errnoValue);
}
#endif

// What the mending needs of a file: its size, a read at an offset, a cut and an append.
struct File {
    std::function<qint64()> size;
    std::function<QByteArray(qint64 at, qint64 bytes)> read;
    std::function<void(qint64 size)> cut;
    std::function<void(qint64 at, const QByteArray& bytes)> write;
};

// Example: "ab\ncd" and three zero bytes make size 8. The zeros end at 5, the last line feed is at
// 2, so keep is 3 and torn is "cd"; zeroBytes is 3 and cutBytes is 5.
TornTail mend(const File& file, qsizetype longestLine, const QByteArray& lineEnd) {
    TornTail tail;
    const qint64 size = file.size();
    // The zero bytes at the end, block by block from the end.
    qint64 end = size;
    while (end > 0) {
        const qint64 n = std::min(end, kBlock);
        const QByteArray block = file.read(end - n, n);
        qsizetype i = block.size();
        while (i > 0 && block[i - 1] == '\0') --i;
        // i counts the bytes up to the last one that is not zero. A block of 65536 with i at 100
        // moves end back by 65436, and a block all of zeros moves it by its full length and the
        // search goes on.
        end -= n - i;
        if (i > 0) break;
    }
    qint64 keep = end;
    if (end > 0) {
        // Looks back no further than the longest line, so the cost does not grow with the file.
        const qint64 n = std::min<qint64>(end, longestLine);
        const QByteArray last = file.read(end - n, n);
        if (!last.endsWith('\n')) {
            const qsizetype lf = last.lastIndexOf('\n');
            // With no line feed in the whole file lf is -1 and keep becomes 0: all of it is one
            // torn line.
            if (lf >= 0 || n == end) {
                keep = end - n + lf + 1;
                tail.torn = last.mid(lf + 1);
            } else {
                // No line feed within longestLine bytes and more file before them: where the line
                // began is unknown, so its bytes stay and it gets a line end.
                tail.completed = true;
            }
        }
    }
    tail.zeroBytes = size - end;
    // The cut comes before the write, so that the line end lands right after the kept bytes and no
    // zeros follow it. A file that already ends in a line feed is not changed.
    if (keep < size) file.cut(keep);
    if (tail.completed) file.write(keep, lineEnd);
    tail.cutBytes = size - keep;
    return tail;
}
}  // namespace

TornTail mendTornLine(const QString& path, qsizetype longestLine, const QByteArray& lineEnd) {
#ifdef Q_OS_UNIX
    // Without O_CREAT a missing file is an error here. O_NONBLOCK keeps the open from waiting on a
    // path that is a device or a pipe.
    const int fd = ::open(systemPath(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    struct stat info;  // filled by fstat
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};  // no regular file: the recorder refuses it when it opens it
    }
    // The size is the one fstat gave; mend() asks for it once, before it cuts anything.
    const File file{[&] { return static_cast<qint64>(info.st_size); },
                    [&](qint64 at, qint64 bytes) {
                        QByteArray block(static_cast<qsizetype>(bytes), '\0');
                        qint64 got = 0;
                        while (got < bytes) {
                            const ssize_t n =
                                ::pread(fd, block.data() + got, static_cast<size_t>(bytes - got),
                                        static_cast<off_t>(at + got));
                            if (n < 0 && errno == EINTR) continue;
                            if (n < 0) fail(path, errno);
                            // The file ended before the wanted bytes; the block is shortened below
                            // to what was read.
                            if (n == 0) break;
                            got += n;
                        }
                        block.truncate(static_cast<qsizetype>(got));
                        return block;
                    },
                    [&](qint64 size) {
                        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) fail(path, errno);
                    },
                    [&](qint64 at, const QByteArray& bytes) {
                        // A partial write counts as a failure too, with EIO as the code when errno
                        // is 0.
                        if (::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()),
                                     static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
                            fail(path, errno ? errno : EIO);
                    }};
    // fail() throws from inside the functions above, so the descriptor is closed on both ways out.
    try {
        const TornTail tail = mend(file, longestLine, lineEnd);
        ::close(fd);
        return tail;
    } catch (...) {
        ::close(fd);
        throw;
    }
#else
    QFile qfile(path);
    const auto failed = [&] {
        throw Error(QStringLiteral("Cannot mend the last line of %1: %2")
                        .arg(QDir::toNativeSeparators(path), qfile.errorString()));
    };
    if (!qfile.open(QIODevice::ReadWrite)) failed();
    // These functions throw through failed(), and qfile closes itself when it goes out of scope.
    const File file{[&] { return qfile.size(); },
                    [&](qint64 at, qint64 bytes) {
                        if (!qfile.seek(at)) failed();
                        return qfile.read(bytes);
                    },
                    [&](qint64 size) {
                        if (!qfile.resize(size)) failed();
                    },
                    [&](qint64 at, const QByteArray& bytes) {
                        if (!qfile.seek(at) || qfile.write(bytes) != bytes.size()) failed();
                    }};
    return mend(file, longestLine, lineEnd);
#endif
}

// Printable ASCII stays as it is and other bytes become \x and two hex digits: a line feed gives
// \x0a. The backslash is escaped as well, as \x5c, so an escape cannot be confused with text that
// was in the file.
QString tornText(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xC3 would be negative and give wrong digits.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\')
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

}  // namespace orvanel::recorder
