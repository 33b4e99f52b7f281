#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "device/network_address.h"
#include "device/port_names.h"
#include "device/receive_queue.h"
#include "device/serial_backend.h"
#include "device/share_protocol.h"
#include "device/telnet.h"

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#ifdef Q_OS_WIN
// In this order: mstcpip.h uses winsock2.h's types.
#include <winsock2.h>
// clang-format off
#include <mstcpip.h>
// clang-format on
#endif

namespace orvanel {

namespace {
constexpr qint64 kWriteBacklog = 4096;  // as the serial port's
// What the socket may hold beyond the queue while nobody reads: the server then waits on TCP's
// own window, as a serial driver that nobody reads loses what comes.
constexpr qint64 kSocketBuffer = 16384;
// A peer that went away without a word (its power cut, a cable pulled) is told by TCP's keepalive
// probes on an idle line, and by unanswered writes otherwise, within about a minute.
constexpr int kKeepIdleSeconds = 30, kKeepIntervalSeconds = 10, kKeepCount = 3;
constexpr int kUnackedWriteMs = 60000;

void keepAlive(QAbstractSocket& socket) {
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
#ifdef Q_OS_LINUX
    const int fd = static_cast<int>(socket.socketDescriptor());
    const int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
    const unsigned timeout = kUnackedWriteMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
#elif defined(Q_OS_WIN)
    tcp_keepalive values{1, kKeepIdleSeconds * 1000u, kKeepIntervalSeconds * 1000u};
    DWORD returned = 0;
    ::WSAIoctl(static_cast<SOCKET>(socket.socketDescriptor()), SIO_KEEPALIVE_VALS, &values, sizeof values,
               nullptr, 0, &returned, nullptr, nullptr);
#endif
}

class QtNetworkBackend : public NetworkBackend {
public:
    QtNetworkBackend() { m_connectTimer.setSingleShot(true); }
    ~QtNetworkBackend() override { close(); }

    void setCredentials(const QString& tokenFile, const QString& certificateFile) override {
        m_tokenFile = tokenFile;
        m_certificateFile = certificateFile;
    }
    void setConnectTimeout(int milliseconds) override { m_connectTimeoutMs = milliseconds; }

    bool open(const QString& systemPath, int baud, QString& error) override {
        close();
        const std::optional<NetworkAddress> address = parseNetworkAddress(systemPath, &error);
        if (!address) return false;
        m_address = *address;
        std::unique_ptr<QTcpSocket> socket;
        if (m_address.kind == NetworkAddress::Kind::Tls) {
            if (!QSslSocket::supportsSsl()) {
                error = QStringLiteral("TLS is not available here (%1)")
                            .arg(QSslSocket::sslLibraryVersionString());
                return false;
            }
            auto ssl = std::make_unique<QSslSocket>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            if (!m_certificateFile.isEmpty()) {
                const QList<QSslCertificate> trusted = QSslCertificate::fromPath(m_certificateFile);
                if (trusted.isEmpty()) {
                    error = QStringLiteral("no certificate in %1").arg(m_certificateFile);
                    return false;
                }
                configuration.setCaCertificates(trusted);
            }
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            ssl->setSslConfiguration(configuration);
            QSslSocket* raw = ssl.get();
            QObject::connect(raw, &QSslSocket::sslErrors, raw, [this](const QList<QSslError>& errors) {
                QStringList words;
                for (const QSslError& e : errors) words << e.errorString();
                m_tlsErrors = words.join(QStringLiteral("; "));
            });
            QObject::connect(raw, &QSslSocket::encrypted, raw, [this] { connected(); });
            socket = std::move(ssl);
        } else {
            socket = std::make_unique<QTcpSocket>();
            QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [this] { connected(); });
        }
        m_telnet =
            m_address.kind == NetworkAddress::Kind::Rfc2217 ? std::make_unique<TelnetClient>(baud) : nullptr;
        socket->setReadBufferSize(kSocketBuffer);
        QTcpSocket* s = socket.get();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
            if (m_connected && takeFromSocket() && onReadyRead) onReadyRead();
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s,
                         [this](QAbstractSocket::SocketError e) { failed(e); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this] {
            gone(QStringLiteral("%1 closed the connection").arg(m_address.hostPort()));
        });
        m_socket = std::move(socket);
        m_connectTimer.disconnect();
        QObject::connect(&m_connectTimer, &QTimer::timeout, s, [this] {
            if (m_connected || !m_socket) return;
            gone(QStringLiteral("no connection to %1 within %2 s")
                     .arg(m_address.hostPort())
                     .arg(m_connectTimeoutMs / 1000.0, 0, 'g', 3));
        });
        m_connectTimer.start(m_connectTimeoutMs);
        if (auto* ssl = qobject_cast<QSslSocket*>(s))
            ssl->connectToHostEncrypted(m_address.host, m_address.port);
        else
            s->connectToHost(m_address.host, m_address.port);
        return true;
    }

    void close() override {
        m_connectTimer.stop();
        if (m_socket) {
            m_socket->disconnect();
            m_socket->abort();
            // Not deleted inside one of its own notifications: the event loop does it.
            m_socket.release()->deleteLater();
        }
        m_received.clear();
        m_beforeConnected.clear();
        m_connected = false;
        m_lost = false;
        m_toldPending = false;
        m_tlsErrors.clear();
    }

    bool isOpen() const override { return m_socket != nullptr; }
    bool connecting() const override { return m_socket && !m_connected; }

    qint64 bytesWaiting() override { return isOpen() ? m_received.size() : 0; }

