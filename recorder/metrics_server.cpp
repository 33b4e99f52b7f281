#include "recorder/metrics_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <algorithm>
#include <chrono>
#include <list>
#include <vector>

#include "recorder/service.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvanel::recorder {

namespace {
constexpr int kSweepMs = 250;
constexpr int kListenBacklog = 4096;    // the system holds it to net.core.somaxconn
constexpr int kAcceptPauseMs = 100;     // after the process ran out of descriptors
constexpr int kOtherDescriptors = 128;  // the port, the files, Qt's own, the libraries'
constexpr int kAcceptBatch = 64;        // per turn of the loop: the open connections get theirs between
constexpr int kSliceMs = 10;            // the rate of taking connections while full is kept per slice
constexpr int kReadsPerTurn = 16;       // a client that keeps sending cannot hold the loop
constexpr int kReadChunk = 4096;
constexpr int kTrimAfter = 256;  // connections at once, after which their memory goes back

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string reply(int status, const char* reason, const std::string& contentType, const std::string& body,
                  bool withBody, const char* extraHeader = "") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + reason + "\r\n" + extraHeader +
                       "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    return withBody ? head + body : head;
}

std::string plainReply(int status, const char* reason, bool withBody, const char* extraHeader = "") {
    return reply(status, reason, "text/plain; charset=utf-8", std::to_string(status) + ' ' + reason + '\n',
                 withBody, extraHeader);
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

// The listening socket, so that a failure carries the system's words ("Address already in use",
// "Cannot assign requested address").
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

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// The epoll tags of the two descriptors that are no connection.
constexpr std::uint64_t kListenTag = 1, kWakeTag = 2;
}  // namespace

class MetricsServer::Worker {
public:
    Worker(int listenFd, Body body, const Limits& limits, SharedCounts& counts)
        : m_listen(listenFd), m_body(std::move(body)), m_limits(limits), m_counts(counts) {}
    ~Worker() {
        for (int fd : {m_listen, m_epoll, m_wake})
            if (fd >= 0) ::close(fd);
    }

    // False, with the system's errno, when the loop cannot be set up.
    bool prepare() {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_epoll < 0 || m_wake < 0) return false;
        epoll_event listen{EPOLLIN, {}};
        listen.data.u64 = kListenTag;
        epoll_event wake{EPOLLIN, {}};
        wake.data.u64 = kWakeTag;
        return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &listen) == 0 &&
               ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) == 0;
    }

    // From the owner's thread: the loop ends at its next turn.
    void stop() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }

    // On the serving thread, until stop().
    void run() {
        epoll_event events[256];
        qint64 lastSweep = nowMs();
        for (;;) {
            const qint64 now = nowMs();
            qint64 timeout = std::max<qint64>(0, lastSweep + kSweepMs - now);
            if (m_acceptPausedUntil >= 0)
                timeout = std::min(timeout, std::max<qint64>(0, m_acceptPausedUntil - now));
            const int n = ::epoll_wait(m_epoll, events, 256, static_cast<int>(timeout));
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeTag) {
                    closeAll();
                    return;
                }
                if (events[i].data.u64 == kListenTag)
                    acceptSome();
                else
                    serve(*static_cast<Connection*>(events[i].data.ptr), events[i].events);
            }
            m_closed.clear();  // freed only now: a later event of the same turn may name one
            if (m_acceptPausedUntil >= 0 && nowMs() >= m_acceptPausedUntil) resumeAccepting();
            if (nowMs() - lastSweep >= kSweepMs) {
                sweep();
                lastSweep = nowMs();
            }
        }
        closeAll();
    }

