#include "recorder/metrics_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "recorder/service.h"

#ifdef Q_OS_UNIX
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvanel::recorder {

namespace {
constexpr int kSweepMs = 250;
constexpr int kListenBacklog = 1024;
constexpr int kAcceptPauseMs = 100;     // after the process ran out of descriptors
constexpr int kOtherDescriptors = 128;  // the port, the files, Qt's own, the libraries'

QByteArray reply(int status, const char* reason, const QByteArray& contentType, const QByteArray& body,
                 bool withBody, const char* extraHeader = "") {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeader +
                      "Content-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    return withBody ? head + body : head;
}

QByteArray plainReply(int status, const char* reason, bool withBody, const char* extraHeader = "") {
    return reply(status, reason, "text/plain; charset=utf-8",
                 QByteArray::number(status) + ' ' + reason + '\n', withBody, extraHeader);
}

// "HOST:PORT" with HOST an IPv4 address or an IPv6 address in brackets, as the options give it.
bool splitAddress(const QString& address, QString& host, quint16& port) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    host = address.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = address.mid(colon + 1).toUInt(&ok);
    port = static_cast<quint16>(number);
    return ok && number <= 65535 && !QHostAddress(host).isNull();
}

#ifdef Q_OS_UNIX
// The connections the descriptor limit leaves room for, after raising its soft limit towards
// what the connections need (a service starts with a soft limit of 1024).
int connectionsThatFit(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    const rlim_t needed = static_cast<rlim_t>(wanted) + kOtherDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
    return std::max(1, static_cast<int>(limit.rlim_cur) - kOtherDescriptors);
}

// The listening socket made here rather than by Qt, so that a failure carries the system's words
// ("Address already in use", "Cannot assign requested address").
int listeningSocket(const QString& host, quint16 port, QString& error) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup =
        ::getaddrinfo(host.toLatin1().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (lookup != 0) {
        error = QString::fromLocal8Bit(::gai_strerror(lookup));
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int failure = fd < 0 ? errno : 0;
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (found->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
            failure = errno;
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (failure == 0) return fd;
    error = systemErrorText(failure);
    return -1;
}
#endif
}  // namespace

class MetricsServer::Worker : public QObject {
public:
    Worker(Body body, const Limits& limits) : m_body(std::move(body)), m_limits(limits) {}

    // On the serving thread: takes over the listening socket (or, where none could be made
    // beforehand, listens itself).
    bool listen(qintptr descriptor, const QString& host, quint16 port, QString& error) {
        m_server = new QTcpServer(this);
        const bool listening = descriptor >= 0 ? m_server->setSocketDescriptor(descriptor)
                                               : m_server->listen(QHostAddress(host), port);
        if (!listening) {
            error = m_server->errorString();
#ifdef Q_OS_UNIX
            if (descriptor >= 0) ::close(static_cast<int>(descriptor));
#endif
            return false;
        }
        connect(m_server, &QTcpServer::newConnection, this, &Worker::acceptPending);
        connect(m_server, &QTcpServer::acceptError, this, [this] {
            QTimer::singleShot(kAcceptPauseMs, m_server, [this] { m_server->resumeAccepting(); });
        });
        m_sweep = new QTimer(this);
        connect(m_sweep, &QTimer::timeout, this, &Worker::sweep);
        m_sweep->start(kSweepMs);
        m_clock.start();
        return true;
    }
    int port() const {
        return m_server ? m_server->serverPort() : 0;
    }

    // Held while the serving thread closes everything, then taken by the owner once that thread
    // has ended: the owner's destruction then plainly follows what the thread did last.
    std::mutex handedOver;

    // On the serving thread as it finishes.
    void shutdown() {
        std::lock_guard<std::mutex> lock(handedOver);
        for (const Connection& c : m_connections) {
            c.socket->disconnect(this);
            c.socket->abort();
            delete c.socket;
        }
        m_connections.clear();
        delete m_sweep;
        delete m_server;
        m_sweep = nullptr;
        m_server = nullptr;
    }

private:
    struct Connection {
        QTcpSocket* socket;
        qint64 acceptedAt;  // on m_clock
        QByteArray request;
        bool answered = false;
        qint64 sentAt = -1;  // the whole answer handed to the system
    };

    Connection* find(QTcpSocket* socket) {
        for (Connection& c : m_connections)
            if (c.socket == socket) return &c;
        return nullptr;
    }

    void acceptPending() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            if (static_cast<int>(m_connections.size()) >= m_limits.maxConnections) makeRoom();
            m_connections.push_back({socket, m_clock.elapsed(), {}});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sent(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        }
    }

    // Too many open: first whatever request has arrived is answered, then a quarter of the room
    // is made by dropping those that have sent nothing, oldest first; failing that, the oldest.
    void makeRoom() {
        std::vector<QPointer<QTcpSocket>> waiting;
        for (const Connection& c : m_connections)
            if (!c.answered && c.socket->bytesAvailable() > 0) waiting.emplace_back(c.socket);
        for (const QPointer<QTcpSocket>& socket : waiting)
            if (socket) readRequest(socket);
        const size_t target =
            static_cast<size_t>(m_limits.maxConnections - (m_limits.maxConnections + 3) / 4);
        std::vector<QTcpSocket*> drop;
        for (const Connection& c : m_connections) {
            if (m_connections.size() - drop.size() <= target) break;
            if (!c.answered && c.request.isEmpty()) drop.push_back(c.socket);
        }
        if (m_connections.size() - drop.size() >= static_cast<size_t>(m_limits.maxConnections))
            drop.push_back(m_connections.front().socket);
        for (QTcpSocket* socket : drop) close(socket);
    }

    void readRequest(QTcpSocket* socket) {
        Connection* c = find(socket);
        if (!c || c->answered) {
            socket->readAll();  // one request per connection: the rest is not looked at
            return;
        }
        c->request += socket->read(m_limits.maxRequestBytes + 1 - c->request.size());
        qsizetype end = c->request.indexOf("\r\n\r\n");
        if (end < 0) end = c->request.indexOf("\n\n");
        if (end < 0) {
            if (c->request.size() > m_limits.maxRequestBytes)
                answer(*c, plainReply(431, "Request Header Fields Too Large", true));
            return;
        }
        answer(*c, respondTo(c->request.left(c->request.indexOf('\n')).trimmed()));
    }

    QByteArray respondTo(const QByteArray& requestLine) {
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/'))
            return plainReply(400, "Bad Request", true);
        const QByteArray& method = parts[0];
        const bool head = method == "HEAD";
        QByteArray path = parts[1];
        if (const qsizetype query = path.indexOf('?'); query >= 0) path.truncate(query);
        if (path != "/metrics") return plainReply(404, "Not Found", !head);
        if (method != "GET" && !head)
            return plainReply(405, "Method Not Allowed", true, "Allow: GET, HEAD\r\n");
        try {
            return reply(200, "OK", "text/plain; version=0.0.4; charset=utf-8",
                         QByteArray::fromStdString(m_body()), !head);
        } catch (const std::exception&) {
            return plainReply(500, "Internal Server Error", !head);
        }
    }

    void answer(Connection& c, const QByteArray& bytes) {
        c.answered = true;
        c.request.clear();
        c.socket->write(bytes);
    }

    // The answer is written: the sending side is shut and what the client still sends is read
    // and dropped until it closes, so that unread bytes do not make the system reset the
    // connection before the client had the answer.
    void sent(QTcpSocket* socket) {
        Connection* c = find(socket);
        if (!c || !c->answered || c->sentAt >= 0 || socket->bytesToWrite() > 0) return;
        c->sentAt = m_clock.elapsed();
#ifdef Q_OS_UNIX
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
#else
        socket->disconnectFromHost();
#endif
    }

    void sweep() {
        const qint64 now = m_clock.elapsed();
        std::vector<QTcpSocket*> late;
        for (const Connection& c : m_connections)
            if (now - c.acceptedAt > m_limits.lifetimeMs ||
                (!c.answered && now - c.acceptedAt > m_limits.requestTimeoutMs) ||
                (c.sentAt >= 0 && now - c.sentAt > m_limits.lingerMs) ||
                c.socket->state() == QAbstractSocket::UnconnectedState)
                late.push_back(c.socket);
        for (QTcpSocket* socket : late) close(socket);
    }

    // Reset rather than closed: an answer the client never reads would otherwise stay queued in
    // the system until it gives up on the client.
    void close(QTcpSocket* socket) {
#ifdef Q_OS_UNIX
        const linger now{1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
#endif
        socket->abort();  // may say disconnected, which forgets it
        forget(socket);
    }

    void forget(QTcpSocket* socket) {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->socket != socket) continue;
            m_connections.erase(it);
            socket->disconnect(this);
            socket->deleteLater();
            return;
        }
    }

    Body m_body;
    Limits m_limits;
    QTcpServer* m_server = nullptr;
    QTimer* m_sweep = nullptr;
    QElapsedTimer m_clock;
    std::vector<Connection> m_connections;  // in the order they came
};

