/*
 * Keeps one transport current, serial or network, and turns its callbacks into the link's signals.
 * An open resolves the port, picks the transport and opens it; a serial port is up at once, while
 * a network port leaves m_pendingOpen or m_reopening set until connected() or transportLost()
 * settles it. m_lost spans the time from a loss to its end and is changed by lose() and endLost()
 * alone; while it is set and reopening is on, the timer drives reopenQuietly().
 */
#include "device/serial_link.h"

#include "platform/system_path.h"

#include <QFileInfo>
#include <QTimer>

#include "device/network_address.h"

namespace orvanel {

namespace {
// The callbacks are cleared before the close, so that nothing the transport still tells reaches a
// link being destroyed.
void unwire(SerialBackend& transport) {
    transport.onLost = nullptr;
    transport.onReadyRead = nullptr;
    transport.onConnected = nullptr;
    transport.close();
}
}  // namespace

SerialLink::SerialLink(std::unique_ptr<SerialBackend> backend, QObject* parent)
    : QObject(parent),
      m_serial(std::move(backend)),
      m_backend(m_serial.get()),
      m_reopenTimer(new QTimer(this)) {
    m_serial->onLost = [this](const QString& reason) { transportLost(reason); };
    m_serial->onReadyRead = [this] { emit readyRead(); };
    m_serial->onConnected = [this] { connected(); };
    m_reopenTimer->setInterval(2000);
    connect(m_reopenTimer, &QTimer::timeout, this, &SerialLink::reopenQuietly);
}

SerialLink::~SerialLink() {
    unwire(*m_serial);
    if (m_network) unwire(*m_network);
}

void SerialLink::setPort(int number) {
    m_number = number;
    // A path that is set wins over the number in resolve(), so it must go for the number to count.
    m_devicePath.clear();
}

void SerialLink::setDevicePath(const QString& path) {
    m_devicePath = path;
}

void SerialLink::setBaud(int baud) {
    m_baud = baud;
}

ResolvedPort SerialLink::resolve() const {
    if (m_devicePath.isEmpty()) return resolvePort(m_number);
    ResolvedPort port;
    // A path whose bytes are not UTF-8 (a link in such a folder) is opened where it leads.
    port.comName = m_devicePath;
    port.network = isNetworkAddressText(m_devicePath);
    port.systemPath = port.network ? m_devicePath : openableName(m_devicePath);
    // A network address counts as present unchecked, so a quiet reopen finds out only by
    // connecting.
    port.present = port.network || pathExists(m_devicePath);
    return port;
}

SerialBackend& SerialLink::transportFor(const ResolvedPort& port) {
    if (!port.network) return *m_serial;
    if (!m_network) {
        m_network = makeNetworkBackend();
        m_network->onLost = [this](const QString& reason) { transportLost(reason); };
        m_network->onReadyRead = [this] { emit readyRead(); };
        m_network->onConnected = [this] { connected(); };
    }
    m_network->setCredentials(port.tokenFile, port.certificateFile);
    return *m_network;
}

bool SerialLink::openTransport(const ResolvedPort& port, QString& error) {
    if (!port.mappingError.isEmpty()) {
        error = port.mappingError;
        return false;
    }
    SerialBackend& transport = transportFor(port);
    // Going from one transport to the other closes the one left behind, so that both are never
    // open together.
    if (&transport != m_backend) m_backend->close();
    m_backend = &transport;
    return transport.open(port.systemPath, m_baud, error);
}

bool SerialLink::open(const std::function<bool(const OpenFailure&)>& askRetry) {
    m_backend->close();
    m_pendingOpen = m_reopening = false;
    // Timer ticks that arrive while askRetry runs find this flag and do nothing; Done clears it on
    // every way out, an exception included.
    m_inOpen = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_inOpen};
    for (;;) {
        // Resolved in each round, so that a retry sees a link or address changed since the last
        // one.
        const ResolvedPort port = resolve();
        QString error;
        if (openTransport(port, error)) {
            m_opened = port;
            if (m_backend->connecting()) {
                m_pendingOpen = true;  // opened() or a loss follows
                return true;
            }
            endLost(true);
            emit opened();
            return true;
        }
        m_failure = {port, error};
        // Without askRetry a loss stands and the timer goes on trying; a refusal ends it.
        if (!askRetry) return false;
        if (!askRetry(m_failure)) {
            endLost(false);  // given up
            return false;
        }
    }
}

