#pragma once
// The HTTP side of the metrics endpoint: GET and HEAD /metrics, from one thread of its own that
// waits on every connection at once (epoll), so that no connection holds the server. Each
// connection gets one answer and is closed. One that has not sent a whole request in a few
// seconds, or not taken its answer within its lifetime, is dropped; when every place is taken, a
// new connection takes the place of the oldest that has not asked yet. A request that has come
// with its connection is answered as the connection is taken, before anything can push it out.
// So local processes that connect and say nothing, ask and never read, or open connections
// faster than they are dropped, cannot keep a scrape waiting; and such a flood costs a bounded
// share of a processor, since past the limit connections are taken at a bounded rate.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvanel::recorder {

class MetricsServer {
public:
    struct Limits {
        // Enough that a thousand held connections drop none: each that says nothing goes after
        // its request timeout, and no new one waits. The process's descriptor limit is raised to
        // fit, where its hard limit allows; this is lowered where it does not.
        int maxConnections = 4096;
        int requestTimeoutMs = 3000;  // to send a whole request
        int lifetimeMs = 10000;       // from the connection to the end of the answer
        int lingerMs = 2000;          // for the client to close once it has its answer
        int maxRequestBytes = 8192;   // request line and headers
        // While every place is taken, each connection taken pushes out an older one: at most
        // this many a second, the rest waiting in the system's queue. So a flood of connections
        // reopened as fast as they are dropped costs a bounded share of a processor.
        int acceptsPerSecondWhenFull = 8000;
        // Answers made within this time of one another share one making of the metrics text.
        int bodyReuseMs = 100;
    };
    // What the endpoint has done since it started; read from any thread.
    struct Counts {
        std::uint64_t accepted = 0;
        std::uint64_t answered = 0;
        std::uint64_t droppedForRoom = 0;  // pushed out by a newer connection while every place was taken
        std::uint64_t timedOut = 0;        // no whole request in time, or the answer not taken in time
        int open = 0;
    };
    // The metrics text, made on the serving thread, which tells what the endpoint has done so far.
    using Body = std::function<std::string(const Counts& endpoint)>;

    // Listens on address ("127.0.0.1:9876", "[::1]:0"); nothing, with error set, when it cannot.
    static std::unique_ptr<MetricsServer> start(const QString& address, Body body, QString& error,
                                                const Limits& limits);
    static std::unique_ptr<MetricsServer> start(const QString& address, Body body, QString& error) {
        return start(address, std::move(body), error, Limits{});
    }
    ~MetricsServer();  // closes every connection and ends the thread
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    int port() const { return m_port; }
    Counts counts() const;

    class Worker;
    struct SharedCounts {
        std::atomic<std::uint64_t> accepted{0}, answered{0}, droppedForRoom{0}, timedOut{0};
        std::atomic<int> open{0};
        Counts read() const;
    };

private:
    MetricsServer() = default;
    std::unique_ptr<Worker> m_worker;
    std::thread m_thread;
    int m_port = 0;
    SharedCounts m_counts;
};

}  // namespace orvanel::recorder