std::unique_ptr<MetricsServer> MetricsServer::start(const QString& address, Body body, QString& error,
                                                    const Limits& limits) {
    QString host;
    quint16 port = 0;
    if (!splitAddress(address, host, port)) {
        error = QStringLiteral("cannot listen on %1: not a numeric address and port").arg(address);
        return nullptr;
    }
    qintptr descriptor = -1;
    QString why;
    Limits fitted = limits;
#ifdef Q_OS_UNIX
    fitted.maxConnections = connectionsThatFit(limits.maxConnections);
    descriptor = listeningSocket(host, port, why);
    if (descriptor < 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(address, why);
        return nullptr;
    }
#endif
    std::unique_ptr<MetricsServer> server(new MetricsServer);
    server->m_thread = std::make_unique<QThread>();
    server->m_thread->setObjectName(QStringLiteral("metrics"));
    server->m_worker = new Worker(std::move(body), fitted);
    server->m_worker->moveToThread(server->m_thread.get());
    // The worker listens and, at the end, closes every connection on its own thread, called from
    // that thread's start and finish; the outcome of listening comes back under a mutex of ours, so
    // that nothing passes between the threads through a call queued by Qt.
    std::mutex listened;
    std::condition_variable listenedSignal;
    bool done = false;
    bool listening = false;
    Worker* worker = server->m_worker;
    QObject::connect(server->m_thread.get(), &QThread::finished, worker, &Worker::shutdown,
                     Qt::DirectConnection);
    const QMetaObject::Connection started = QObject::connect(
        server->m_thread.get(), &QThread::started, worker,
        [&] {
            const bool ok = worker->listen(descriptor, host, port, why);
            const int bound = worker->port();
            std::lock_guard<std::mutex> lock(listened);
            listening = ok;
            server->m_port = bound;
            done = true;
            listenedSignal.notify_one();
        },
        Qt::DirectConnection);
    server->m_thread->start();
    if (!server->m_thread->isRunning()) {  // no thread to be had (out of memory or of threads)
        error = QStringLiteral("cannot listen on %1: no thread to serve it").arg(address);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(listened);
        listenedSignal.wait(lock, [&] { return done; });
    }
    QObject::disconnect(started);
    if (!listening) {
        error = QStringLiteral("cannot listen on %1: %2").arg(address, why);
        return nullptr;
    }
    return server;
}

MetricsServer::~MetricsServer() {
    if (!m_thread) return;
    m_thread->quit();  // the worker closes every connection as its thread finishes
    m_thread->wait();
    { std::lock_guard<std::mutex> lock(m_worker->handedOver); }
    delete m_worker;
}

}  // namespace orvanel::recorder
