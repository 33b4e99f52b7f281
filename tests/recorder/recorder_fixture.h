#pragma once
// The recorder, the emulator and a Prometheus server as processes the test starts and ends, and
// the few reads the tests make of them: files, HTTP, CPU and memory use.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>
#include <functional>

namespace orvanel::test {

// Polls until done() or the time is up; true when done.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(50);
    }
    return true;
}

class Child {
public:
    explicit Child(const QStringList& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        m_process.setProcessEnvironment(env);
    }
    ~Child() {
        if (m_process.state() == QProcess::NotRunning) return;
        stop();
        if (running()) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

#ifndef Q_OS_WIN
    // Files the child writes may not grow beyond bytes: a write past that fails as on a full disk.
    void limitFileSize(rlim_t bytes) {
        m_process.setChildProcessModifier([bytes] {
            const struct rlimit limit { bytes, bytes };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
#endif
    bool start(const QString& program, const QStringList& args) {
        m_process.start(program, args);
        return m_process.waitForStarted(10000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
#ifdef Q_OS_WIN
    // Windows has no signal to end the recorder with: a service manager ends the process, and
    // every line is flushed already. 0 once it has ended so, -1 when it did not end in time.
    int stop() {
        if (!running()) return waitExit();
        m_process.kill();
        return m_process.waitForFinished(10000) ? 0 : -1;
    }
#else
    void signal(int number) {
        if (running()) ::kill(static_cast<pid_t>(m_process.processId()), number);
    }
    int stop() {
        signal(SIGTERM);
        return waitExit();
    }
#endif
    // The exit code after a normal exit, -2 after a crash, -1 when it did not end in time.
    int waitExit(int timeoutMs = 10000) {
        if (running() && !m_process.waitForFinished(timeoutMs)) return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    QByteArray out() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }
    QByteArray err() {
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    // CPU seconds (from /proc, or the system's process times), -1 when unknown.
    double cpuSeconds() const {
#ifdef Q_OS_WIN
        const HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid()));
        if (!process) return -1;
        FILETIME created, exited, kernel, user;
        const BOOL got = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
        ::CloseHandle(process);
        const auto seconds = [](const FILETIME& t) {
            return ((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
        };
        return got ? seconds(kernel) + seconds(user) : -1;
#else
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QList<QByteArray> f = stat.readAll().split(')').last().trimmed().split(' ');
        return (f.value(11).toDouble() + f.value(12).toDouble()) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
#endif
    }

private:
    QProcess m_process;
    QByteArray m_out, m_err;
};

struct HttpReply {
    int status = 0;  // 0: no answer
    QByteArray body;
};

// One request on a connection of its own (HTTP/1.0, so the server closes when done).
inline HttpReply http(const QString& host, int port, const QByteArray& method, const QByteArray& path,
                      int timeoutMs = 5000) {
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port));
    HttpReply reply;
    if (!socket.waitForConnected(timeoutMs)) return reply;
    socket.write(method + ' ' + path + " HTTP/1.0\r\nHost: " + host.toLatin1() + "\r\n\r\n");
    QByteArray all;
    QElapsedTimer t;
    t.start();
    while (socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        all += socket.readAll();
    }
    all += socket.readAll();
    const QList<QByteArray> first = all.left(all.indexOf("\r\n")).split(' ');
    if (first.size() >= 2 && first[0].startsWith("HTTP/")) reply.status = first[1].toInt();
    const qsizetype bodyAt = all.indexOf("\r\n\r\n");
    if (bodyAt >= 0) reply.body = all.mid(bodyAt + 4);
    return reply;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The status lines in what the emulator sent, each as the classic log keeps it: the line's first
// 36 characters and CR LF. Parameter report lines and anything else are left out.
inline QByteArray asClassicLog(const QByteArray& sent) {
    QByteArray log;
    for (const QByteArray& line : sent.split('\n'))
        if (line.size() == 37) log += line.left(36) + "\r\n";
    return log;
}

// Where two logs part: the first line that differs, with its neighbours, for a failure message.
inline QByteArray firstDifference(const QByteArray& actual, const QByteArray& expected) {
    const QList<QByteArray> a = actual.split('\n'), e = expected.split('\n');
    qsizetype i = 0;
    while (i < a.size() && i < e.size() && a[i] == e[i]) ++i;
    QByteArray out = "lines " + QByteArray::number(a.size() - 1) + " against " + QByteArray::number(e.size() - 1) +
                     "; first difference at line " + QByteArray::number(i + 1) + ":\n";
    for (qsizetype k = std::max<qsizetype>(0, i - 1); k < i + 3; ++k)
        out += "  got " + a.value(k).trimmed() + "  |  sent " + e.value(k).trimmed() + "\n";
    return out;
}

// The port printed on a line such as "metrics on http://127.0.0.1:PORT/metrics", or 0.
inline int metricsPort(const QByteArray& err) {
    const qsizetype at = err.indexOf("/metrics\n");
    if (at < 0) return 0;
    const qsizetype colon = err.lastIndexOf(':', at);
    return err.mid(colon + 1, at - colon - 1).toInt();
}

}  // namespace orvanel::test
