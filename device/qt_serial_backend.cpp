#include <QPointer>
#include <QSerialPort>

#include "device/serial_backend.h"

namespace orvanel {

namespace {
// What is kept of bytes that nobody reads (the monitor closed, a box up): about a hundred lines.
// Beyond it the driver holds the rest, and a flood from a fast source on the wrong port cannot
// fill the memory.
constexpr qint64 kReadBufferSize = 4096;

class QtSerialBackend : public SerialBackend {
public:
    QtSerialBackend() {
        // A vanished device makes QSerialPort report ReadError (or ResourceError) in a tight loop
        // while it stays "open"; the first such error is taken as the device gone.
        QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                         [this](QSerialPort::SerialPortError e) {
                             if (e != QSerialPort::ReadError && e != QSerialPort::ResourceError) return;
                             if (!m_port.isOpen() || m_lost) return;
                             m_lost = true;
                             // Closed from the event loop, not from inside QSerialPort's own notification.
                             QMetaObject::invokeMethod(
                                 &m_port,
                                 [this] {
                                     if (!m_lost) return;  // opened again meanwhile
                                     if (m_port.isOpen()) m_port.close();
                                     if (onLost) onLost();
                                 },
                                 Qt::QueuedConnection);
                         });
    }

    bool open(const QString& systemPath, int baud, QString& error) override {
        close();
        m_lost = false;
        m_port.setPortName(systemPath);
        m_port.setBaudRate(baud);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        m_port.setReadBufferSize(kReadBufferSize);
        if (!m_port.open(QIODevice::ReadWrite)) {
            error = m_port.errorString();
            m_port.clearError();
            return false;
        }
        // A pseudo-terminal has no modem lines: failing to drop them is no failure to open.
        m_port.setDataTerminalReady(false);
        m_port.setRequestToSend(false);
        m_port.clearError();
        return true;
    }

    void close() override {
        if (m_port.isOpen()) m_port.close();
        m_port.clearError();
    }

    bool isOpen() const override { return m_port.isOpen() && !m_lost; }

    qint64 bytesWaiting() override {
        if (!isOpen()) return 0;
        m_port.waitForReadyRead(0);  // takes in what the driver holds now
        return isOpen() ? m_port.bytesAvailable() : 0;
    }

    QByteArray readAll() override {
        if (!isOpen()) return {};
        m_port.waitForReadyRead(0);
        return m_port.readAll();
    }

    bool write(const QByteArray& bytes) override {
        if (!isOpen()) return false;
        if (m_port.write(bytes) != bytes.size()) return false;
        while (m_port.bytesToWrite() > 0)
            if (!m_port.waitForBytesWritten(1000)) return false;
        return true;
    }

    void purge() override {
        if (isOpen()) m_port.clear(QSerialPort::AllDirections);
    }

private:
    QSerialPort m_port;
    bool m_lost = false;
};
}  // namespace

std::unique_ptr<SerialBackend> makeQtSerialBackend() {
    return std::make_unique<QtSerialBackend>();
}

}  // namespace orvanel
