#include "device/TQCCom32.h"

#include "device/port_names.h"
#include "platform/dialogs.h"

namespace orvanel {

TQCCom32::TQCCom32(QObject* parent, std::unique_ptr<SerialBackend> backend)
    : QObject(parent), m_backend(std::move(backend)) {}

TQCCom32::~TQCCom32() {
    Close();
}

void TQCCom32::setPort(int port) {
    if (port == m_port) return;
    m_port = port;
    if (Opened()) Open();
}

void TQCCom32::setBaud(int baud) {
    if (baud == m_baud) return;
    m_baud = baud;
    if (Opened()) Open();
}

bool TQCCom32::Open() {
    Close();
    for (;;) {
        const ResolvedPort port = resolvePort(m_port);
        QString error;
        if (m_backend->open(port.systemPath, m_baud, error)) {
            emit opened();
            return true;
        }
        if (!ShowErrors) return false;
        QString text = QStringLiteral("Error opening %1: ").arg(port.comName);
        if (port.systemPath != port.comName)
            text += QStringLiteral("%1 (%2)").arg(error, port.systemPath);
        else
            text += error;
        if (dialogs().abortRetry(QStringLiteral("Warning"), text)) return false;
    }
}

void TQCCom32::Close() {
    m_backend->close();
}

bool TQCCom32::Opened() const {
    return m_backend->isOpen();
}

int TQCCom32::InCount() {
    return Opened() ? static_cast<int>(m_backend->bytesWaiting()) : 0;
}

void TQCCom32::Purge() {
    if (Opened()) m_backend->purge();
}

QByteArray TQCCom32::ReadAvailable() {
    if (!Opened() && !Open()) return {};
    return m_backend->readAll();
}

bool TQCCom32::WriteString(const QByteArray& command) {
    if (!Opened() && !Open()) return false;
    return m_backend->write(command);
}

}  // namespace orvanel
