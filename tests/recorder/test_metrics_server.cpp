// The metrics endpoint's HTTP serving, in the test's process with small limits: what each request
// gets, and that connections which say nothing or read nothing cannot keep a scrape waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "recorder/metrics_server.h"

using orvanel::recorder::MetricsServer;

namespace {
// 25 bytes, the newline included. The GET rows expect exactly this many bytes back, and the HEAD
// row expects the same number in Content-Length.
const std::string kBody = "orvanel_up{device=\"x\"} 1\n";
// The counts are ignored, so the reply is the same at each scrape and can be compared whole.
std::string body(const MetricsServer::Counts&) {
    return kBody;
}

// Sends bytes on a connection of its own and reads until the server closes it, or 5 s pass.
QByteArray exchange(int port, const QByteArray& request) {
    // The waitFor calls drive the socket themselves, so no event loop has to run here. Without a
    // connection the text returned is no HTTP reply, which makes the callers' checks of the status
    // line fail.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) return "no connection";
    socket.write(request);
    QByteArray all;
    QElapsedTimer t;
    t.start();
    // Waiting in slices of 100 ms lets both conditions be looked at again: the server's close ends
    // the loop, and a server that keeps the connection open costs about 5 s at worst.
    while (socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000) {
        socket.waitForReadyRead(100);
        all += socket.readAll();
    }
    // Bytes may still be buffered when the state has already left ConnectedState.
    return all + socket.readAll();
}

// Connections to the server that send nothing, or one request, and never read.
class Held {
public:
    // Connects in turn and gives up at the first failure, so count() can be lower than asked for;
    // a test that relies on the number compares it first.
    Held(int port, int count, const QByteArray& send = {}) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Set before connect(), since the size of the receive buffer shapes the window offered
            // to the server. A small one makes a large reply stall on the server's side instead of
            // vanishing into this socket.
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(fd);
                break;
            }
            if (!send.isEmpty() && ::send(fd, send.constData(), static_cast<size_t>(send.size()), 0) < 0)
                break;
            m_fds.push_back(fd);
        }
    }
    ~Held() {
        for (int fd : m_fds) ::close(fd);
    }
    // Connections made, whether or not the server has closed them since; open() tells those apart.
    int count() const { return static_cast<int>(m_fds.size()); }
    // Those the server has not closed: no end of stream, reset or error, without reading.
    int open() const {
        // A poll with no wait returns 0 when nothing is reported. POLLHUP and POLLERR are reported
        // unasked, and POLLRDHUP adds the server's end of stream. POLLIN is left out on purpose:
        // an unread reply would otherwise make a live connection look closed.
        int n = 0;
        for (int fd : m_fds) {
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 0) ++n;
        }
        return n;
    }

private:
    std::vector<int> m_fds;
};

// Port and address go in network byte order, hence htons and htonl.
sockaddr_in loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// Another process's flood, from a thread: count connections that send nothing, each reopened at
// once when the server resets or closes it, until stopped.
class Flood {
public:
    Flood(int port, int count) : m_thread([=] { run(port, count); }) {}
    // The flag must be set before the join, or run() would never return. Its wait lasts 50 ms at
    // most, so the join is short.
    ~Flood() {
        m_stop = true;
        m_thread.join();
    }
    // Counts every socket opened, the first round and the reopened ones alike; it may be read
    // while the thread runs, as it is atomic.
    long opened() const { return m_opened; }

private:
    void run(int port, int count) {
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        const sockaddr_in to = loopback(port);
        std::set<int> held;
        // The connect does not block, and its result is not looked at: a refused or reset attempt
        // shows up later as an epoll event, like a connection the server closes. A socket that
        // cannot be created is skipped, which leaves the flood one smaller.
        const auto open = [&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            epoll_event e{EPOLLRDHUP | EPOLLHUP | EPOLLERR, {}};
            e.data.fd = fd;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
            held.insert(fd);
            ++m_opened;
        };
        for (int i = 0; i < count; ++i) open();
        epoll_event events[256];
        while (!m_stop) {
            // The 50 ms limit is there so that m_stop is seen even when the server closes nothing.
            const int n = ::epoll_wait(epoll, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                // Erased before the close and the reopening, because the new socket may get the
                // same descriptor number; erasing afterwards would forget the new one. Closing
                // also takes the old one out of the epoll set.
                held.erase(events[i].data.fd);
                ::close(events[i].data.fd);
                open();
            }
        }
        for (const int fd : held) ::close(fd);
        ::close(epoll);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    // Declared last so that the flag and the counter are initialised before the thread starts to
    // use them.
    std::thread m_thread;
};

// Processor seconds of this process's thread of that name, or -1.
double threadCpuSeconds(const QString& name) {
    // Each thread has a folder here, named by its id, with its name in comm; the first match is
    // taken.
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toLatin1()) continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        // Split after the last ')' because the name in parentheses could itself hold spaces. What
        // follows starts at the third field, so indexes 11 and 12 are user and system time in
        // clock ticks: with 100 ticks a second, 30 and 20 make 0.5 s.
        const QList<QByteArray> f = stat.readAll().split(')').last().trimmed().split(' ');
        return (f.value(11).toDouble() + f.value(12).toDouble()) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}
}  // namespace

