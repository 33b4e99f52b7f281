#pragma once
// The HTTP side of the metrics endpoint: GET and HEAD /metrics, from one thread of its own that
// waits on every connection at once, so that no connection holds the server. Each connection
// gets one answer and is closed. One that has not sent a whole request in a few seconds, or not
// taken its answer within its lifetime, is dropped; when too many are open, those that have sent
// nothing make room for the new one, oldest first. So local processes that connect and say
// nothing, or ask and never read, cannot keep a scrape waiting.
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace orvanel::recorder {

class MetricsServer {
public:
    using Body = std::function<std::string()>;  // the metrics text, made on the serving thread
    struct Limits {
        // Enough that a thousand held connections drop none: each that says nothing goes after
        // its request timeout, and no new one waits. The process's descriptor limit is raised to
        // fit, where its hard limit allows; this is lowered where it does not.
        int maxConnections = 4096;
        int requestTimeoutMs = 3000;  // to send a whole request
        int lifetimeMs = 10000;       // from the connection to the end of the answer
        int lingerMs = 2000;          // for the client to close once it has its answer
        int maxRequestBytes = 8192;   // request line and headers
    };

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

    class Worker;

private:
    MetricsServer() = default;
    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread
    int m_port = 0;
};

}  // namespace orvanel::recorder
