/*
 * Passes port work to a serial link and relays its signals. Reads and writes open a closed port
 * first, so with ShowErrors set they too can stop in the retry box. Destruction closes the link
 * even when the component doesn't own it.
 */
#include "device/TQCCom32.h"

#include "platform/dialogs.h"

namespace orvanel {

TQCCom32::TQCCom32(QObject* parent, std::unique_ptr<SerialBackend> backend)
    : TQCCom32(*new SerialLink(std::move(backend)), parent) {
    // The delegated constructor only stores the link; as a child it is deleted by QObject, after
    // the destructor's Close.
    m_link->setParent(this);
}

TQCCom32::TQCCom32(SerialLink& link, QObject* parent) : QObject(parent), m_link(&link) {
    m_link->setReopenInterval(m_reopenIntervalMs);
    connect(m_link, &SerialLink::deviceLost, this, &TQCCom32::portLost);
    connect(m_link, &SerialLink::back, this, &TQCCom32::portBack);
    connect(m_link, &SerialLink::opened, this, &TQCCom32::opened);
}

TQCCom32::~TQCCom32() {
    Close();
}

void TQCCom32::setPort(int port) {
    if (port == m_link->port()) return;
    m_link->setPort(port);
    // A closed port only keeps the number for its next opening.
    if (Opened()) Open();
}

void TQCCom32::setBaud(int baud) {
    if (baud == m_link->baud()) return;
    m_link->setBaud(baud);
    if (Opened()) Open();
}

bool TQCCom32::Open() {
    if (!ShowErrors) return m_link->open();
    return m_link->open([](const SerialLink::OpenFailure& failure) {
        const ResolvedPort& port = failure.port;
        // COM3 at /dev/ttyUSB0 puts that path in parentheses after the error.
        QString text = QStringLiteral("Error opening %1: ").arg(port.comName);
        if (port.systemPath != port.comName)
            text += QStringLiteral("%1 (%2)").arg(failure.error, port.systemPath);
        else
            text += failure.error;
        return !dialogs().abortRetry(QStringLiteral("Warning"), text);
    });
}

void TQCCom32::Close() {
    m_link->close();
}

bool TQCCom32::Opened() const {
    return m_link->isOpen();
}

int TQCCom32::InCount() {
    return static_cast<int>(m_link->bytesWaiting());
}

void TQCCom32::Purge() {
    m_link->purge();
}

QByteArray TQCCom32::ReadAvailable() {
    // Empty means either nothing waiting or a failed open; Opened() tells them apart.
    if (!Opened() && !Open()) return {};
    return m_link->readAll();
}

bool TQCCom32::WriteString(const QByteArray& command) {
    if (!Opened() && !Open()) return false;
    return m_link->write(command);
}

void TQCCom32::setReopenInterval(int milliseconds) {
    m_reopenIntervalMs = milliseconds;
    m_link->setReopenInterval(milliseconds);
}

}  // namespace orvanel
