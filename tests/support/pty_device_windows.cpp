// The device end of the serial line under Wine (see pty_device.h): a pseudo-terminal the line host
// makes and plays for the test on the Linux side; the program reaches its slave side as COM<n>.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <stdexcept>
#include <utility>

#include <windows.h>

#include "support/line_host.h"
#include "support/line_host_client.h"
#include "support/pty_device.h"

namespace orvanel::test {

using namespace line_host;

namespace {
constexpr int kAnswerMs = 10000;  // the line host answers in milliseconds; bound for a loaded machine
constexpr int kComPorts = 9;      // the prefix maps COM1 to COM9
}  // namespace

std::unique_ptr<SerialBackend> testSerialBackend() {
    return makeQtSerialBackend();
}

bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

QString shownPortName(int number, const QString&) {
    return QStringLiteral("COM%1").arg(number);
}

// The links COM<n> lead to are the line host's; what the program keeps in its own ports folder (a
// COM number's network address, its token) goes to a folder of the test's own, as on Linux: the
// prefixes of all tests share one profile, so a test's address would otherwise outlive it.
PortsFolder::PortsFolder() {
    m_hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    for (int n = 1; n <= kComPorts; ++n) unlink(n);
}

PortsFolder::~PortsFolder() {
    for (int n = 1; n <= kComPorts; ++n) unlink(n);
    if (m_hadPrevious)
        qputenv("XDG_CONFIG_HOME", m_previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString PortsFolder::path() const {
    return lineHostPortsFolder();
}

void PortsFolder::link(int number, const QString& target) const {
    askLineHost(QByteArray(kLink) + ' ' + QByteArray::number(number) + ' ' + target.toUtf8());
}

void PortsFolder::unlink(int number) const {
    askLineHost(QByteArray(kUnlink) + ' ' + QByteArray::number(number));
}

PtyDevice::PtyDevice() {
    QByteArray answer;
    m_socket = askLineHost(kPty, &answer);
    m_slavePath = QString::fromUtf8(answer);
    m_up = true;
}

PtyDevice::~PtyDevice() {
    hangUp();
}

bool PtyDevice::pump(int waitMs, const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        m_in += m_socket->readAll();
        char kind;
        QByteArray payload;
        while (takeFrame(m_in, kind, payload)) {
            if (kind == kRead)
                m_written += payload;
            else if (kind == kTaken && payload.size() == 4)
                m_taken = number(payload);
            else if (kind == kHungUp)
                m_up = false;
            else if (kind == kLine)
                m_line = payload;
        }
        if (done()) return true;
        const qint64 left = waitMs - timer.elapsed();
        if (left <= 0 || m_socket->state() != QAbstractSocket::ConnectedState) return false;
        m_socket->waitForReadyRead(static_cast<int>(qMin<qint64>(left, 5)));
    }
}

void PtyDevice::send(const QByteArray& bytes) {
    if (!m_up || bytes.isEmpty()) return;
    m_socket->write(frame(kWrite, bytes));
    while (m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(kAnswerMs)) {
    }
}

qsizetype PtyDevice::sendSome(const QByteArray& bytes) {
    if (!m_up) return 0;
    m_taken = -1;
    m_socket->write(frame(kWriteSome, bytes));
    m_socket->waitForBytesWritten(kAnswerMs);
    if (!pump(kAnswerMs, [this] { return m_taken >= 0; }))
        throw std::runtime_error("the line host did not answer a write");
    return static_cast<qsizetype>(m_taken);
}

// The program writes at its driver's notifications: the event loop runs while the test waits.
QByteArray PtyDevice::received(int waitMs, int quietMs) {
    QByteArray bytes;
    if (!m_up) return std::exchange(m_written, {});
    m_socket->write(frame(kListen));
    m_socket->flush();
    QElapsedTimer timer;
    timer.start();
    int limit = waitMs;
    for (;;) {
        QCoreApplication::processEvents();
        pump(0, [] { return true; });
        if (!m_written.isEmpty()) {
            bytes += std::exchange(m_written, {});
            timer.restart();
            limit = quietMs;
        }
        if (timer.elapsed() >= limit || m_socket->state() != QAbstractSocket::ConnectedState) break;
        m_socket->waitForReadyRead(5);
    }
    m_socket->write(frame(kPause));
    m_socket->waitForBytesWritten(kAnswerMs);
    return bytes;
}

// Returns once the line host has closed the master, as closing it does on Linux.
void PtyDevice::hangUp() {
    if (!m_up) return;
    m_socket->write(frame(kHangUp));
    m_socket->waitForBytesWritten(kAnswerMs);
    if (!pump(kAnswerMs, [this] { return !m_up; })) m_up = false;
}

PtyDevice::LineSettings PtyDevice::lineSettings() {
    m_line.clear();
    m_socket->write(frame(kAskLine));
    m_socket->waitForBytesWritten(kAnswerMs);
    if (!pump(kAnswerMs, [this] { return !m_line.isEmpty(); }) || m_line.size() != 7 * 4)
        throw std::runtime_error("the line host did not tell the line settings");
    const auto at = [this](int i) { return static_cast<int>(number(m_line, 4 * i)); };
    LineSettings line;
    line.baud = at(0);
    line.dataBits = at(1);
    line.parity = at(2);
    line.twoStopBits = at(3);
    line.rtsCts = at(4);
    line.xonXoff = at(5);
    line.receiverOn = at(6);
    return line;
}

bool PtyDevice::isUp() const {
    return m_up;
}

}  // namespace orvanel::test
