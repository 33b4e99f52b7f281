#include "records/dac_trend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/background_task.h"
#include "platform/errors.h"
#include "platform/int_conversion.h"
#include "platform/system_path.h"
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

[[noreturn]] void copyFailed(const QString& source, const QString& name, const QString& reason) {
    throw Error(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, name, reason));
}

#if defined(Q_OS_UNIX)
[[noreturn]] void cannotRead(const QString& name, int errnoValue) {
    throw InOutError(
        QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(name), systemErrorText(errnoValue)),
        TextFile::ioErrorCode(errnoValue), errnoValue);
}
#endif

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
// The conversion error of a line, with the line's number (from 1).
class LineConvertError : public ConvertError {
public:
    LineConvertError(const ConvertError& error, std::int64_t line)
        : ConvertError(error.message()), m_line(line) {}
    std::int64_t line() const { return m_line; }

private:
    std::int64_t m_line;
};

struct FirstPass {
    DacScan scan;
    std::int64_t lines = 0;
    void operator()(const LogLineHead& line) {
        ++lines;
        scan.count += static_cast<int>(isPlotted(line));  // no branch: the pattern is random
        int value;
        try {
            value = dacValue(line);
        } catch (const ConvertError& e) {
            throw LineConvertError(e, lines);
        }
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

namespace {
// Gathers the values of the plotted lines. Each value is written and then kept or not by the
// plotted flag, without a branch on it: its pattern is random.
struct PlottedValues {
    std::vector<int>* values;
    std::size_t size = 0;
    void operator()(const LogLineHead& line) {
        if (size == values->size()) values->resize(values->size() * 2 + 4096);
        (*values)[size] = dacValue(line);
        size += static_cast<std::size_t>(isPlotted(line));
    }
};
}  // namespace

void ScratchCopy::stopIfCancelled() const {
    if (m_cancel && m_cancel->load(std::memory_order_relaxed)) throw TaskCancelled();
}

DacScan ScratchCopy::firstPass() {
    if (!m_scanError) return m_scan;
    try {
        std::rethrow_exception(m_scanError);
    } catch (const LineConvertError& e) {
        // The conversion's words as they stand, then which line of the chosen file it was.
        throw ConvertError(QStringLiteral("%1.\nLine %2 of %3")
                               .arg(e.message())
                               .arg(e.line())
                               .arg(QDir::toNativeSeparators(m_source)));
    }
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

std::size_t readAt(int fd, char* to, std::size_t size, std::int64_t offset, const QString& name) {
    for (;;) {
        const ssize_t got = ::pread(fd, to, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) cannotRead(name, errno);
    }
}

// Copies everything the source holds, block by block, handing each block to the first pass.
bool copyAll(int from, int to, std::vector<char>& block, FirstPassFeed& pass,
             const std::atomic<bool>* cancel) {
    block.resize(kBlockSize);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) throw TaskCancelled();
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

ScratchCopy::ScratchCopy(const QString& source, const QString& name, const std::atomic<bool>* cancel)
    : m_source(source), m_name(name), m_cancel(cancel) {
    const QByteArray sourcePath = systemPath(source);
    const QByteArray namePath = systemPath(name);
    // Non-blocking, so that a named pipe chosen in the dialog cannot hang the open.
    Fd in(::open(sourcePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) copyFailed(source, name, systemErrorText(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) copyFailed(source, name, systemErrorText(errno));
    if (S_ISDIR(info.st_mode)) copyFailed(source, name, systemErrorText(EISDIR));
    if (!S_ISREG(info.st_mode)) copyFailed(source, name, QStringLiteral("not a regular file"));
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    // The copy itself chosen (one an older version left behind): read where it is, and kept.
    struct stat old {};
    if (::lstat(namePath.constData(), &old) == 0 && S_ISREG(old.st_mode) && old.st_dev == info.st_dev &&
        old.st_ino == info.st_ino) {
        m_itself = true;
        m_block.resize(kBlockSize);
        FirstPassFeed pass;
        for (std::int64_t offset = 0;;) {
            stopIfCancelled();
            const std::size_t got = readAt(in.get(), m_block.data(), m_block.size(), offset, name);
            if (got == 0) break;
            pass.feed(m_block.data(), got);
            offset += static_cast<std::int64_t>(got);
        }
        pass.finish(m_scan, m_scanError);
        m_fd = in.release();
        return;
    }
    checkCopyFits(source, name, static_cast<qint64>(info.st_size));

    // The folder may be shared: whatever lies under the name (a link included) is removed, not
    // written through, and the new file is created only if nothing has taken the name since.
    if (::unlink(namePath.constData()) != 0 && errno != ENOENT)
        copyFailed(source, name, systemErrorText(errno));
    Fd out(::open(namePath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) copyFailed(source, name, systemErrorText(errno));
#if defined(Q_OS_LINUX)
    // Reserving the blocks at once makes the copy cheaper; where it is not supported, it is not needed.
    if (info.st_size > 0) ::fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, info.st_size);
#endif
    FirstPassFeed pass;
    bool copied = false;
    int error = 0;
    try {
        copied = copyAll(in.get(), out.get(), m_block, pass, m_cancel);
        error = errno;
    } catch (...) {
        ::close(out.release());
        ::unlink(namePath.constData());
        throw;
    }
    if (!copied) {
        // A partial copy is of no use and may be large: it goes.
        ::close(out.release());
        ::unlink(namePath.constData());
        copyFailed(source, name, systemErrorText(error));
    }
    pass.finish(m_scan, m_scanError);
    m_fd = out.release();
}

ScratchCopy::~ScratchCopy() {
    if (m_fd < 0) return;
    ::close(m_fd);
    if (!m_itself) ::unlink(systemPath(m_name).constData());
}

void ScratchCopy::close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    m_fd = -1;
    if (!m_itself) ::unlink(systemPath(m_name).constData());
    if (::close(fd) != 0 && errno != EINTR) cannotRead(m_name, errno);
}

namespace {

// Where the first line after `from` starts: after the next CR (and the LF that follows it) or the
// next LF alone. Every CR and every LF ends a line, so a line starts there whatever came before;
// an LF found first belongs to a CR before `from`, or stands alone. -1 when none follows.
std::int64_t nextLineStart(int fd, std::int64_t from, std::int64_t size, const QString& name) {
    std::vector<char> window(std::size_t{1} << 16);
    for (std::int64_t at = from; at < size;) {
        const std::size_t got = readAt(fd, window.data(), window.size(), at, name);
        if (got == 0) return -1;
        char* const end = window.data() + got;
        char* const found = std::find_if(window.data(), end, [](char c) { return c == '\r' || c == '\n'; });
        if (found != end) {
            const std::int64_t after = at + (found - window.data()) + 1;
            if (*found == '\n') return after;
            char next = 0;
            if (after < size && readAt(fd, &next, 1, after, name) == 1 && next == '\n') return after + 1;
            return after;
        }
        at += static_cast<std::int64_t>(got);
    }
    return -1;
}

// One part of the copy, read beside the others: the values of its plotted lines, whether a Ctrl-Z
// ended the text in it, and what failed (a failure in a part after the Ctrl-Z does not count).
struct CopyPart {
    std::int64_t from = 0, to = 0;
    bool first = false, last = false;
    std::size_t expected = 0;  // values, as the first pass counted them for the whole copy
    std::vector<int> values;
    bool ended = false;
    std::exception_ptr error;

    void read(int fd, const QString& name, const std::atomic<bool>* cancel) {
        try {
            if (first)
                readWith<LogLineSplitter>(fd, name, cancel);
            else
                readWith<BasicLogLineSplitter<LogTextPart>>(fd, name, cancel);
        } catch (...) {
            error = std::current_exception();
        }
    }

    template <class Splitter>
    void readWith(int fd, const QString& name, const std::atomic<bool>* cancel) {
        {
            std::vector<char> block(kBlockSize);
            Splitter splitter;
            values.resize(expected);
            PlottedValues visit{&values};
            for (std::int64_t at = from; at < to && !splitter.ended();) {
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), to - at));
                if (cancel && cancel->load(std::memory_order_relaxed)) throw TaskCancelled();
                const std::size_t got = readAt(fd, block.data(), want, at, name);
                if (got == 0) break;
                // A Ctrl-Z that opens a part ends the text right after the line before it.
                if (at == from && !first && block[0] == 0x1A) {
                    values.clear();
                    ended = true;
                    return;
                }
                splitter.feed(block.data(), got, visit);
                at += static_cast<std::int64_t>(got);
            }
            ended = splitter.ended();
            // The text's last line, or the one a Ctrl-Z cut; a part that ends after a CR has none open.
            if (last || ended) splitter.finish(visit);
            values.resize(visit.size);
        }
    }
};
}  // namespace

std::vector<std::vector<int>> ScratchCopy::plottedValues(std::size_t partBytes) {
    if (m_fd < 0) cannotRead(m_name, EBADF);
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) cannotRead(m_name, errno);
    const std::int64_t size = info.st_size;
    // Reading is bound by memory more than by the processor: a few threads take all it gives.
    const std::int64_t threads = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, 4);
    const std::int64_t wanted =
        std::min<std::int64_t>(threads, size / std::max<std::int64_t>(1, std::int64_t(partBytes)));

    std::vector<std::int64_t> starts{0};
    for (std::int64_t k = 1; k < wanted; ++k) {
        const std::int64_t start =
            nextLineStart(m_fd, std::max(size * k / wanted, starts.back()), size, m_name);
        if (start < 0 || start >= size) break;
        if (start > starts.back()) starts.push_back(start);
    }
    if (starts.size() < 2) {
        std::vector<std::vector<int>> values(1);
        PlottedValues visit{&values[0]};
        forEachLine(visit);
        values[0].resize(visit.size);
        return values;
    }

    std::vector<CopyPart> parts(starts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].from = starts[i];
        parts[i].to = i + 1 < parts.size() ? starts[i + 1] : size;
        parts[i].first = i == 0;
        parts[i].last = i + 1 == parts.size();
        // The plotted lines spread over the copy about evenly: each part's share, and some room.
        const double share = double(parts[i].to - parts[i].from) / double(size);
        parts[i].expected = static_cast<std::size_t>(share * std::max(0, m_scan.count) * 1.05) + 1024;
    }
    BackgroundTask::runParts(
        parts.size(), parts.size(), [this, &parts](std::size_t i) { parts[i].read(m_fd, m_name, m_cancel); },
        m_cancel);
    stopIfCancelled();

    std::vector<std::vector<int>> values;
    for (CopyPart& part : parts) {
        if (part.error) std::rethrow_exception(part.error);
        values.push_back(std::move(part.values));
        if (part.ended) break;  // Ctrl-Z: what follows is not part of the text
    }
    return values;
}

