#include "device/serial_link.h"

#include "platform/system_path.h"

#include <QFileInfo>
#include <QTimer>

namespace orvanel {

SerialLink::SerialLink(std::unique_ptr<SerialBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_reopenTimer(new QTimer(this)) {
    m_backend->onLost = [this](const QString& reason) { lose(reason); };
    m_backend->onReadyRead = [this] { emit readyRead(); };
    m_reopenTimer->setInterval(2000);
    connect(m_reopenTimer, &QTimer::timeout, this, &SerialLink::reopenQuietly);
}

SerialLink::~SerialLink() {
    m_backend->onLost = nullptr;
    m_backend->onReadyRead = nullptr;
    m_backend->close();
}

void SerialLink::setPort(int number) {
    m_number = number;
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
    port.systemPath = openableName(m_devicePath);
    port.present = pathExists(m_devicePath);
    return port;
}

bool SerialLink::open(const std::function<bool(const OpenFailure&)>& askRetry) {
    m_backend->close();
    m_inOpen = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_inOpen};
    for (;;) {
        const ResolvedPort port = resolve();
        QString error;
        if (m_backend->open(port.systemPath, m_baud, error)) {
            m_opened = port;
            endLost(true);
            emit opened();
            return true;
        }
        m_failure = {port, error};
        if (!askRetry) return false;
        if (!askRetry(m_failure)) {
            endLost(false);  // given up
            return false;
        }
    }
}

void SerialLink::close() {
    m_backend->close();
    endLost(false);
}

bool SerialLink::isOpen() const {
    return m_backend->isOpen();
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
    if (m_reopenWhenLost) m_reopenTimer->start();
    emit deviceLost(reason);
}

void SerialLink::reopenQuietly() {
    if (!m_lost || m_inOpen) return;
    const ResolvedPort port = resolve();
    // A link being replaced (removed, then made again) is waited for, not fallen back from.
    if (m_opened.viaLink && !port.viaLink) return;
    if (!port.present) return;  // nothing there yet
    QString error;
    if (m_backend->open(port.systemPath, m_baud, error)) {
        m_opened = port;
        endLost(true);
    } else {
        m_failure = {port, error};
        emit reopenFailed(m_failure);
    }
}

void SerialLink::endLost(bool isBack) {
    if (!m_lost) return;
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