class TestMetricsServer : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void listenFailuresSayWhy();
    void idleConnectionsMakeRoom();
    void silentAndUnreadConnectionsAreDropped();
    void aFloodPastTheLimitLeavesScrapesAnswered();

private:
    // Port 0 lets the system pick a free one, which port() then tells, so tests do not collide.
    // Null on failure, with the reason logged; callers check it with QVERIFY.
    std::unique_ptr<MetricsServer> start(const MetricsServer::Limits& limits = {}) {
        QString error;
        auto server = MetricsServer::start(QStringLiteral("127.0.0.1:0"), body, error, limits);
        if (!server) qWarning("%s", qPrintable(error));
        return server;
    }
};

void TestMetricsServer::answers_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");   // the reply's first line
    QTest::addColumn<bool>("metrics");        // the body is the metrics
    QTest::addColumn<qsizetype>("bodySize");  // -1: any
    const QByteArray metricsSize = QByteArray::number(static_cast<int>(kBody.size()));
    QTest::newRow("GET") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                         << QByteArray("HTTP/1.1 200 OK") << true << qsizetype(kBody.size());
    QTest::newRow("GET HTTP/1.0, LF only")
        << QByteArray("GET /metrics HTTP/1.0\n\n") << QByteArray("HTTP/1.1 200 OK") << true
        << qsizetype(kBody.size());
    QTest::newRow("query ignored") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n")
                                   << QByteArray("HTTP/1.1 200 OK") << true << qsizetype(kBody.size());
    QTest::newRow("HEAD: headers alone") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n")
                                         << QByteArray("HTTP/1.1 200 OK") << false << qsizetype(0);
    QTest::newRow("HEAD elsewhere: no body") << QByteArray("HEAD / HTTP/1.1\r\n\r\n")
                                             << QByteArray("HTTP/1.1 404 Not Found") << false << qsizetype(0);
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                          << QByteArray("HTTP/1.1 405 Method Not Allowed") << false << qsizetype(-1);
    QTest::newRow("lower-case method")
        << QByteArray("get /metrics HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405 Method Not Allowed")
        << false << qsizetype(-1);
    // The trailing slash alone makes it another path: the match is exact apart from a query.
    QTest::newRow("other path") << QByteArray("GET /metrics/ HTTP/1.1\r\n\r\n")
                                << QByteArray("HTTP/1.1 404 Not Found") << false << qsizetype(-1);
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 Bad Request") << false << qsizetype(-1);
    QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x05\x01\r\n\r\n")
                              << QByteArray("HTTP/1.1 400 Bad Request") << false << qsizetype(-1);
    // No blank line ever ends these headers, so the answer has to come from their size alone, not
    // from a complete request.
    QTest::newRow("headers too long")
        << QByteArray("GET /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'a'))
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large") << false << qsizetype(-1);
}

void TestMetricsServer::answers() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(bool, metrics);
    QFETCH(qsizetype, bodySize);
    const auto server = start();
    QVERIFY(server);
    const QByteArray reply = exchange(server->port(), request);
    QCOMPARE(reply.left(reply.indexOf("\r\n")), status);
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    QVERIFY2(headEnd > 0, reply);
    const QByteArray head = reply.left(headEnd), body = reply.mid(headEnd + 4);
    QVERIFY(head.contains("\r\nConnection: close"));
    if (bodySize >= 0) QCOMPARE(body.size(), bodySize);
    // Compares two truths, so it also fails when a refusal or a HEAD reply carries the metrics.
    QCOMPARE(body == QByteArray::fromStdString(kBody), metrics);
    if (metrics) QVERIFY(head.contains("\r\nContent-Type: text/plain; version=0.0.4"));
    // HEAD tells the size GET would send.
    if (request.startsWith("HEAD /metrics"))
        QVERIFY2(head.contains("\r\nContent-Length: " + QByteArray::number(int(kBody.size()))), head);
    if (status.contains("405")) QVERIFY(head.contains("\r\nAllow: GET, HEAD"));
}

void TestMetricsServer::listenFailuresSayWhy() {
    const auto first = start();
    QVERIFY(first);
    QString error;
    // The first server stays alive to the end of the test and so keeps its port taken.
    const QString taken = QStringLiteral("127.0.0.1:%1").arg(first->port());
    QVERIFY(!MetricsServer::start(taken, body, error));
    QCOMPARE(error, QStringLiteral("cannot listen on %1: Address already in use").arg(taken));
    // An address this machine does not have.
    QVERIFY(!MetricsServer::start(QStringLiteral("192.0.2.1:0"), body, error));
    QCOMPARE(error, QStringLiteral("cannot listen on 192.0.2.1:0: Cannot assign requested address"));
}

