#include <QSerialPort>
#include <QSocketNotifier>

#include "device/receive_queue.h"
#include "device/serial_backend.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace orvanel {

namespace {
// Commands are a few bytes each: more than this still unwritten means the line does not move,
// and further commands are refused rather than piled up.
constexpr qint64 kWriteBacklog = 4096;

// QSerialPort reads by its driver's notifications (a socket notifier on the descriptor; on
// Windows overlapped reads completed through an I/O completion port) and its waitFor...()
// functions by waiting on the same sources. The two are never mixed here: Qt 6.4's Windows
// notifier takes one count of its semaphore for a whole queue of results, so that a wait after
// the event loop has taken them dequeues from an empty queue and crashes. Bytes are taken into the
// queue at each readyRead and counted and read from there; writes are left to the notifications.
//
// A device that goes away hangs its terminal up: the driver then reports a hangup (and an error)
// on the open descriptor, and every read returns no bytes. QSerialPort tells it differently from
// one Qt to the next: Qt 6.4 reports a ReadError (with a stale error text) on every read, Qt 6.8
// takes the empty reads silently and reports nothing until a write fails with a ResourceError.
// So the hangup is watched for on the descriptor itself, as an exception condition, which costs
// nothing while the line is idle or busy and fires at once when the device goes; the errors that
// QSerialPort does report are taken as the device gone too. On Windows a vanished adapter fails
// the pending overlapped wait or read, after which QSerialPort reads no more.
class QtSerialBackend : public SerialBackend {
public:
    QtSerialBackend() {
        QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port, [this](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError)
                deviceGone(QStringLiteral("the device went away"));
            else if (e == QSerialPort::ReadError)
                deviceGone(hungUp() ? QStringLiteral("the device went away")
                                    : QStringLiteral("read error: ") + m_port.errorString());
#ifdef Q_OS_WIN
            // A failed overlapped wait or read ends QSerialPort's reading for good, whatever its
            // code: an unplugged adapter fails it with "Access is denied.", a far end that hung up
            // (a pseudo-terminal under Wine) with a broken pipe.
            else if (e == QSerialPort::PermissionError)
                deviceGone(QStringLiteral("the device went away"));
            else if (e == QSerialPort::UnknownError)
                deviceGone(m_port.errorString() == qt_error_string(ERROR_BROKEN_PIPE)
                               ? QStringLiteral("the device went away")
                               : QStringLiteral("read error: ") + m_port.errorString());
#endif
        });
        QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] {
            if (takeFromDriver() && onReadyRead) onReadyRead();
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
        // QSerialPort's own buffer is emptied at each readyRead; bounded all the same.
        m_port.setReadBufferSize(ReceiveQueue::kCapacity);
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
        m_received.clear();
        m_lost = false;
    }

    bool isOpen() const override { return m_port.isOpen(); }

    qint64 bytesWaiting() override {
        if (!isOpen()) return 0;
        return m_received.size();
    }

    QByteArray readAll() override {
        if (!isOpen()) return {};
        QByteArray bytes = m_received.takeAll();
        // What QSerialPort kept while the queue was full comes in now, and is told as new bytes
        // from the event loop: a reader that reads at each readyRead would otherwise wait on it
        // for good (QSerialPort does not tell again what it told while the queue was full).
        if (takeFromDriver() && !m_toldPending) {
            m_toldPending = true;
            QMetaObject::invokeMethod(
                &m_port,
                [this] {
                    m_toldPending = false;
                    if (m_received.size() > 0 && onReadyRead) onReadyRead();
                },
                Qt::QueuedConnection);
        }
        return bytes;
    }

    // Handed to QSerialPort, which writes when its driver tells that the line takes bytes (on
    // Unix at the next turn of the event loop, on Windows as an overlapped write started then).
    bool write(const QByteArray& bytes) override {
        if (!isOpen()) return false;
        if (m_port.bytesToWrite() + bytes.size() > kWriteBacklog) return false;
        return m_port.write(bytes) == bytes.size();
    }

    void purge() override {
        if (!isOpen()) return;
        m_port.clear(QSerialPort::AllDirections);
        m_port.readAll();  // what QSerialPort itself held
        m_received.clear();
    }

private:
    // Moves what QSerialPort has buffered into the queue; true when anything came. A read of its
    // buffer, never a wait: on Windows it only restarts the overlapped read.
    bool takeFromDriver() {
        if (!m_port.isOpen() || m_port.bytesAvailable() == 0) return false;
        const qsizetype before = m_received.size();
        if (m_received.isFull()) return false;  // left to QSerialPort's bounded buffer
        m_received.append(m_port.read(ReceiveQueue::kCapacity - before));
        return m_received.size() > before;
    }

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
                takeFromDriver();
                if (m_received.size() > 0 && onReadyRead) onReadyRead();
                if (!m_lost) return;  // the reader closed or reopened it
                close();
                if (onLost) onLost(reason);
            },
            Qt::QueuedConnection);
    }

    QSerialPort m_port;
    ReceiveQueue m_received;
    std::unique_ptr<QSocketNotifier> m_hangup;
    bool m_lost = false;         // told, not yet closed
    bool m_toldPending = false;  // a readyRead for what readAll took in is on its way
};
}  // namespace

std::unique_ptr<SerialBackend> makeQtSerialBackend() {
    return std::make_unique<QtSerialBackend>();
}

}  // namespace orvanel
