#include "recorder/recorder.h"

#include <QDateTime>
#include <cstdio>

#include "device/commands.h"
#include "device/report_lines.h"
#include "logging/classic_log.h"
#include "platform/errors.h"
#include "recorder/csv_rows.h"
#include "recorder/metrics.h"

namespace orvanel::recorder {

namespace {
constexpr int kBaud = 4800;

void say(const QString& name, const QString& message) {
    std::fprintf(stderr, "orvanel-recorder[%s]: %s\n", name.toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
}
}  // namespace

Recorder::Recorder(Options options, Metrics* metrics, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_metrics(metrics) {
    if (const int number = comPortNumber(m_options.port))
        m_link.setPort(number);
    else
        m_link.setDevicePath(m_options.port);
    m_link.setBaud(kBaud);
    m_link.setReopenInterval(m_options.retrySeconds * 1000);
    m_link.setReopenWhenLost(true);
    m_retry.setSingleShot(true);
    m_retry.setInterval(m_options.retrySeconds * 1000);
    connect(&m_retry, &QTimer::timeout, this, &Recorder::tryOpen);
    connect(&m_link, &SerialLink::readyRead, this, &Recorder::readPort);
    connect(&m_link, &SerialLink::deviceLost, this, &Recorder::portLost);
    connect(&m_link, &SerialLink::back, this, &Recorder::portOpened);
    connect(&m_link, &SerialLink::reopenFailed, this, &Recorder::cannotOpen);
    if (m_metrics) m_metrics->setUp(false);
}

Recorder::~Recorder() = default;

bool Recorder::openLog(QString& error) {
    if (m_options.logPath.isEmpty()) return true;
    m_log.assign(m_options.logPath);
    try {
        m_log.append();
    } catch (const Error& e) {
        error = QStringLiteral("cannot open the log file %1: %2").arg(m_options.logPath, e.message());
        return false;
    }
    return true;
}

bool Recorder::openCsv(QString& error) {
    if (m_options.csvPath.isEmpty()) return true;
    m_csv.setFileName(m_options.csvPath);
    if (!m_csv.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot open the CSV file %1: %2").arg(m_options.csvPath, m_csv.errorString());
        return false;
    }
    // A file that is new (or was emptied by rotation) starts with the header.
    if (m_csv.size() == 0 && (m_csv.write(csvHeader()) < 0 || !m_csv.flush())) {
        error =
            QStringLiteral("cannot write the CSV file %1: %2").arg(m_options.csvPath, m_csv.errorString());
        m_csv.close();
        return false;
    }
    return true;
}

bool Recorder::openFiles(QString& error) {
    return openLog(error) && openCsv(error);
}

void Recorder::reopenFiles() {
    QString error;
    try {
        m_log.close();
    } catch (const Error&) {
        // the old file is released either way
    }
    m_csv.close();
    if (!openLog(error)) say(m_options.name, error + QStringLiteral("; will try again with the next line"));
    error.clear();
    if (!openCsv(error)) say(m_options.name, error + QStringLiteral("; will try again with the next line"));
    m_logFailing = m_csvFailing = false;
    say(m_options.name, QStringLiteral("log files reopened"));
}

void Recorder::start() {
    tryOpen();
}

void Recorder::tryOpen() {
    if (!m_link.open()) {
        cannotOpen(m_link.lastFailure());
        m_retry.start();
        return;
    }
    portOpened();
}

void Recorder::cannotOpen(const SerialLink::OpenFailure& failure) {
    if (!m_reportedOpenFailure)
        say(m_options.name, QStringLiteral("cannot open %1 (%2): %3; trying again every %4 s")
                                .arg(m_options.port, failure.port.systemPath, failure.error)
                                .arg(m_options.retrySeconds));
    m_reportedOpenFailure = true;
}

void Recorder::portOpened() {
    const QString path = m_link.openedPort().systemPath;
    m_reportedOpenFailure = false;
    m_framer.reset();
    if (m_everOpened) {
        say(m_options.name, QStringLiteral("%1 (%2) open again after %3 s")
                                .arg(m_options.port, path)
                                .arg(m_down.isValid() ? m_down.elapsed() / 1000.0 : 0.0, 0, 'f', 1));
        if (m_metrics) m_metrics->reopened();
    } else {
        say(m_options.name, QStringLiteral("%1 (%2) open").arg(m_options.port, path));
    }
    m_everOpened = true;
    if (m_metrics) m_metrics->setUp(true);
    // The parameters come only on request; the device's own lines need none.
    m_link.write(commands::kReadBack);
}

// The link has closed the port and opens it again every few seconds, COM<n> resolved anew.
void Recorder::portLost(const QString& reason) {
    m_framer.reset();
    m_down.start();
    if (m_metrics) m_metrics->setUp(false);
    say(m_options.name, QStringLiteral("%1 lost (%2); trying again every %3 s")
                            .arg(m_options.port, reason)
                            .arg(m_options.retrySeconds));
}

void Recorder::stop() {
    m_retry.stop();
    m_link.setReopenWhenLost(false);
    if (m_link.isOpen()) {
        readPort();  // what the driver holds now
        m_link.close();
    }
    if (m_metrics) m_metrics->setUp(false);
    try {
        if (m_log.isOpen()) {
            m_log.flush();
            m_log.close();
        }
    } catch (const Error& e) {
        say(m_options.name, QStringLiteral("closing the log file: %1").arg(e.message()));
    }
    if (m_csv.isOpen()) m_csv.close();
}

void Recorder::readPort() {
    take(m_link.readAll());
}

void Recorder::take(const QByteArray& bytes) {
    for (const LineFramer::Line& line : m_framer.feed(bytes)) {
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
}

void Recorder::writeLog(const QByteArray& statusText) {
    if (m_options.logPath.isEmpty()) return;
    try {
        if (!m_log.isOpen()) m_log.append();  // a reopen that failed is tried again
        appendClassicLogLine(m_log, statusText);
        if (m_logFailing) say(m_options.name, QStringLiteral("the log file is written again"));
        m_logFailing = false;
    } catch (const Error& e) {
        if (m_metrics) m_metrics->writeFailed(QStringLiteral("log"));
        if (!m_logFailing) say(m_options.name, QStringLiteral("writing the log file: %1").arg(e.message()));
        m_logFailing = true;
    }
}

void Recorder::writeCsv(const QByteArray& row) {
    if (m_options.csvPath.isEmpty()) return;
    QString error;
    bool ok = m_csv.isOpen() || openCsv(error);
    if (ok) {
        ok = m_csv.write(row) == row.size() && m_csv.flush();
        if (!ok) error = m_csv.errorString();
    }
    if (ok) {
        if (m_csvFailing) say(m_options.name, QStringLiteral("the CSV file is written again"));
        m_csvFailing = false;
        return;
    }
    if (m_metrics) m_metrics->writeFailed(QStringLiteral("csv"));
    if (!m_csvFailing) say(m_options.name, QStringLiteral("writing the CSV file: %1").arg(error));
    m_csvFailing = true;
}

}  // namespace orvanel::recorder
