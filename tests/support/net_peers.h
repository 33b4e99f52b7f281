#pragma once
// Peers of a network port inside the test process, on loopback: a server that takes one client
// at a time and plays a terminal server or a recorder's share (sends, reads, closes, aborts,
// stays silent, goes away and comes back on the same port), and a watch on the event loop that
// tells whether anything held it up.
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace orvanel::test {

// Runs the event loop until done() or the time is up; true when done.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

class PeerServer : public QObject {
public:
    PeerServer() { listen(); }

    bool listen(quint16 port = 0) {
        if (!m_server.listen(QHostAddress::LocalHost, port ? port : m_port)) return false;
        m_port = m_server.serverPort();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                if (m_client) m_client->abort();
                m_client = socket;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_received += socket->readAll();
                    if (onReceived) onReceived();
                });
                if (onAccepted) onAccepted(*socket);
            }
        });
        return true;
    }
    // Stops listening; the client connected stays.
    void stopListening() {
        m_server.disconnect(this);
        m_server.close();
    }
    quint16 port() const { return m_port; }
    QString address(const char* scheme = "tcp") const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }
    bool waitForClient(int timeoutMs = 10000) {
        return spinUntil([this] { return m_client && m_client->state() == QAbstractSocket::ConnectedState; },
                         timeoutMs);
    }
    bool hasClient() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }
    int accepted() const { return m_accepted; }
    void send(const QByteArray& bytes) {
        if (!m_client) return;
        m_client->write(bytes);
        m_client->flush();
    }
    // The connection ends as a server that closes it does, or as one killed (a reset).
    void closeClient() {
        if (m_client) m_client->disconnectFromHost();
    }
    void abortClient() {
        if (!m_client) return;
        m_client->abort();
    }
    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    bool waitForReceived(qsizetype bytes, int timeoutMs = 10000) {
        return spinUntil([&] { return m_received.size() >= bytes; }, timeoutMs);
    }
    QTcpSocket* client() const { return m_client; }

    std::function<void(QTcpSocket&)> onAccepted;
    std::function<void()> onReceived;

private:
    QTcpServer m_server;
    quint16 m_port = 0;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    int m_accepted = 0;
};

// A timer every 10 ms on the thread under test: the longest gap between two of its ticks is how
// long the event loop was held at most.
class StallWatch : public QObject {
public:
    StallWatch() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

}  // namespace orvanel::test
