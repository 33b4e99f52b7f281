#include "logging/dac_trend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>

#include "platform/errors.h"
#include "platform/int_conversion.h"
#include "platform/text_file.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanel {

namespace {
// Small enough to stay in the processor's cache from the read to the pass (and the write).
constexpr std::size_t kBlockSize = std::size_t{1} << 18;

QString reasonText(int errnoValue) {
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

[[noreturn]] void copyFailed(const QString& source, const QString& name, const QString& reason) {
    throw Error(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, name, reason));
}

// Decades of logging at one line in 16 seconds stay far below this; a larger file is no log.
constexpr qint64 kLargestLog = qint64{4} << 30;

// Refuses, before anything is written, a source that is no log by its size or that the scratch
// copy's disk cannot hold (counting the old copy, which the new one replaces).
void checkCopyFits(const QString& source, const QString& name, qint64 size) {
    if (size > kLargestLog)
        copyFailed(source, name,
                   QStringLiteral("it is %1 bytes, larger than a log file can be (4 GiB)").arg(size));
    const QFileInfo copy(name);
    const QStorageInfo disk(copy.absolutePath());
    if (!disk.isValid() || disk.bytesAvailable() < 0) return;
    const qint64 old = copy.isFile() && !copy.isSymLink() ? copy.size() : 0;
    if (size > disk.bytesAvailable() + old)
        copyFailed(source, name,
                   QStringLiteral("it is %1 bytes and only %2 bytes are free in %3")
                       .arg(size)
                       .arg(disk.bytesAvailable() + old)
                       .arg(QDir::toNativeSeparators(copy.absolutePath())));
}
}  // namespace