private:
    enum class Stage { Asking, Answering, Draining };
    struct Connection {
        int fd;
        qint64 acceptedAt;
        Stage stage = Stage::Asking;
        std::string request;
        std::string head;                         // the answer, or its headers when the body is shared
        std::shared_ptr<const std::string> body;  // the metrics text of a 200 to GET
        size_t sent = 0;                          // of head and body, handed to the system
        qint64 sentAt = -1;
        bool peerDone = false;  // the client has shut its side
        bool closed = false;
        std::list<std::unique_ptr<Connection>>::iterator place;  // in m_asking or m_answered
    };
    using List = std::list<std::unique_ptr<Connection>>;

    bool full() const { return m_counts.open.load(std::memory_order_relaxed) >= m_limits.maxConnections; }

    // Past the limit each connection taken pushes out another, at most so many a slice.
    bool mayTakeWhileFull() {
        const qint64 now = nowMs();
        if (now >= m_sliceStart + kSliceMs) {
            m_sliceStart = now;
            m_takenInSlice = 0;
        }
        const int perSlice = std::max(1, m_limits.acceptsPerSecondWhenFull * kSliceMs / 1000);
        if (m_takenInSlice >= perSlice) return false;
        ++m_takenInSlice;
        return true;
    }

    void pauseAccepting(qint64 until) {
        epoll_event none{0, {}};
        none.data.u64 = kListenTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &none);
        m_acceptPausedUntil = until;
    }
    void resumeAccepting() {
        epoll_event listen{EPOLLIN, {}};
        listen.data.u64 = kListenTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &listen);
        m_acceptPausedUntil = -1;
    }

    void acceptSome() {
        for (int i = 0; i < kAcceptBatch; ++i) {
            if (full() && !mayTakeWhileFull()) {
                pauseAccepting(m_sliceStart + kSliceMs);
                return;
            }
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;  // that one went
                pauseAccepting(nowMs() + kAcceptPauseMs);  // out of descriptors or memory
                return;
            }
            m_counts.accepted.fetch_add(1, std::memory_order_relaxed);
            if (full()) makeRoom();
            add(fd);
        }
    }

    // The oldest connection that has not asked goes; failing that, the oldest answered.
    void makeRoom() {
        List& from = m_asking.empty() ? m_answered : m_asking;
        if (from.empty()) return;
        m_counts.droppedForRoom.fetch_add(1, std::memory_order_relaxed);
        close(*from.front(), true);
    }

    void add(int fd) {
        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.fd = fd;
        c.acceptedAt = nowMs();
        m_asking.push_back(std::move(owned));
        c.place = std::prev(m_asking.end());
        const int open = m_counts.open.fetch_add(1, std::memory_order_relaxed) + 1;
        m_highWater = std::max(m_highWater, open);
        watch(c, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        readRequest(c);  // the request has often come with the connection
    }

    void watch(Connection& c, std::uint32_t events, int op = EPOLL_CTL_MOD) {
        epoll_event e{events, {}};
        e.data.ptr = &c;
        if (::epoll_ctl(m_epoll, op, c.fd, &e) != 0 && op == EPOLL_CTL_ADD) close(c, true);
    }

    void serve(Connection& c, std::uint32_t events) {
        if (c.closed) return;
        if (events & (EPOLLIN | EPOLLRDHUP)) readRequest(c);
        if (!c.closed && (events & EPOLLOUT)) writeAnswer(c);
        if (!c.closed && (events & (EPOLLERR | EPOLLHUP))) close(c, true);
    }

    // What the client sends: its request while it is asking; after that it is read and dropped,
    // so that unread bytes do not make the system reset the connection before the client has its
    // answer. One request per connection.
    void readRequest(Connection& c) {
        char buffer[kReadChunk];
        for (int reads = 0; reads < kReadsPerTurn && !c.closed && !c.peerDone; ++reads) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) close(c, true);
                return;
            }
            if (n == 0) {
                c.peerDone = true;
                if (c.stage == Stage::Answering)
                    watch(c, EPOLLOUT);  // it may still read: the rest of the answer goes on
                else
                    close(c, false);  // it asked nothing whole, or has its whole answer
                return;
            }
            if (c.stage != Stage::Asking) continue;
            const size_t room = static_cast<size_t>(m_limits.maxRequestBytes) + 1 - c.request.size();
            const size_t from = c.request.size() >= 3 ? c.request.size() - 3 : 0;
            c.request.append(buffer, std::min(room, static_cast<size_t>(n)));
            size_t end = c.request.find("\r\n\r\n", from);
            if (end == std::string::npos) end = c.request.find("\n\n", from);
            if (end != std::string::npos)
                respond(c, respondTo(c.request.substr(0, c.request.find('\n'))));
            else if (c.request.size() > static_cast<size_t>(m_limits.maxRequestBytes))
                respond(c, {plainReply(431, "Request Header Fields Too Large", true), nullptr});
        }
    }

    struct Answer {
        std::string head;
        std::shared_ptr<const std::string> body;
    };

    Answer respondTo(std::string requestLine) {
        while (!requestLine.empty() && (requestLine.back() == '\r' || requestLine.back() == ' '))
            requestLine.pop_back();
        const QList<QByteArray> parts = QByteArray::fromStdString(requestLine).trimmed().split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/'))
            return {plainReply(400, "Bad Request", true), nullptr};
        const QByteArray& method = parts[0];
        const bool head = method == "HEAD";
        QByteArray path = parts[1];
        if (const qsizetype query = path.indexOf('?'); query >= 0) path.truncate(query);
        if (path != "/metrics") return {plainReply(404, "Not Found", !head), nullptr};
        if (method != "GET" && !head)
            return {plainReply(405, "Method Not Allowed", true, "Allow: GET, HEAD\r\n"), nullptr};
        const std::shared_ptr<const std::string> text = metricsText();
        if (!text) return {plainReply(500, "Internal Server Error", !head), nullptr};
        std::string headers = reply(200, "OK", "text/plain; version=0.0.4; charset=utf-8", *text, false);
        return {std::move(headers), head ? nullptr : text};
    }

    // The metrics text, made afresh unless it was made a moment ago.
    std::shared_ptr<const std::string> metricsText() {
        const qint64 now = nowMs();
        if (m_text && now - m_textMadeAt < m_limits.bodyReuseMs) return m_text;
        try {
            m_text = std::make_shared<const std::string>(m_body(m_counts.read()));
            m_textMadeAt = now;
        } catch (const std::exception&) {
            m_text.reset();
        }
        return m_text;
    }

    void respond(Connection& c, Answer answer) {
        c.stage = Stage::Answering;
        std::string().swap(c.request);
        c.head = std::move(answer.head);
        c.body = std::move(answer.body);
        m_answered.splice(m_answered.end(), m_asking, c.place);
        m_counts.answered.fetch_add(1, std::memory_order_relaxed);
        writeAnswer(c);
    }

    // As much of the answer as the system takes; once it is all handed over, the sending side is
    // shut and the client's end awaited.
    void writeAnswer(Connection& c) {
        if (c.stage != Stage::Answering) return;
        for (;;) {
            const size_t headSize = c.head.size(), total = headSize + (c.body ? c.body->size() : 0);
            if (c.sent >= total) break;
            iovec parts[2];
            int count = 0;
            if (c.sent < headSize) parts[count++] = {c.head.data() + c.sent, headSize - c.sent};
            if (c.body) {
                const size_t at = c.sent > headSize ? c.sent - headSize : 0;
                parts[count++] = {const_cast<char*>(c.body->data()) + at, c.body->size() - at};
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    watch(c, c.peerDone ? EPOLLOUT : EPOLLIN | EPOLLRDHUP | EPOLLOUT);
                    return;
                }
                close(c, true);
                return;
            }
            c.sent += static_cast<size_t>(n);
        }
        c.stage = Stage::Draining;
        c.sentAt = nowMs();
        std::string().swap(c.head);
        c.body.reset();
        ::shutdown(c.fd, SHUT_WR);
        if (c.peerDone)
            close(c, false);
        else
            watch(c, EPOLLIN | EPOLLRDHUP);
    }

    void sweep() {
        const qint64 now = nowMs();
        while (!m_asking.empty() && now - m_asking.front()->acceptedAt > m_limits.requestTimeoutMs) {
            m_counts.timedOut.fetch_add(1, std::memory_order_relaxed);
            close(*m_asking.front(), true);
        }
        for (auto it = m_answered.begin(); it != m_answered.end();) {
            Connection& c = **it++;
            if (now - c.acceptedAt > m_limits.lifetimeMs ||
                (c.sentAt >= 0 && now - c.sentAt > m_limits.lingerMs)) {
                m_counts.timedOut.fetch_add(1, std::memory_order_relaxed);
                close(c, true);
            }
        }
        m_closed.clear();
        // After a flood the memory of its connections goes back to the system.
        if (m_highWater >= kTrimAfter && m_counts.open.load(std::memory_order_relaxed) <= kTrimAfter / 16) {
#ifdef __GLIBC__
            ::malloc_trim(0);
#endif
            m_highWater = 0;
        }
    }

    // Reset rather than closed where the client has not closed its side: an answer it never reads
    // would otherwise stay queued in the system until it gives up on the client.
    void close(Connection& c, bool reset) {
        if (c.closed) return;
        c.closed = true;
        if (reset) {
            const linger now{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(c.fd);  // leaves the epoll set with it
        m_counts.open.fetch_sub(1, std::memory_order_relaxed);
        List& list = c.stage == Stage::Asking ? m_asking : m_answered;
        m_closed.push_back(std::move(*c.place));
        list.erase(c.place);
    }

    void closeAll() {
        while (!m_asking.empty()) close(*m_asking.front(), true);
        while (!m_answered.empty()) close(*m_answered.front(), true);
        m_closed.clear();
    }

    int m_listen;
    int m_epoll = -1;
    int m_wake = -1;
    Body m_body;
    Limits m_limits;
    SharedCounts& m_counts;
    List m_asking;    // accepted, no whole request yet: oldest first
    List m_answered;  // asked: in the order they were answered
    std::vector<std::unique_ptr<Connection>> m_closed;
    qint64 m_acceptPausedUntil = -1;
    qint64 m_sliceStart = 0;
    int m_takenInSlice = 0;
    int m_highWater = 0;
    std::shared_ptr<const std::string> m_text;
    qint64 m_textMadeAt = 0;
};

std::unique_ptr<MetricsServer> MetricsServer::start(const QString& address, Body body, QString& error,
                                                    const Limits& limits) {
    QString host;
    quint16 port = 0;
    if (!splitAddress(address, host, port)) {
        error = QStringLiteral("cannot listen on %1: not a numeric address and port").arg(address);
        return nullptr;
    }
    Limits fitted = limits;
    fitted.maxConnections = connectionsThatFit(limits.maxConnections);
    QString why;
    const int fd = listeningSocket(host, port, why);
    if (fd < 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(address, why);
        return nullptr;
    }
    std::unique_ptr<MetricsServer> server(new MetricsServer);
    server->m_port = boundPort(fd);
    server->m_worker = std::make_unique<Worker>(fd, std::move(body), fitted, server->m_counts);
    if (!server->m_worker->prepare()) {
        error = QStringLiteral("cannot listen on %1: %2").arg(address, systemErrorText(errno));
        return nullptr;
    }
    try {
        server->m_thread = std::thread([worker = server->m_worker.get()] { worker->run(); });
    } catch (const std::system_error&) {  // no thread to be had (out of memory or of threads)
        error = QStringLiteral("cannot listen on %1: no thread to serve it").arg(address);
        return nullptr;
    }
    ::pthread_setname_np(server->m_thread.native_handle(), "metrics");
    return server;
}

MetricsServer::~MetricsServer() {
    if (m_thread.joinable()) {
        m_worker->stop();
        m_thread.join();
    }
}

MetricsServer::Counts MetricsServer::SharedCounts::read() const {
    Counts c;
    c.accepted = accepted.load(std::memory_order_relaxed);
    c.answered = answered.load(std::memory_order_relaxed);
    c.droppedForRoom = droppedForRoom.load(std::memory_order_relaxed);
    c.timedOut = timedOut.load(std::memory_order_relaxed);
    c.open = open.load(std::memory_order_relaxed);
    return c;
}

MetricsServer::Counts MetricsServer::counts() const {
    return m_counts.read();
}

}  // namespace orvanel::recorder
