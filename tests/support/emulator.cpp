/*
 * Runs the emulator for a test and gathers what it prints, with one body for Windows that reads
 * frames from a socket and one for other systems that owns a QProcess. pump() moves new output
 * into m_out and m_err, and it runs only inside calls from the test. m_out is never cut, so
 * nextLine() walks it by position while out() still returns it whole.
 */
#include "support/emulator.h"

#include <QElapsedTimer>

#ifdef Q_OS_WIN
#include <QTcpSocket>

#include "support/line_host.h"
#include "support/line_host_client.h"
#else
#include <signal.h>
#include <unistd.h>

#include <QFile>
#endif

namespace orvanel::test {

Emulator::Emulator() = default;

Emulator::~Emulator() {
    if (!running()) return;
    if (stop() == -1) {
#ifdef Q_OS_WIN
        m_socket->abort();  // the line host kills what it runs for a connection that went
#else
        m_process.kill();
        m_process.waitForFinished(5000);
#endif
    }
}

QByteArray Emulator::out() {
    pump(0);
    return m_out;
}

QByteArray Emulator::err() {
    pump(0);
    return m_err;
}

QString Emulator::nextLine(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        pump(0);
        const qsizetype lf = m_out.indexOf('\n', m_lineAt);
        if (lf >= 0) {
            const QByteArray line = m_out.mid(m_lineAt, lf - m_lineAt);
            // With "ab\ncd" in m_out the first call returns "ab" and leaves m_lineAt at 3; "cd" is
            // not returned until its line feed comes.
            m_lineAt = lf + 1;
            return QString::fromLocal8Bit(line).trimmed();
        }
        if (t.elapsed() >= timeoutMs || !running()) return {};
        pump(50);
    }
}

#ifdef Q_OS_WIN

using namespace line_host;

bool Emulator::start(const QStringList& args) {
    QByteArray request = kSim;
    for (const QString& arg : args) request += '\t' + arg.toUtf8();
    m_socket = askLineHost(request);
    m_started = true;
    return true;
}

bool Emulator::running() {
    pump(0);
    return m_started && !m_ended;
}

void Emulator::pump(int waitMs) {
    if (!m_socket) return;
    if (waitMs > 0 && m_socket->bytesAvailable() == 0) m_socket->waitForReadyRead(waitMs);
    m_in += m_socket->readAll();
    char kind;
    QByteArray payload;
    // m_in lasts between calls because a read from the socket can end in the middle of a frame.
    while (takeFrame(m_in, kind, payload)) {
        if (kind == kStdout) {
            m_out += payload;
        } else if (kind == kStderr) {
            m_err += payload;
        } else if (kind == kExit && payload.size() == 5) {
            m_ended = true;
            m_exitCode = payload[4] ? -2 : static_cast<int>(number(payload));
        }
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState && m_in.isEmpty() && !m_ended) {
        m_ended = true;  // the line host went
        m_exitCode = -2;
    }
}

void Emulator::signal(Signal which) {
    if (!running()) return;
    // In the order of Signal, whose value is the index: Hup is 2 and picks kHup.
    const char numbers[] = {kTerm, kInt, kHup, kUsr1};
    m_socket->write(frame(kSignal, QByteArray(1, numbers[static_cast<int>(which)])));
    m_socket->waitForBytesWritten(5000);
}

int Emulator::waitExit(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (running() && t.elapsed() < timeoutMs) pump(50);
    return m_ended ? m_exitCode : -1;
}

double Emulator::cpuSeconds() const {
    return -1;
}

#else

bool Emulator::start(const QStringList& args) {
    m_process.start(qEnvironmentVariable("ORVANEL_SIM"), args);
    return m_process.waitForStarted(10000);
}

bool Emulator::running() {
    return m_process.state() != QProcess::NotRunning;
}

void Emulator::pump(int waitMs) {
    if (waitMs > 0 && running() && m_process.bytesAvailable() == 0) m_process.waitForReadyRead(waitMs);
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

void Emulator::signal(Signal which) {
    // processId() is 0 once the process has ended, and kill() with 0 would signal the test's own
    // process group.
    if (!running()) return;
    const int numbers[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    ::kill(static_cast<pid_t>(m_process.processId()), numbers[static_cast<int>(which)]);
}

int Emulator::waitExit(int timeoutMs) {
    if (running() && !m_process.waitForFinished(timeoutMs)) return -1;
    // Output printed just before the end is still to be read.
    pump(0);
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
}

double Emulator::cpuSeconds() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    // The name in parentheses may hold spaces, so the fields are counted after the last ')': 11
    // and 12 are user and system time in clock ticks. At 100 ticks a second, 150 and 50 make 2
    // seconds.
    const QList<QByteArray> f = stat.readAll().split(')').last().trimmed().split(' ');
    return (f.value(11).toDouble() + f.value(12).toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

#endif

}  // namespace orvanel::test