    QByteArray readAll() override {
        if (!isOpen()) return {};
        QByteArray bytes = m_received.takeAll();
        // What the socket kept while the queue was full comes in now, and is told as new bytes
        // from the event loop: a reader that reads at each readyRead would otherwise not know.
        if (m_connected && takeFromSocket() && !m_toldPending) {
            m_toldPending = true;
            QMetaObject::invokeMethod(
                m_socket.get(),
                [this] {
                    m_toldPending = false;
                    if (m_received.size() > 0 && onReadyRead) onReadyRead();
                },
                Qt::QueuedConnection);
        }
        return bytes;
    }

    bool write(const QByteArray& bytes) override {
        if (!m_socket || m_lost) return false;
        if (!m_connected) {
            // Written once connected, after what the connection starts with: a command given
            // while the connection is made (the control window's read-back request as it opens)
            // goes out then, or is dropped with a connection that cannot be made.
            if (m_beforeConnected.size() + bytes.size() > kWriteBacklog) return false;
            m_beforeConnected += bytes;
            return true;
        }
        const QByteArray wire = m_telnet ? m_telnet->send(bytes) : bytes;
        if (m_socket->bytesToWrite() + wire.size() > kWriteBacklog) return false;
        return m_socket->write(wire) == wire.size();
    }

    void purge() override {
        if (!isOpen()) return;
        m_received.clear();
        if (!m_connected) return;
        // What the socket holds is read and dropped; a Telnet server's commands among it are
        // still answered, so that the stream stays in step.
        while (m_socket->bytesAvailable() > 0) decode(m_socket->read(kSocketBuffer));
    }

private:
    void connected() {
        if (!m_socket || m_connected) return;
        m_connected = true;
        m_connectTimer.stop();
        keepAlive(*m_socket);
        if (m_telnet) m_socket->write(m_telnet->greeting());
        if (!m_tokenFile.isEmpty()) {
            QString why;
            if (const std::optional<QByteArray> token = readSecretFile(m_tokenFile, why))
                m_socket->write(share::tokenLine(*token));
            // Without it the share only sends: commands are refused there, and counted.
        }
        if (!m_beforeConnected.isEmpty()) {
            const QByteArray waiting = m_beforeConnected;
            m_beforeConnected.clear();
            m_socket->write(m_telnet ? m_telnet->send(waiting) : waiting);
        }
        if (onConnected) onConnected();
        if (m_socket && m_connected && takeFromSocket() && onReadyRead) onReadyRead();
    }

    QByteArray decode(const QByteArray& raw) {
        if (!m_telnet) return raw;
        QByteArray reply;
        QByteArray data = m_telnet->receive(raw, reply);
        if (!reply.isEmpty()) m_socket->write(reply);
        return data;
    }

    // Moves what the socket holds into the queue, as much as fits; true when anything came. A
    // Telnet stream gives fewer bytes than it takes, never more.
    bool takeFromSocket() {
        if (!m_socket || m_socket->bytesAvailable() == 0) return false;
        const qsizetype before = m_received.size();
        while (!m_received.isFull() && m_socket && m_socket->bytesAvailable() > 0)
            m_received.append(decode(m_socket->read(ReceiveQueue::kCapacity - m_received.size())));
        return m_received.size() > before;
    }

    void failed(QAbstractSocket::SocketError e) {
        if (!m_socket) return;
        const QString where = m_address.hostPort();
        switch (e) {
            case QAbstractSocket::HostNotFoundError:
                gone(QStringLiteral("cannot find %1: %2").arg(m_address.host, m_socket->errorString()));
                break;
            case QAbstractSocket::ConnectionRefusedError:
                gone(QStringLiteral("%1 refused the connection").arg(where));
                break;
            case QAbstractSocket::RemoteHostClosedError:
                gone(QStringLiteral("%1 closed the connection").arg(where));
                break;
            case QAbstractSocket::SslHandshakeFailedError:
                gone(QStringLiteral("TLS with %1 failed: %2")
                         .arg(where, m_tlsErrors.isEmpty() ? m_socket->errorString() : m_tlsErrors));
                break;
            default:
                gone(QStringLiteral("the connection to %1 failed: %2").arg(where, m_socket->errorString()));
                break;
        }
    }

    // The first sign that the connection went or could not be made. What arrived before is
    // handed on first; then, from the event loop, the socket is closed and the loss told.
    void gone(const QString& reason) {
        if (!m_socket || m_lost) return;
        m_lost = true;
        m_connectTimer.stop();
        QPointer<QTcpSocket> socket = m_socket.get();
        QMetaObject::invokeMethod(
            socket.data(),
            [this, socket, reason] {
                if (!socket || socket != m_socket.get() || !m_lost) return;  // closed or opened again
                if (m_connected && takeFromSocket() && onReadyRead) onReadyRead();
                if (socket != m_socket.get() || !m_lost) return;  // the reader closed or reopened it
                close();
                if (onLost) onLost(reason);
            },
            Qt::QueuedConnection);
    }

    NetworkAddress m_address;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<TelnetClient> m_telnet;
    ReceiveQueue m_received;
    QByteArray m_beforeConnected;  // written while connecting
    QTimer m_connectTimer;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    QString m_tokenFile;
    QString m_certificateFile;
    QString m_tlsErrors;
    bool m_connected = false;
    bool m_lost = false;         // told, not yet closed
    bool m_toldPending = false;  // a readyRead for bytes taken in by a read is on its way
};
}  // namespace

std::unique_ptr<NetworkBackend> makeNetworkBackend() {
    return std::make_unique<QtNetworkBackend>();
}

}  // namespace orvanel
