/*
 * Keeps a text file of one header line and one entry per line, each ended by CR LF. read checks
 * the file and hands its entries to a callback; after a refusal m_keeping stays false, so append
 * and compact leave the file alone. append writes at once, except while compact rewrites the file
 * in a background job: lines then wait in m_waiting and are written, in order, when the job's
 * outcome arrives.
 */
#include "platform/history_file.h"

#include <QDir>
#include <QFile>
#include <cerrno>

#include "platform/background_task.h"
#include "platform/errors.h"
#include "platform/regular_file.h"
#include "platform/system_path.h"
#include "platform/whole_file.h"

namespace orvanel {

HistoryFile::HistoryFile(const QString& path, Format format, QObject* parent)
    : QObject(parent), m_path(path), m_format(std::move(format)), m_task(new BackgroundTask(this)) {
    m_file.assign(m_path);
}

HistoryFile::~HistoryFile() {
    // Deleted here and not left to QObject's destructor, which runs after the members that the
    // job's completion uses are gone.
    delete m_task;  // waits for its job
    try {
        m_file.close();
    } catch (const Error&) {
        // every line was flushed as it was written
    }
}

QString HistoryFile::refusal(const QString& reason) const {
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), reason);
}

std::optional<QString> HistoryFile::read(const Take& take) {
    m_keeping = false;
    m_lines = 0;
    if (!pathExists(m_path)) {
        m_keeping = true;
        return std::nullopt;
    }
    QFile file;
    try {
        openRegularForReading(file, m_path);
    } catch (const Error& e) {
        return e.message();
    }
    if (file.size() > m_format.mostBytes)
        return refusal(QStringLiteral("%1 bytes are more than a %2 of this program can have")
                           .arg(file.size())
                           .arg(m_format.what));
    if (file.size() == 0) {
        m_keeping = true;
        return std::nullopt;
    }
    constexpr qint64 kBlock = 1 << 20;
    QByteArray pending;  // the line under way
    qint64 number = 0;   // lines read, the header included
    bool sawEnd = false;
    for (;;) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return refusal(QStringLiteral("cannot be read: %1").arg(file.errorString()));
            break;
        }
        qsizetype from = 0;
        while (from < block.size()) {
            const qsizetype lf = block.indexOf('\n', from);
            const qsizetype end = lf < 0 ? block.size() : lf;
            pending.append(block.constData() + from, end - from);
            // The CR is still in pending, hence the 1: with longestLine 100, 100 characters and
            // the CR pass, 102 bytes do not. Checked before the LF is looked at, so a file without
            // line ends is refused early instead of being gathered whole.
            if (pending.size() > m_format.longestLine + 1)
                return refusal(QStringLiteral("line %1 is longer than a %2 can be").arg(number + 1).arg(m_format.entry));
            // The line goes on in the next block, so pending keeps its start: a block "a\r\nb"
            // completes "a" and leaves "b" to be continued.
            if (lf < 0) break;
            from = lf + 1;
            ++number;
            if (!pending.endsWith('\r'))
                return refusal(QStringLiteral("line %1 does not end in CR LF").arg(number));
            pending.chop(1);
            if (number == 1) {
                if (pending != m_format.header)
                    return refusal(QStringLiteral("is no %1 of this program: its first line is not \"%2\"")
                                       .arg(m_format.what, QString::fromLatin1(m_format.header)));
            } else if (!take(pending.constData(), static_cast<int>(pending.size()))) {
                return refusal(QStringLiteral("line %1 is no %2").arg(number).arg(m_format.entry));
            }
            pending.clear();
            sawEnd = true;
        }
    }
    if (!pending.isEmpty())
        return refusal(QStringLiteral("line %1 is cut short (torn): it has no CR LF").arg(number + 1));
    m_exists = sawEnd;
    // The header is not an entry: 5 lines read give 4.
    m_lines = number > 0 ? number - 1 : 0;
    m_keeping = true;
    return std::nullopt;
}

void HistoryFile::tell(const QString& reason) {
    if (m_failing) return;
    m_failing = true;
    emit failed(QStringLiteral("Cannot keep the %1 in %2: %3")
                    .arg(m_format.what, QDir::toNativeSeparators(m_path), reason));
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
        // Closed so that the first write after the job opens the path anew and reaches the file
        // that is there by then.
        m_file.close();
    } catch (const Error&) {
    }
    m_compacting = true;
    const QString path = m_path;
    const QByteArray header = m_format.header + "\r\n";
    // The job gets copies of the path and header and touches no member. body runs inside the job
    // too, so what it reads must not change meanwhile.
    m_task->start(
        [path, header, body = std::move(body)](TaskControl&) {
            writeFileWhole(path, header + body());
            return true;
        },
        [this, lines](TaskOutcome<bool> outcome) {
            m_compacting = false;
            if (outcome.value) {
                m_exists = true;
                // append counted the waiting lines in the old total, which is replaced here, and
                // write does not count: 100 compacted lines and 3 waiting give 103.
                m_lines = lines + static_cast<qint64>(m_waiting.size());
                emit compacted();
            } else {
                // The old file is as it was, and the lines that waited follow its own.
                m_failing = false;
                // With the flag cleared, this failure is told even if an earlier one was; tell
                // sets it again, which keeps failures of the waiting lines quiet until one is
                // written.
                tell(outcome.errorMessage());
            }
            // Taken out first, so that a slot of failed that appends or compacts cannot change the
            // list under the loop.
            std::vector<QByteArray> waiting;
            waiting.swap(m_waiting);
            for (const QByteArray& line : waiting) write(line);
        });
}

}  // namespace orvanel