namespace dac_detail {
namespace {
struct HexTable {
    std::int8_t digit[256];
    constexpr HexTable() : digit() {
        for (int c = 0; c < 256; ++c) {
            digit[c] = c >= '0' && c <= '9'   ? std::int8_t(c - '0')
                       : c >= 'A' && c <= 'F' ? std::int8_t(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? std::int8_t(c - 'a' + 10)
                                              : std::int8_t(-1);
        }
    }
};
constexpr HexTable kTable;
}  // namespace

const std::int8_t (&kHexDigit)[256] = kTable.digit;

void throwBadField(const char* field, int size) {
    // The conversion routine words the message; it fails for every field that gets here.
    hexFieldToInt(QString::fromLatin1(field, size));
    throw ConvertError(
        QStringLiteral("'$%1' is not a valid integer value").arg(QString::fromLatin1(field, size)));
}
}  // namespace dac_detail

DacBounds dacBounds(int minimum, int maximum) {
    // Both are 0..65535 here, so the products fit and the divisions floor.
    const int lower = 9 * minimum / 10;
    const int tenths = 11 * maximum;
    int rounded = tenths / 10;
    const int rest = tenths % 10;
    if (rest > 5 || (rest == 5 && rounded % 2 != 0)) ++rounded;
    return {lower, rounded + 1};
}

namespace {
struct FirstPass {
    DacScan scan;
    void operator()(const LogLineHead& line) {
        scan.count += static_cast<int>(isPlotted(line));  // no branch: the pattern is random
        const int value = dacValue(line);
        if (value > scan.maximum) scan.maximum = value;
        if (value < scan.minimum) scan.minimum = value;
    }
};

// The first pass, fed with the blocks of the copy as they are written. A bad value ends the pass;
// it is reported once the copy is complete, since a failed copy comes first.
class FirstPassFeed {
public:
    void feed(const char* p, std::size_t size) {
        if (m_error) return;
        try {
            m_splitter.feed(p, size, m_visit);
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    void finish(DacScan& scan, std::exception_ptr& error) {
        if (!m_error) {
            try {
                m_splitter.finish(m_visit);
            } catch (...) {
                m_error = std::current_exception();
            }
        }
        scan = m_visit.scan;
        error = m_error;
    }

private:
    LogLineSplitter m_splitter;
    FirstPass m_visit;
    std::exception_ptr m_error;
};
}  // namespace

DacScan ScratchCopy::firstPass() {
    if (m_scanError) std::rethrow_exception(m_scanError);
    return m_scan;
}

#if defined(Q_OS_UNIX)

namespace {
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Copies everything the source holds, block by block, handing each block to the first pass.
bool copyAll(int from, int to, std::vector<char>& block, FirstPassFeed& pass) {
    block.resize(kBlockSize);
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        pass.feed(block.data(), static_cast<std::size_t>(got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}
}  // namespace

ScratchCopy::ScratchCopy(const QString& source, const QString& name) {
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray namePath = QFile::encodeName(name);
    // Non-blocking, so that a named pipe chosen in the dialog cannot hang the open.
    Fd in(::open(sourcePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) copyFailed(source, name, reasonText(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) copyFailed(source, name, reasonText(errno));
    if (S_ISDIR(info.st_mode)) copyFailed(source, name, reasonText(EISDIR));
    if (!S_ISREG(info.st_mode)) copyFailed(source, name, QStringLiteral("not a regular file"));
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    checkCopyFits(source, name, static_cast<qint64>(info.st_size));

    // The folder may be shared: whatever lies under the name (a link included) is removed, not
    // written through, and the new file is created only if nothing has taken the name since.
    if (::unlink(namePath.constData()) != 0 && errno != ENOENT) copyFailed(source, name, reasonText(errno));
    Fd out(::open(namePath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) copyFailed(source, name, reasonText(errno));
#if defined(Q_OS_LINUX)
    // Reserving the blocks at once makes the copy cheaper; where it is not supported, it is not needed.
    if (info.st_size > 0) ::fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, info.st_size);
#endif
    FirstPassFeed pass;
    if (!copyAll(in.get(), out.get(), m_block, pass)) {
        // A partial copy is of no use and may be large: it goes.
        const int error = errno;
        ::close(out.release());
        ::unlink(namePath.constData());
        copyFailed(source, name, reasonText(error));
    }
    pass.finish(m_scan, m_scanError);
    m_fd = out.release();
}

ScratchCopy::~ScratchCopy() {
    if (m_fd >= 0) ::close(m_fd);
}

void ScratchCopy::close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) throw InOutError(TextFile::ioErrorCode(errno));
}

std::size_t ScratchCopy::readBlock(std::int64_t offset) {
    if (m_fd < 0) throw InOutError(103);
    for (;;) {
        const ssize_t got = ::pread(m_fd, m_block.data(), m_block.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw InOutError(TextFile::ioErrorCode(errno));
    }
}

#else  // Other systems: Qt's file access, with the same rules.

ScratchCopy::ScratchCopy(const QString& source, const QString& name) {
    if (QFileInfo(source).isDir()) copyFailed(source, name, reasonText(EISDIR));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) copyFailed(source, name, in.errorString());
    if (in.isSequential()) copyFailed(source, name, QStringLiteral("not a regular file"));
    checkCopyFits(source, name, in.size());
    if (QFileInfo::exists(name) || QFileInfo(name).isSymLink()) {
        if (!QFile::remove(name)) copyFailed(source, name, QStringLiteral("the old copy cannot be removed"));
    }
    auto out = std::make_unique<QFile>(name);
    if (!out->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered))
        copyFailed(source, name, out->errorString());
    m_block.resize(kBlockSize);
    FirstPassFeed pass;
    for (;;) {
        const qint64 got = in.read(m_block.data(), static_cast<qint64>(m_block.size()));
        if (got < 0) {
            const QString reason = in.errorString();
            out->close();
            QFile::remove(name);
            copyFailed(source, name, reason);
        }
        if (got == 0) break;
        pass.feed(m_block.data(), static_cast<std::size_t>(got));
        if (out->write(m_block.data(), got) != got) {
            const QString reason = out->errorString();
            out->close();
            QFile::remove(name);  // a partial copy is of no use and may be large
            copyFailed(source, name, reason);
        }
    }
    pass.finish(m_scan, m_scanError);
    m_file = std::move(out);
}

ScratchCopy::~ScratchCopy() = default;

void ScratchCopy::close() {
    m_file.reset();
}

std::size_t ScratchCopy::readBlock(std::int64_t offset) {
    if (!m_file) throw InOutError(103);
    if (!m_file->seek(offset)) throw InOutError(100);
    const qint64 got = m_file->read(m_block.data(), static_cast<qint64>(m_block.size()));
    if (got < 0) throw InOutError(100);
    return static_cast<std::size_t>(got);
}

#endif

}  // namespace orvanel