void SerialLink::close() {
    m_backend->close();
    m_pendingOpen = m_reopening = false;
    endLost(false);
}

bool SerialLink::isOpen() const {
    return m_backend->isOpen();
}

bool SerialLink::connecting() const {
    return m_backend->connecting();
}

// An open by the caller ends in opened(), after back() if the link was lost; a quiet reopen tells
// back() only.
void SerialLink::connected() {
    if (m_pendingOpen) {
        m_pendingOpen = false;
        endLost(true);
        emit opened();
    } else if (m_reopening) {
        m_reopening = false;
        endLost(true);
    }
}

// The transport closed itself: its device went, or the connection that an open or a quiet reopen
// waits for could not be made.
void SerialLink::transportLost(const QString& reason) {
    // m_lost stays set here, so the next tick tries again.
    if (m_reopening) {
        m_reopening = false;
        m_failure = {m_opened, reason};
        emit reopenFailed(m_failure);
        return;
    }
    const bool wasPending = m_pendingOpen;
    m_pendingOpen = false;
    // lose() would return silently on a link already lost, so the failure is told as
    // reopenFailed() instead.
    if (wasPending && m_lost) {  // opened again while lost, and still not there
        m_failure = {m_opened, reason};
        emit reopenFailed(m_failure);
        return;
    }
    if (wasPending) m_failure = {m_opened, reason};
    lose(reason);
}

void SerialLink::setReopenWhenLost(bool on) {
    m_reopenWhenLost = on;
    if (on && m_lost)
        m_reopenTimer->start();
    else
        m_reopenTimer->stop();
}

void SerialLink::setReopenInterval(int milliseconds) {
    m_reopenTimer->setInterval(milliseconds);
}

void SerialLink::lose(const QString& reason) {
    if (m_lost) return;
    m_lost = true;
    m_lostReason = reason;
    if (m_reopenWhenLost) m_reopenTimer->start();
    emit deviceLost(reason);
}

void SerialLink::reopenQuietly() {
    // With the default 2000 ms tick and 10000 ms connect timeout, several ticks can fall within
    // one attempt; m_reopening lets them pass.
    if (!m_lost || m_inOpen || m_reopening || m_pendingOpen) return;
    const ResolvedPort port = resolve();
    // A link being replaced (removed, then made again) is waited for, not fallen back from.
    if (m_opened.viaLink && !port.viaLink) return;
    if (!port.present) return;  // nothing there yet
    QString error;
    if (openTransport(port, error)) {
        // Set before the connection is made, so that transportLost() names this port if it fails.
        m_opened = port;
        if (m_backend->connecting())
            m_reopening = true;  // back once connected
        else
            endLost(true);
    } else {
        m_failure = {port, error};
        emit reopenFailed(m_failure);
    }
}

void SerialLink::endLost(bool isBack) {
    if (!m_lost) return;
    // Cleared before back() is emitted, so that its receivers already see lost() as false.
    m_lost = false;
    m_reopenTimer->stop();
    if (isBack) emit back();
}

qint64 SerialLink::bytesWaiting() {
    return isOpen() ? m_backend->bytesWaiting() : 0;
}

QByteArray SerialLink::readAll() {
    return isOpen() ? m_backend->readAll() : QByteArray();
}

bool SerialLink::write(const QByteArray& bytes) {
    return isOpen() && m_backend->write(bytes);
}

void SerialLink::purge() {
    if (isOpen()) m_backend->purge();
}

}  // namespace orvanel