std::size_t ScratchCopy::readBlock(std::int64_t offset) {
    if (m_fd < 0) cannotRead(m_name, EBADF);
    return readAt(m_fd, m_block.data(), m_block.size(), offset, m_name);
}

#else  // Other systems: Qt's file access, with the same rules.

ScratchCopy::ScratchCopy(const QString& source, const QString& name, const std::atomic<bool>* cancel)
    : m_source(source), m_name(name), m_cancel(cancel) {
    if (QFileInfo(source).isDir()) copyFailed(source, name, systemErrorText(EISDIR));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) copyFailed(source, name, in.errorString());
    if (in.isSequential()) copyFailed(source, name, QStringLiteral("not a regular file"));
    // The scratch copy itself chosen (one an older version left behind) is read where it is, and
    // kept: here a file that is open cannot be removed.
    m_itself = QFileInfo::exists(name) && !QFileInfo(name).isSymLink() &&
               QFileInfo(source).canonicalFilePath() == QFileInfo(name).canonicalFilePath();
    if (!m_itself) checkCopyFits(source, name, in.size());
    if (!m_itself && (QFileInfo::exists(name) || QFileInfo(name).isSymLink())) {
        if (!QFile::remove(name)) copyFailed(source, name, QStringLiteral("the old copy cannot be removed"));
    }
    auto out = std::make_unique<QFile>(name);
    if (m_itself) {
        in.close();
        if (!out->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            copyFailed(source, name, out->errorString());
    } else if (!out->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        copyFailed(source, name, out->errorString());
    }
    QFile& from = m_itself ? *out : in;
    m_block.resize(kBlockSize);
    FirstPassFeed pass;
    const auto dropCopy = [&] {
        out->close();
        if (!m_itself) QFile::remove(name);  // a partial copy is of no use and may be large
    };
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            dropCopy();
            throw TaskCancelled();
        }
        const qint64 got = from.read(m_block.data(), static_cast<qint64>(m_block.size()));
        if (got < 0) {
            const QString reason = from.errorString();
            dropCopy();
            copyFailed(source, name, reason);
        }
        if (got == 0) break;
        pass.feed(m_block.data(), static_cast<std::size_t>(got));
        if (!m_itself && out->write(m_block.data(), got) != got) {
            const QString reason = out->errorString();
            dropCopy();
            copyFailed(source, name, reason);
        }
    }
    pass.finish(m_scan, m_scanError);
    m_file = std::move(out);
}

ScratchCopy::~ScratchCopy() {
    close();
}

void ScratchCopy::close() {
    if (!m_file) return;
    m_file.reset();
    if (!m_itself) QFile::remove(m_name);
}

std::vector<std::vector<int>> ScratchCopy::plottedValues(std::size_t) {
    std::vector<std::vector<int>> values(1);
    PlottedValues visit{&values[0]};
    forEachLine(visit);
    values[0].resize(visit.size);
    return values;
}

std::size_t ScratchCopy::readBlock(std::int64_t offset) {
    const auto fail = [this] {
        throw InOutError(QStringLiteral("Cannot read %1: %2")
                             .arg(QDir::toNativeSeparators(m_name),
                                  m_file ? m_file->errorString() : QStringLiteral("it is not open")),
                         100);
    };
    if (!m_file || !m_file->seek(offset)) fail();
    const qint64 got = m_file->read(m_block.data(), static_cast<qint64>(m_block.size()));
    if (got < 0) fail();
    return static_cast<std::size_t>(got);
}

#endif

}  // namespace orvanel
