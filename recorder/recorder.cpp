/*
 * Turns bytes from one device link into log lines, CSV rows and metric updates, and carries
 * clients' commands the other way. The link's signals drive it: readyRead leads to take(), which
 * passes the raw bytes to the share, cuts them into lines and writes each by its kind. Opening and
 * losing the port reset the framer and the share together, so both start afresh with the
 * connection. Client commands wait in m_waiting until the framer stands between lines. Files
 * should be opened before start(); one that fails later is tried again at the next line that needs
 * it.
 */
#include "recorder/recorder.h"

#include <QDateTime>

#include "device/commands.h"
#include "device/device_format.h"
#include "device/network_address.h"
#include "device/report_lines.h"
#include "platform/errors.h"
#include "recorder/csv_rows.h"
#include "recorder/metrics.h"
#include "recorder/service.h"
#include "recorder/share.h"
#include "recorder/torn_line.h"
#include "records/classic_log.h"

namespace orvanel::recorder {

namespace {
using device_format::kBaud;
// Longer than any row of the CSV file, its header included.
constexpr qsizetype kLongestCsvRow = 1024;
}  // namespace

// The port is read from m_options, because options has been moved from by the time the body runs.
// Nothing is opened here; openFiles() and start() do that.
Recorder::Recorder(Options options, Metrics* metrics, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_metrics(metrics) {
    // comPortNumber() gives 0 for anything but COM1 to COM999, so "COM3" goes to setPort(3) and
    // "/dev/ttyUSB0" to setDevicePath().
    if (const int number = comPortNumber(m_options.port))
        m_link.setPort(number);
    else
        m_link.setDevicePath(m_options.port);
    m_link.setBaud(kBaud);
    // Milliseconds: the default of 3 s becomes 3000. The link and m_retry get the same interval,
    // since the messages promise one "every %3 s" for both.
    m_link.setReopenInterval(m_options.retrySeconds * 1000);
    m_link.setReopenWhenLost(true);
    // Single shot, so a new attempt is scheduled only after the previous one has failed, in
    // tryOpen().
    m_retry.setSingleShot(true);
    m_retry.setInterval(m_options.retrySeconds * 1000);
    connect(&m_retry, &QTimer::timeout, this, &Recorder::tryOpen);
    connect(&m_link, &SerialLink::readyRead, this, &Recorder::readPort);
    connect(&m_link, &SerialLink::opened, this, &Recorder::portOpened);
    connect(&m_link, &SerialLink::deviceLost, this, &Recorder::portLost);
    // A port that came back takes the same path as a first opening; portOpened() tells them apart
    // by m_everOpened.
    connect(&m_link, &SerialLink::back, this, &Recorder::portOpened);
    connect(&m_link, &SerialLink::reopenFailed, this, &Recorder::cannotOpen);
    // Gives the metrics a "down" value from the beginning, before the first attempt to open.
    if (m_metrics) m_metrics->setUp(false);
}

// Does not call stop(): the last read, the refusal of waiting commands and the messages about
// failed closes happen only when stop() is called.
Recorder::~Recorder() = default;

namespace {
// For paths where a close error adds nothing: the open has already failed with its own reason, or
// the file is about to be opened anew.
void closeQuietly(TextFile& file) {
    try {
        file.close();
    } catch (const Error&) {
        // the file is released either way
    }
}

// Both files are opened alike: appended to, refused at once when they are no regular file, and
// a last line torn by a power cut cut back (see torn_line.h), so that the next line is whole.
bool openForAppending(TextFile& file, const QString& path, const char* what, qsizetype longestLine,
                      const QByteArray& lineEnd, const QString& source, QString& error) {
    file.assign(path);
    TornTail tail;
    try {
        file.append();
        tail = mendTornLine(path, longestLine, lineEnd);
    } catch (const Error& e) {
        // Left closed, the file fails the isOpen() test in writeLog() or writeCsv(), which then
        // comes back here with the next line.
        closeQuietly(file);
        error = QStringLiteral("cannot open the %1 %2: %3").arg(QLatin1String(what), path, errorText(e));
        return false;
    }
    // Used by the torn-line message alone; the other two messages word the zero bytes themselves.
    const QString zeros =
        tail.zeroBytes > 0 ? QStringLiteral(" and %1 zero bytes after it").arg(tail.zeroBytes) : QString();
    // At most one message per opening. Completed comes first, because there the bytes were kept,
    // and the messages after it speak of a cut.
    if (tail.completed)
        say(Priority::Warning, source,
            QStringLiteral("the %1 %2 ended in more bytes without a line end than a line of the recorder's "
                           "has: they are left as they are, a line end put after them%3")
                .arg(QLatin1String(what), path,
                     tail.zeroBytes > 0 ? QStringLiteral(" (%1 zero bytes after "
                                                         "them cut)")
                                              .arg(tail.zeroBytes)
                                        : QString()));
    else if (!tail.torn.isEmpty())
        say(Priority::Warning, source,
            QStringLiteral("the %1 %2 ended in a torn line (a power cut?), cut back to its last whole "
                           "line: \"%3\" (%4 bytes%5)")
                .arg(QLatin1String(what), path, tornText(tail.torn))
                .arg(tail.torn.size())
                .arg(zeros));
    else if (tail.zeroBytes > 0)
        say(Priority::Warning, source,
            QStringLiteral("the %1 %2 ended in %3 zero bytes (a power cut?), cut back to its last whole line")
                .arg(QLatin1String(what), path)
                .arg(tail.zeroBytes));
    return true;
}
}  // namespace

// An empty path counts as success, as there is no log to keep. kStatusLineLength is the limit for
// a torn tail: a longer run without a line end is not taken for a line of this log, and is ended
// instead of cut.
bool Recorder::openLog(QString& error) {
    return m_options.logPath.isEmpty() ||
           openForAppending(m_log, m_options.logPath, "log file", device_format::kStatusLineLength, "\r\n",
                            m_options.name, error);
}

bool Recorder::openCsv(QString& error) {
    if (m_options.csvPath.isEmpty()) return true;
    if (!openForAppending(m_csv, m_options.csvPath, "CSV file", kLongestCsvRow, "\n", m_options.name, error))
        return false;
    // A file that is new (or was emptied by rotation) starts with the header.
    if (m_csv.size() != 0) return true;
    try {
        m_csv.writeWhole(csvHeader());
    } catch (const Error& e) {
        error = QStringLiteral("cannot write the CSV file %1: %2").arg(m_options.csvPath, errorText(e));
        // Closed again, so that the next row goes through openCsv() and not into a file whose
        // header failed.
        closeQuietly(m_csv);
        return false;
    }
    return true;
}

bool Recorder::openFiles(QString& error) {
    // Stops at the first failure: when the log cannot be opened, the CSV file is not tried and
    // error keeps the log's reason.
    return openLog(error) && openCsv(error);
}

// A file that cannot be opened again does not stop the recorder or keep the other from being
// opened. The CSV file gets its header from openCsv() when the new one is empty.
void Recorder::reopenFiles() {
    closeQuietly(m_log);
    closeQuietly(m_csv);
    QString error;
    if (!openLog(error))
        say(Priority::Error, m_options.name, error + QStringLiteral("; will try again with the next line"));
    error.clear();
    if (!openCsv(error))
        say(Priority::Error, m_options.name, error + QStringLiteral("; will try again with the next line"));
    // Starts a new run for both files, even after a failed open, so the next line that cannot be
    // written is said again and not taken as part of a run from before the rotation.
    m_logFailing = m_csvFailing = false;
    say(Priority::Info, m_options.name, QStringLiteral("log files reopened"));
}

// Written straight to the link, not queued in m_waiting. The metrics count it only after the link
// has accepted the write; with the port closed it is dropped, not kept for later.
void Recorder::clearAlarmLatch() {
    if (!m_link.isOpen()) {
        say(Priority::Warning, m_options.name,
            QStringLiteral("cannot clear the alarm latch: %1 is not open").arg(m_options.port));
        return;
    }
    if (!m_link.write(commands::kClearAlarms)) {
        say(Priority::Warning, m_options.name,
            QStringLiteral("cannot clear the alarm latch: the write to %1 failed").arg(m_options.port));
        return;
    }
    if (m_metrics) m_metrics->alarmCleared();
    say(Priority::Info, m_options.name,
        QStringLiteral("clear-alarm command (A) sent to %1").arg(m_options.port));
}

void Recorder::setStatus(const QString& status) {
    m_status = status;
    notifyStatus(status);
}

void Recorder::start() {
    tryOpen();
}

// A serial port is open when open() returns (opened() has come); a network port then connects,
// and opened() or a loss follows.
void Recorder::tryOpen() {
    // Only a failure is handled here. Success arrives through the opened signal, so portOpened()
    // must not be called from here as well.
    if (!m_link.open()) {
        cannotOpen(m_link.lastFailure());
        m_retry.start();
    }
}

// Null is accepted and means no share; the other methods test m_share before each use.
void Recorder::setShare(Share* share) {
    m_share = share;
    if (share) connect(share, &Share::command, this, &Recorder::clientCommand);
}

// One whole command at a time, and only between the device's lines: never into a line that is
// arriving, so that each line read stays the device's own.
void Recorder::clientCommand(const QByteArray& command, const QString& client) {
    const QString shown = QString::fromLatin1(command).trimmed();
    // A network port can be open while it still connects, so being open is not enough to take a
    // command.
    if (!m_link.isOpen() || m_link.connecting() || m_link.lost()) {
        if (m_metrics) m_metrics->shareCommandRefused("device-not-open");
        say(Priority::Warning, m_options.name,
            QStringLiteral("share: command %1 from %2 refused: %3 is not open")
                .arg(shown, client, m_options.port));
        return;
    }
    // With kWaitingCommands at 16, a command that finds 16 waiting is refused, and those already
    // queued keep their places.
    if (static_cast<int>(m_waiting.size()) >= kWaitingCommands) {
        if (m_metrics) m_metrics->shareCommandRefused("too-many-waiting");
        say(Priority::Warning, m_options.name,
            QStringLiteral("share: command %1 from %2 refused: %3 commands wait already")
                .arg(shown, client)
                .arg(kWaitingCommands));
        return;
    }
    // Queued even when it can go at once, so there is one path for writing and older commands go
    // first.
    m_waiting.push_back({command, client});
    if (m_framer.atLineStart()) writeWaitingCommands();
}

void Recorder::writeWaitingCommands() {
    while (!m_waiting.empty()) {
        // Copied and taken off the queue before the write, so the entry no longer depends on
        // m_waiting if the queue is cleared meanwhile, and it gets one outcome, not two. A failed
        // write does not end the loop: each command is counted and said by itself.
        const WaitingCommand next = m_waiting.front();
        m_waiting.pop_front();
        const QString shown = QString::fromLatin1(next.bytes).trimmed();
        if (m_link.write(next.bytes)) {
            if (m_metrics) m_metrics->shareCommandTaken();
            say(Priority::Info, m_options.name,
                QStringLiteral("share: command %1 from %2 sent to %3")
                    .arg(shown, next.client, m_options.port));
        } else {
            if (m_metrics) m_metrics->shareCommandRefused("write-failed");
            say(Priority::Warning, m_options.name,
                QStringLiteral("share: command %1 from %2 not sent: the write to %3 failed")
                    .arg(shown, next.client, m_options.port));
        }
    }
}

// Called when the port is lost and at stop, so a command given to one connection is never sent on
// the next.
void Recorder::refuseWaitingCommands() {
    for (const WaitingCommand& waiting : m_waiting) {
        if (m_metrics) m_metrics->shareCommandRefused("device-not-open");
        say(Priority::Warning, m_options.name,
            QStringLiteral("share: command %1 from %2 not sent: %3 went away")
                .arg(QString::fromLatin1(waiting.bytes).trimmed(), waiting.client, m_options.port));
    }
    m_waiting.clear();
}

// "COM3 (/dev/ttyUSB0)", "/dev/ttyUSB0 (/dev/ttyUSB0)"; a network address given as the port is
// said once.
QString Recorder::described(const QString& path) const {
    if (path == m_options.port && isNetworkAddressText(path)) return path;
    return QStringLiteral("%1 (%2)").arg(m_options.port, path);
}

// Says a run of failures once, with the reason of the first; later attempts are silent until
// portOpened() clears the flag. After a loss, the first failed reopening is therefore still said,
// and its text replaces the "lost" status.
void Recorder::cannotOpen(const SerialLink::OpenFailure& failure) {
    if (!m_reportedOpenFailure) {
        const QString message = QStringLiteral("cannot open %1: %2; trying again every %3 s")
                                    .arg(described(failure.port.systemPath), failure.error)
                                    .arg(m_options.retrySeconds);
        say(Priority::Warning, m_options.name, message);
        setStatus(message);
    }
    m_reportedOpenFailure = true;
}

void Recorder::portOpened() {
    const QString path = m_link.openedPort().systemPath;
    m_reportedOpenFailure = false;
    // Half a line from before the break must not be joined to the first bytes of the new
    // connection.
    m_framer.reset();
    if (m_share) m_share->deviceReset();
    // m_everOpened is set further down, so the first opening takes the other branch and is not
    // counted as a reopening. The time comes from m_down, which portLost() starts: 4230 ms is
    // shown as 4.2 s.
    if (m_everOpened) {
        say(Priority::Info, m_options.name,
            QStringLiteral("%1 open again after %2 s")
                .arg(described(path))
                .arg(m_down.isValid() ? m_down.elapsed() / 1000.0 : 0.0, 0, 'f', 1));
        if (m_metrics) m_metrics->reopened();
    } else {
        say(Priority::Info, m_options.name, QStringLiteral("%1 open").arg(described(path)));
    }
    setStatus(QStringLiteral("recording %1").arg(described(path)));
    m_everOpened = true;
    if (m_metrics) m_metrics->setUp(true);
    // The parameters come only on request; the device's own lines need none.
    m_link.write(commands::kReadBack);
}

// The link has closed the port and opens it again every few seconds, COM<n> resolved anew.
void Recorder::portLost(const QString& reason) {
    m_framer.reset();
    refuseWaitingCommands();
    if (m_share) m_share->deviceReset();
    if (m_metrics) m_metrics->setUp(false);
    // Nothing was recorded yet, so this is reported as a failure to open, once per run, and m_down
    // is not started. m_retry is not needed either, as the link does the reopening.
    if (!m_everOpened) {  // a network port whose first connection could not be made
        cannotOpen(m_link.lastFailure());
        return;
    }
    m_down.start();
    const QString message = QStringLiteral("%1 lost (%2); trying again every %3 s")
                                .arg(m_options.port, reason)
                                .arg(m_options.retrySeconds);
    say(Priority::Warning, m_options.name, message);
    setStatus(message);
}

// The order matters: both ways of reopening are switched off first, then the port is read, and the
// files are closed last, because readPort() may still write lines to them.
void Recorder::stop() {
    m_retry.stop();
    m_link.setReopenWhenLost(false);
    if (m_link.isOpen()) {
        readPort();  // what the driver holds now
        m_link.close();
    }
    refuseWaitingCommands();
    if (m_metrics) m_metrics->setUp(false);
    // Each file has its own try, so an error from the log does not keep the CSV file from being
    // closed. Errors are said here, since no later write would show them.
    for (auto [file, what] : {std::pair{&m_log, "log"}, std::pair{&m_csv, "CSV"}}) {
        try {
            file->close();
        } catch (const Error& e) {
            say(Priority::Error, m_options.name,
                QStringLiteral("closing the %1 file: %2").arg(QLatin1String(what), errorText(e)));
        }
    }
}

void Recorder::readPort() {
    take(m_link.readAll());
}

// The bytes may hold several lines, one, or part of one; the framer keeps the unfinished rest for
// the next call. Status lines go to both files, parameter lines to the CSV file, and garbage is
// only counted, though the share has already had its bytes.
void Recorder::take(const QByteArray& bytes) {
    if (m_share) m_share->deviceBytes(bytes);  // before the files: the clients wait on nothing
    for (const LineFramer::Line& line : m_framer.feed(bytes)) {
        // The time of handling, in UTC, taken once per line so that the CSV row and the metrics
        // agree. The metrics get seconds: 1500 ms becomes 1.5.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        switch (line.kind) {
            case LineKind::Status: {
                const StatusLine status(line.text);
                writeLog(status.text36());
                writeCsv(csvStatusRow(now, status));
                if (m_metrics) m_metrics->statusLine(status, now.toMSecsSinceEpoch() / 1000.0);
                break;
            }
            case LineKind::Parameter: {
                const ParameterLine parameters(line.text);
                writeCsv(csvParameterRow(now, parameters));
                if (m_metrics) m_metrics->parameterLine(parameters);
                break;
            }
            case LineKind::Garbage:
                if (m_metrics) m_metrics->garbage();
                break;
        }
    }
    // Tested after the whole batch: if the bytes end inside a line, the commands wait until a
    // later batch ends at a line's end.
    if (!m_waiting.empty() && m_framer.atLineStart()) writeWaitingCommands();
}

void Recorder::writeLog(const QByteArray& statusText) {
    if (m_options.logPath.isEmpty()) return;
    // Stays empty only when both the open and the write worked; wrote() reads it as the outcome.
    QString error;
    if (m_log.isOpen() || openLog(error)) {  // a reopen that failed is tried again
        try {
            appendClassicLogLine(m_log, statusText);
        } catch (const Error& e) {
            error = QStringLiteral("writing the log file: %1").arg(errorText(e));
        }
    }
    wrote("log", m_logFailing, error);
}

// As the log: a row that cannot be written whole is cut back, so the next one starts a line.
void Recorder::writeCsv(const QByteArray& row) {
    if (m_options.csvPath.isEmpty()) return;
    QString error;
    if (m_csv.isOpen() || openCsv(error)) {
        try {
            // Emptied under the recorder's hands (logrotate's copytruncate): the header first again.
            if (m_csv.size() == 0) {
                // One call for both, so that a failure is reported once for this row; a file still
                // empty then gets its header with the next row.
                m_csv.writeWhole(csvHeader() + row);
                say(Priority::Info, m_options.name,
                    QStringLiteral("the CSV file %1 was emptied (rotated by copying and truncating): its "
                                   "header is written again")
                        .arg(m_options.csvPath));
            } else {
                m_csv.writeWhole(row);
            }
        } catch (const Error& e) {
            error = QStringLiteral("writing the CSV file: %1").arg(errorText(e));
        }
    }
    wrote("CSV", m_csvFailing, error);
}

// Every line that failed is counted; a run of failures is said when it starts and when it ends.
void Recorder::wrote(const char* file, bool& failing, const QString& error) {
    if (error.isEmpty()) {
        if (failing)
            say(Priority::Info, m_options.name,
                QStringLiteral("the %1 file is written again").arg(QLatin1String(file)));
        failing = false;
        return;
    }
    // Lowercased for the metrics, so "CSV" is counted as "csv" while the messages keep the
    // capitals.
    if (m_metrics) m_metrics->writeFailed(QString::fromLatin1(file).toLower());
    if (!failing) say(Priority::Error, m_options.name, error);
    failing = true;
}

}  // namespace orvanel::recorder
