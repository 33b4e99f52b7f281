#include <QSerialPort>
#include <QSocketNotifier>

#include "device/serial_backend.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace orvanel {

namespace {
// What is kept of bytes that nobody reads (the monitor closed, a box up): about a hundred lines.
// Beyond it the driver holds the rest, and a flood from a fast source on the wrong port cannot
// fill the memory.
constexpr qint64 kReadBufferSize = 4096;

// A device that goes away hangs its terminal up: the driver then reports a hangup (and an error)
// on the open descriptor, and every read returns no bytes. QSerialPort tells it differently from
// one Qt to the next: Qt 6.4 reports a ReadError (with a stale error text) on every read, Qt 6.8
// takes the empty reads silently and reports nothing until a write fails with a ResourceError.
// So the hangup is watched for on the descriptor itself, as an exception condition, which costs
// nothing while the line is idle or busy and fires at once when the device goes; the errors that
// QSerialPort does report are taken as the device gone too.
class QtSerialBackend : public SerialBackend {
public:
    QtSerialBackend() {
        QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port, [this](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError)
                deviceGone(QStringLiteral("the device went away"));
            else if (e == QSerialPort::ReadError)
                deviceGone(hungUp() ? QStringLiteral("the device went away")
                                    : QStringLiteral("read error: ") + m_port.errorString());
        });
        QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] {
            if (onReadyRead) onReadyRead();
        });
    }

    bool open(const QString& systemPath, int baud, QString& error) override {
        close();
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
#ifdef Q_OS_UNIX
        m_hangup = std::make_unique<QSocketNotifier>(m_port.handle(), QSocketNotifier::Exception);
        QObject::connect(m_hangup.get(), &QSocketNotifier::activated, &m_port, [this] {
            if (hungUp()) deviceGone(QStringLiteral("the device went away"));
        });
#endif
        return true;
    }

    void close() override {
        m_hangup.reset();  // before the descriptor goes
        if (m_port.isOpen()) m_port.close();
        m_port.clearError();
        m_lost = false;
    }

    bool isOpen() const override { return m_port.isOpen(); }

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
    bool hungUp() const {
#ifdef Q_OS_UNIX
        if (!m_port.isOpen()) return false;
        pollfd p{m_port.handle(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
        return false;
#endif
    }

    // The first sign of a vanished device; the signs keep coming while it stays open (each read
    // of the hung-up terminal), so the port is closed, from the event loop rather than from inside
    // QSerialPort's own notification, once what arrived before has been handed on.
    void deviceGone(const QString& reason) {
        if (!m_port.isOpen() || m_lost) return;
        m_lost = true;
        if (m_hangup) m_hangup->setEnabled(false);
        QMetaObject::invokeMethod(
            &m_port,
            [this, reason] {
                if (!m_lost) return;  // closed or opened again meanwhile
                if (m_port.bytesAvailable() > 0 && onReadyRead) onReadyRead();
                close();
                if (onLost) onLost(reason);
            },
            Qt::QueuedConnection);
    }

    QSerialPort m_port;
    std::unique_ptr<QSocketNotifier> m_hangup;
    bool m_lost = false;  // told, not yet closed
};
}  // namespace

std::unique_ptr<SerialBackend> makeQtSerialBackend() {
    return std::make_unique<QtSerialBackend>();
}

}  // namespace orvanel
