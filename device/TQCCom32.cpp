#include "device/TQCCom32.h"

#include <QTimer>

#include "device/port_names.h"
#include "platform/dialogs.h"

namespace orvanel {

TQCCom32::TQCCom32(QObject* parent, std::unique_ptr<SerialBackend> backend)
    : QObject(parent), m_backend(std::move(backend)), m_reopenTimer(new QTimer(this)) {
    m_backend->onLost = [this] { deviceLost(); };
    m_reopenTimer->setInterval(kReopenIntervalMs);
    connect(m_reopenTimer, &QTimer::timeout, this, &TQCCom32::reopenQuietly);
}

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
    m_backend->close();
    m_inOpen = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_inOpen};
    for (;;) {
        const ResolvedPort port = resolvePort(m_port);
        QString error;
        if (m_backend->open(port.systemPath, m_baud, error)) {
            endLost(true);
            emit opened();
            return true;
        }
        if (!ShowErrors) return false;
        QString text = QStringLiteral("Error opening %1: ").arg(port.comName);
        if (port.systemPath != port.comName)
            text += QStringLiteral("%1 (%2)").arg(error, port.systemPath);
        else
            text += error;
        if (dialogs().abortRetry(QStringLiteral("Warning"), text)) {
            endLost(false);  // the user gave the port up
            return false;
        }
    }
}

void TQCCom32::Close() {
    m_backend->close();
    endLost(false);
}

void TQCCom32::setReopenWhenLost(bool on) {
    m_reopenWhenLost = on;
    if (on && m_lost)
        m_reopenTimer->start();
    else
        m_reopenTimer->stop();
}

void TQCCom32::deviceLost() {
    if (m_lost) return;
    m_lost = true;
    if (m_reopenWhenLost) m_reopenTimer->start();
    emit portLost();
}

void TQCCom32::reopenQuietly() {
    if (!m_lost || m_inOpen) return;
    const ResolvedPort port = resolvePort(m_port);
    if (!port.present) return;  // nothing there yet
    QString error;
    if (m_backend->open(port.systemPath, m_baud, error)) endLost(true);
}

void TQCCom32::endLost(bool back) {
    if (!m_lost) return;
    m_lost = false;
    m_reopenTimer->stop();
    if (back) emit portBack();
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