void TestMetricsServer::idleConnectionsMakeRoom() {
    // Over the cap, connections that sent nothing go, oldest first; one that asked is answered.
    MetricsServer::Limits limits;
    limits.maxConnections = 8;
    // Far longer than the test waits, so a connection closed here was pushed out by the cap and
    // did not time out.
    limits.requestTimeoutMs = 60000;
    const auto server = start(limits);
    QVERIFY(server);
    const Held idle(server->port(), 20);
    QCOMPARE(idle.count(), 20);
    QElapsedTimer t;
    t.start();
    const QByteArray reply = exchange(server->port(), "GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY2(reply.startsWith("HTTP/1.1 200 OK"), reply);
    QVERIFY2(t.elapsed() < 2000, QByteArray::number(t.elapsed()));
    // Of 20 connections at least 12 must go to come down to 8. Polled, since the closes reach this
    // side with some delay.
    QTRY_VERIFY_WITH_TIMEOUT(idle.open() <= limits.maxConnections, 5000);
    QVERIFY(idle.open() > 0);  // not all of them: only as many as room was needed for
}

void TestMetricsServer::silentAndUnreadConnectionsAreDropped() {
    MetricsServer::Limits limits;
    limits.requestTimeoutMs = 300;
    limits.lifetimeMs = 1500;
    // Enough to answer that a reader that never reads cannot take it all.
    const std::string big(4 << 20, '#');
    QString error;
    // Holds big by reference, so big has to be declared before the server and outlive it.
    const MetricsServer::Body bigBody = [&](const MetricsServer::Counts&) { return big; };
    const auto server = MetricsServer::start(QStringLiteral("127.0.0.1:0"), bigBody, error, limits);
    QVERIFY2(server, qPrintable(error));
    const Held silent(server->port(), 5);
    const Held unread(server->port(), 5, "GET /metrics HTTP/1.1\r\n\r\n");
    // Silent connections fall to the 300 ms request timeout. The next check relies on this one
    // ending well before the 1500 ms lifetime that bounds the unread ones.
    QTRY_COMPARE_WITH_TIMEOUT(silent.open(), 0, 3000);
    QCOMPARE(unread.open(), 5);  // being answered, within their lifetime
    QTRY_COMPARE_WITH_TIMEOUT(unread.open(), 0, 5000);
}

void TestMetricsServer::aFloodPastTheLimitLeavesScrapesAnswered() {
    // Six times as many idle connections as there are places, each reopened as soon as it is
    // dropped: every scrape is still answered at once, and the serving thread takes a bounded
    // share of a processor, not all of one.
    MetricsServer::Limits limits;
    limits.maxConnections = 64;
    limits.requestTimeoutMs = 60000;  // only the flood pushes them out
    const auto server = start(limits);
    QVERIFY(server);
    // Declared after the server, so it is stopped and joined before the server goes.
    const Flood flood(server->port(), 6 * limits.maxConnections);
    // 384 connections make up the first round; passing 1280 proves that about 900 were dropped and
    // opened again.
    QTRY_VERIFY_WITH_TIMEOUT(flood.opened() > 20 * limits.maxConnections, 10000);  // it churns
    // Taken once the churn is under way, so that the start is not counted in the share.
    const double cpuBefore = threadCpuSeconds(QStringLiteral("metrics"));
    QVERIFY(cpuBefore >= 0);
    QElapsedTimer t;
    t.start();
    int answered = 0, slowest = 0;
    constexpr int kScrapes = 30;
    for (int i = 0; i < kScrapes; ++i) {
        QElapsedTimer one;
        one.start();
        if (exchange(server->port(), "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"))
            ++answered;
        slowest = std::max(slowest, static_cast<int>(one.elapsed()));
        QTest::qWait(50);
    }
    // Processor seconds over elapsed seconds: 1.0 s used in 2.5 s gives 0.4, under the bound of
    // 0.5. The 50 ms pauses alone stretch the measurement to about 1.5 s.
    const double share = (threadCpuSeconds(QStringLiteral("metrics")) - cpuBefore) / (t.elapsed() / 1000.0);
    qInfo(
        "%d of %d scrapes answered, the slowest in %d ms; the serving thread took %.0f %% of a processor; "
        "the flood opened %ld connections",
        answered, kScrapes, slowest, 100 * share, flood.opened());
    QCOMPARE(answered, kScrapes);
    QVERIFY2(slowest < 1000, QByteArray::number(slowest));
    QVERIFY2(share < 0.5, QByteArray::number(share));
}

// Runs without a GUI, so no display is needed. The moc file is included below because the Q_OBJECT
// class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestMetricsServer)
#include "test_metrics_server.moc"
