#include "platform/history_file.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>

#include "platform/background_task.h"
#include "platform/errors.h"
#include "platform/regular_file.h"
#include "platform/system_path.h"
#include "platform/whole_file.h"

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace orvanel {

HistoryFile::HistoryFile(const QString& path, Format format, QObject* parent)
    : QObject(parent), m_path(path), m_format(std::move(format)), m_task(new BackgroundTask(this)) {
    m_file.assign(m_path);
}

HistoryFile::~HistoryFile() {
    delete m_task;  // waits for its job
    m_task = nullptr;
    // Whether the compaction took the old file's place or not, the lines that waited for it
    // follow what the file holds now. Nobody is told of a failure any more.
    blockSignals(true);
    if (m_compacting) {
        m_compacting = false;
        m_exists = true;
        std::vector<QByteArray> waiting;
        waiting.swap(m_waiting);
        for (const QByteArray& line : waiting) write(line);
    }
    try {
        m_file.close();
    } catch (const Error&) {
        // every line was flushed as it was written
    }
}

QString HistoryFile::refusal(const QString& reason) const {
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), reason);
}

// The file cut back to `size` bytes (its torn tail dropped); the reason when it cannot be.
std::optional<QString> HistoryFile::cutBack(qint64 size) {
#if defined(Q_OS_UNIX)
    if (::truncate(systemPath(m_path).constData(), static_cast<off_t>(size)) == 0) return std::nullopt;
    return systemErrorText(errno);
#else
    QFile file(m_path);
    if (file.open(QIODevice::ReadWrite) && file.resize(size)) return std::nullopt;
    return file.errorString();
#endif
}

std::optional<QString> HistoryFile::read(const Take& take) {
    m_keeping = false;
    m_lines = 0;
    m_torn = {};
    m_notKept.clear();
    if (!pathExists(m_path)) {
        m_keeping = m_writable;
        return std::nullopt;
    }
    QFile file;
    try {
        openRegularForReading(file, m_path);
    } catch (const Error& e) {
        return e.message();
    }
    const qint64 size = file.size();
    if (size == 0) {
        m_keeping = m_writable;
        return std::nullopt;
    }
    const auto readError = [&] {
        return refusal(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    };

    // The header, then where the entries to read start: after it, or, in a file with more lines
    // than the owner keeps, at the first of the newest ones (found from the end, so that what is
    // read stays in proportion to what is kept, however large the file).
    const QByteArray head = file.read(m_format.longestLine + 2);
    if (head.isEmpty() && file.error() != QFileDevice::NoError) return readError();
    const qsizetype headerLf = head.indexOf('\n');
    if (headerLf < 0 && size == head.size() && m_format.header.startsWith(head)) {
        // A header cut short by a power cut holds nothing yet: the file starts again.
        if (!m_writable) return std::nullopt;
        if (const auto reason = cutBack(0)) {
            m_notKept = refusal(
                QStringLiteral("its first line is cut short (torn) and cannot be cut away: %1").arg(*reason));
            return std::nullopt;
        }
        m_torn = {size, 0};
        m_keeping = true;
        return std::nullopt;
    }
    if (headerLf > 0 && head[headerLf - 1] != '\r' && head.left(headerLf) == m_format.header)
        return refusal(QStringLiteral("line 1 does not end in CR LF"));
    const qsizetype headerEnd = headerLf - 1;
    if (headerLf < 0 || head.left(headerEnd) != m_format.header || head[headerEnd] != '\r')
        return refusal(QStringLiteral("is no %1 of this program: its first line is not \"%2\"")
                           .arg(m_format.what, QString::fromLatin1(m_format.header)));
    constexpr qint64 kBlock = 1 << 20;
    const qint64 entriesStart = headerEnd + 2;
    qint64 from = entriesStart;
    qint64 skipped = 0;  // bytes of older lines not read
    if (size - entriesStart > kBlock) {
        qint64 ends = 0;
        for (qint64 blockEnd = size; blockEnd > entriesStart && from == entriesStart;) {
            const qint64 blockStart = std::max(entriesStart, blockEnd - kBlock);
            if (!file.seek(blockStart)) return readError();
            const QByteArray block = file.read(blockEnd - blockStart);
            if (block.size() != blockEnd - blockStart) return readError();
            for (qsizetype i = block.size() - 1; i >= 0; --i) {
                // The newest line's own end, then one end before each of the lines kept.
                if (block[i] == '\n' && ++ends > m_format.newestLines) {
                    from = blockStart + i + 1;
                    break;
                }
            }
            blockEnd = blockStart;
        }
        skipped = from - entriesStart;
    }
    if (!file.seek(from)) return readError();

    const auto where = [&](qint64 number) {
        return skipped > 0 ? QStringLiteral("line %1 of the newest").arg(number)
                           : QStringLiteral("line %1").arg(number + 1);
    };
    // A last line without its end is what a write cut short leaves, however long it is (the disk
    // may leave zero bytes where it had no time to write): only lines that end are looked at.
    QByteArray pending;       // the line under way, as much of it as a line may have
    qint64 pendingBytes = 0;  // and its length
    qint64 number = 0;        // entry lines read
    qint64 lineStart = from;  // where the line under way starts
    for (;;) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError) return readError();
            break;
        }
        qsizetype at = 0;
        while (at < block.size()) {
            const qsizetype lf = block.indexOf('\n', at);
            const qsizetype end = lf < 0 ? block.size() : lf;
            pendingBytes += end - at;
            if (pending.size() <= m_format.longestLine + 1)
                pending.append(block.constData() + at,
                               std::min<qsizetype>(end - at, m_format.longestLine + 2 - pending.size()));
            if (lf >= 0 && pendingBytes > m_format.longestLine + 1)
                return refusal(
                    QStringLiteral("%1 is longer than a %2 can be").arg(where(number + 1), m_format.entry));
            if (lf < 0) break;
            at = lf + 1;
            ++number;
            if (!pending.endsWith('\r'))
                return refusal(QStringLiteral("%1 does not end in CR LF").arg(where(number)));
            pending.chop(1);
            if (!take(pending.constData(), static_cast<int>(pending.size())))
                return refusal(QStringLiteral("%1 is no %2").arg(where(number), m_format.entry));
            lineStart += pending.size() + 2;
            pending.clear();
            pendingBytes = 0;
        }
    }
    if (lineStart < size && !m_writable) {
        m_lines = number;
        return std::nullopt;  // shown without its torn tail; nothing is written anyway
    }
    if (lineStart < size) {
        // The last line has no end: a write that a power cut or a kill cut short. It is dropped,
        // so that the next line written starts a line of its own.
        if (const auto reason = cutBack(lineStart)) {
            // What it holds is shown all the same; nothing is added after a torn line.
            m_notKept = refusal(
                QStringLiteral("its last line is cut short (torn) and cannot be cut away: %1").arg(*reason));
            m_lines = number;
            return std::nullopt;
        }
        m_torn = {size - lineStart, number};
    }
    m_exists = true;
    // Of a file read from its newest lines, the older ones are counted as long as the newest are.
    m_lines =
        number + (skipped > 0 && number > 0 ? skipped * number / std::max<qint64>(1, lineStart - from) : 0);
    m_keeping = m_writable;
    return std::nullopt;
}

void HistoryFile::tell(const QString& reason) {
    if (m_failing) return;
    m_failing = true;
    // The file layer names the file too; said once is enough.
    const QString path = QDir::toNativeSeparators(m_path);
    QString why = reason;
    const QString named = QStringLiteral("Cannot write %1: ").arg(path);
    if (why.startsWith(named)) why = why.mid(named.size());
    emit failed(QStringLiteral("Cannot keep the %1 in %2: %3").arg(m_format.what, path, why));
}

void HistoryFile::write(const QByteArray& line) {
    try {
        if (!m_exists) {
            // A new file (or an empty one, which holds nothing to lose) starts with its header.
            writeFileWhole(m_path, m_format.header + "\r\n");
            m_exists = true;
        }
        // Opened at the first line and kept open for the next ones; after a failure the catch
        // below closes it, so that the following write starts with a fresh open.
        if (!m_file.isOpen()) m_file.append();
        m_file.writeLineWhole(line);
        m_failing = false;
    } catch (const InOutError& e) {
        try {
            m_file.close();
        } catch (const Error&) {
        }
        tell(e.systemError() ? systemErrorText(e.systemError()) : e.message());
    } catch (const Error& e) {
        tell(e.message());
    }
}

void HistoryFile::append(const QByteArray& line) {
    if (!m_keeping) return;
    ++m_lines;
    if (m_compacting)
        m_waiting.push_back(line);
    else
        write(line);
}

void HistoryFile::compact(std::function<QByteArray()> body, qint64 lines) {
    if (!m_keeping || m_compacting) return;
    // The new file takes the name; lines go to it once it is there.
    try {
        m_file.close();
    } catch (const Error&) {
    }
    m_compacting = true;
    const QString path = m_path;
    const QByteArray header = m_format.header + "\r\n";
    m_task->start(
        [path, header, body = std::move(body)](TaskControl&) {
            writeFileWhole(path, header + body());
            return true;
        },
        [this, lines](TaskOutcome<bool> outcome) {
            m_compacting = false;
            if (outcome.value) {
                m_exists = true;
                m_lines = lines + static_cast<qint64>(m_waiting.size());
            } else {
                // The old file is as it was, and the lines that waited follow its own.
                m_failing = false;
                tell(outcome.errorMessage());
            }
            std::vector<QByteArray> waiting;
            waiting.swap(m_waiting);
            for (const QByteArray& line : waiting) write(line);
            if (outcome.value) emit compacted();
        });
}

}  // namespace orvanel
