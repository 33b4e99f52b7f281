// Two emulated devices, a recorder on each, and a real Prometheus server scraping both every second
// with the shipped alert rules: what the lab's monitoring sees, read back through Prometheus's
// query API. Then, for a minute, another local process holds a thousand connections to each
// endpoint, while lab-a goes through a holdover and has its latch cleared and lab-b's disk is full.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <map>
#include <thread>

#include "recorder_fixture.h"

using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 250;  // 64 times the device's pace
constexpr int kLong = 90000;    // bound of any wait on a loaded machine
constexpr int kHeld = 1000;     // connections held to each endpoint
constexpr int kAttackSeconds = 60;
using Values = std::map<QString, double>;

// The DAC of the last status line in what an emulator sent.
int lastDac(const QByteArray& sent) {
    const QByteArray log = asClassicLog(sent);
    return log.size() >= 38 ? log.right(38).mid(5, 4).toInt(nullptr, 16) : -1;
}

int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// The shipped alert rules at the emulator's pace: a "for" of minutes becomes as many seconds.
QByteArray rulesAtEmulatorPace() {
    QByteArray rules = readAll(qEnvironmentVariable("ORVANEL_ALERT_RULES"));
    return QString::fromUtf8(rules).replace(QRegularExpression("(\\bfor: [0-9]+)m\\b"), "\\1s").toUtf8();
}

// What another local process can do to an endpoint, from a thread: hold `count` connections for
// `seconds`, opening a new one for each that the endpoint resets or closes. Idle ones send
// nothing; unread ones ask for the metrics and never read the answer, nor look at its end.
class ConnectionHolder {
public:
    ConnectionHolder(int port, int count, bool unread, int seconds)
        : m_thread([=] { run(port, count, unread, seconds); }) {}
    ~ConnectionHolder() { wait(); }
    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }
    int opened() const { return m_opened; }
    int mostHeld() const { return m_mostHeld; }  // connected at once and not closed by the endpoint

private:
    void run(int port, int count, bool unread, int seconds) {
        const QByteArray pipelined = QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n").repeated(16);
        std::vector<pollfd> held(static_cast<size_t>(count));
        const auto open = [&](pollfd& p) {
            p = {::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), POLLOUT, 0};
            if (p.fd < 0) return;
            const int small = 4096;
            ::setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // completes in the background
            ++m_opened;
        };
        for (pollfd& p : held) open(p);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < seconds * 1000) {
            ::poll(held.data(), held.size(), 200);
            int connected = 0;
            for (pollfd& p : held) {
                if (p.fd < 0 || (p.revents & (POLLHUP | POLLERR))) {
                    if (p.fd >= 0) ::close(p.fd);
                    open(p);
                    continue;
                }
                if (p.revents & POLLOUT) {
                    if (unread)
                        ::send(p.fd, pipelined.constData(), static_cast<size_t>(pipelined.size()),
                               MSG_NOSIGNAL);
                    p.events = 0;  // from now on only a reset or close is noticed
                }
                if (p.events == 0) ++connected;
            }
            m_mostHeld = std::max(m_mostHeld.load(), connected);
        }
        for (const pollfd& p : held)
            if (p.fd >= 0) ::close(p.fd);
    }

    std::atomic<int> m_opened{0}, m_mostHeld{0};
    std::thread m_thread;
};

// The command that runs a program with `disk` a file system of its own, with room for about one
// 4-KiB page beside the file "filler" there: a tmpfs in a mount namespace of the program's own.
// Empty where this machine cannot make one.
QStringList onSmallDisk(const QString& disk, const QString& program, const QStringList& args) {
    const QStringList unshare =
        ::geteuid() == 0 ? QStringList{"--mount"} : QStringList{"--user", "--map-root-user", "--mount"};
    const QString mount = QStringLiteral("mount -t tmpfs -o size=64k tmpfs '%1'").arg(disk);
    if (QProcess::execute("unshare", unshare + QStringList{"sh", "-c", mount}) != 0) return {};
    const QString script =
        mount + QStringLiteral(" && head -c 61440 /dev/zero >'%1/filler' && exec \"$0\" \"$@\"").arg(disk);
    return unshare + QStringList{"sh", "-c", script, program} + args;
}

class Prometheus {
public:
    // Started on a free loopback port with a configuration that scrapes the given targets every
    // second and evaluates the shipped rules at the emulator's pace.
    bool start(const QString& dir, const QStringList& targets) {
        QFile rules(dir + QStringLiteral("/orvanel-alerts.yml"));
        if (!rules.open(QIODevice::WriteOnly) || rules.write(rulesAtEmulatorPace()) <= 0) return false;
        rules.close();
        QFile config(dir + QStringLiteral("/prometheus.yml"));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(
            "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
            "rule_files:\n  - orvanel-alerts.yml\n"
            "scrape_configs:\n  - job_name: orvanel\n    static_configs:\n      - targets: ['" +
            targets.join(QStringLiteral("', '")).toLatin1() + "']\n");
        config.close();
        for (int attempt = 0; attempt < 5; ++attempt) {  // another process may take the free port first
            m_port = freePort();
            m_process = std::make_unique<Child>();
            if (!m_process->start(
                    QStringLiteral("/usr/bin/prometheus"),
                    {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir + "/data",
                     "--web.listen-address=127.0.0.1:" + QString::number(m_port)}))
                return false;
            if (waitUntil(
                    [&] {
                        return !m_process->running() ||
                               http("127.0.0.1", m_port, "GET", "/-/ready").status == 200;
                    },
                    kLong) &&
                m_process->running())
                return true;
        }
        return false;
    }
    QByteArray log() { return m_process ? m_process->err() : QByteArray(); }

    // The instant vector of a query: the value of each series by one of its labels.
    Values query(const QString& expression, const QString& label = QStringLiteral("device")) {
        const QByteArray path = "/api/v1/query?query=" + QUrl::toPercentEncoding(expression);
        const HttpReply reply = http("127.0.0.1", m_port, "GET", path);
        Values values;
        const QJsonObject root = QJsonDocument::fromJson(reply.body).object();
        if (root.value("status").toString() != "success") return values;
        for (const QJsonValue& item : root.value("data").toObject().value("result").toArray()) {
            const QJsonObject o = item.toObject();
            values[o.value("metric").toObject().value(label).toString()] =
                o.value("value").toArray().at(1).toString().toDouble();
        }
        return values;
    }
    // Waits until the query gives exactly the expected values.
    bool await(const QString& expression, const Values& expected) {
        return waitUntil([&] { return query(expression) == expected; }, kLong);
    }
    // The alerts of that name now firing, by device.
    Values firing(const char* alert) {
        return query(
            QStringLiteral("ALERTS{alertname=\"%1\",alertstate=\"firing\"}").arg(QLatin1String(alert)));
    }
    bool awaitFiring(const char* alert, const Values& expected) {
        return waitUntil([&] { return firing(alert) == expected; }, kLong);
    }

private:
    std::unique_ptr<Child> m_process;
    int m_port = 0;
};

QString describe(const Values& values) {
    QString s;
    for (const auto& [key, value] : values) s += QStringLiteral("%1=%2 ").arg(key).arg(value);
    return s;
}
}  // namespace

class TestRecorderFleet : public QObject {
    Q_OBJECT
private slots:
    void twoDevicesInPrometheus();
};

void TestRecorderFleet::twoDevicesInPrometheus() {
    const QString recorderProgram = qEnvironmentVariable("ORVANEL_RECORDER");
    const QString simProgram = qEnvironmentVariable("ORVANEL_SIM");
    QVERIFY(!recorderProgram.isEmpty() && !simProgram.isEmpty());
    QVERIFY(QFile::exists("/usr/bin/prometheus"));
    QVERIFY(!rulesAtEmulatorPace().isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.path()};
    rlimit files{};  // the held connections need descriptors
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    files.rlim_cur = files.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
    QVERIFY2(files.rlim_cur >= 2 * kHeld + 200, QByteArray::number(static_cast<qulonglong>(files.rlim_cur)));

    // The devices: lab-b is unplugged after it has locked, in the middle of a window, and plugged
    // in again some seconds later.
    const QString ports = dir.filePath("Orvanel_Tavelin/ports/");
    Child simA, simB;
    QVERIFY(simA.start(simProgram, {"--window-ms", QString::number(kWindowMs), "--seed", "11", "--link",
                                    ports + "COM1", "--record-sent", dir.filePath("sent-a.bin")}));
    QVERIFY(
        simB.start(simProgram, {"--window-ms", QString::number(kWindowMs), "--seed", "12", "--link",
                                ports + "COM2", "--record-sent", dir.filePath("sent-b.bin"), "--hangup-after",
                                QString::number(80.5 * kWindowMs / 1000), "--replug-after", "6"}));
    QVERIFY(waitUntil([&] { return simA.out().contains('\n') && simB.out().contains('\n'); }, kLong));
    // The recorders, once the links are there (COM<n> without a link is a serial port of the machine);
    // they tell where their metrics are. lab-b writes its CSV file to a small disk of its own.
    const QString disk = dir.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    const QStringList argsB{
        "--port", "COM2",  "--name",           "lab-b", "--metrics", "127.0.0.1:0", "--retry-seconds",
        "1",      "--csv", disk + "/lab-b.csv"};
    const QStringList smallDisk = onSmallDisk(disk, recorderProgram, argsB);
    if (smallDisk.isEmpty()) qWarning("no mount namespace for a small disk here: lab-b's CSV file has room");
    Child recorderA(env), recorderB(env);
    QVERIFY(recorderA.start(recorderProgram, {"--port", "COM1", "--name", "lab-a", "--metrics", "127.0.0.1:0",
                                              "--retry-seconds", "1"}));
    QVERIFY(smallDisk.isEmpty() ? recorderB.start(recorderProgram, argsB)
                                : recorderB.start("unshare", smallDisk));
    QVERIFY(waitUntil([&] { return metricsPort(recorderA.err()) > 0 && metricsPort(recorderB.err()) > 0; },
                      kLong));
    const QString targetA = QStringLiteral("127.0.0.1:%1").arg(metricsPort(recorderA.err()));
    const QString targetB = QStringLiteral("127.0.0.1:%1").arg(metricsPort(recorderB.err()));
    Prometheus prometheus;
    QVERIFY2(prometheus.start(dir.path(), {targetA, targetB}), prometheus.log());

    // Both lock.
    QVERIFY2(prometheus.await(R"(orvanel_fll_state{state="L"} == 1)", {{"lab-a", 1}, {"lab-b", 1}}),
             qPrintable(describe(prometheus.query(R"(orvanel_fll_state{state="L"})"))));

    // lab-b unplugged: down, holding the DAC of the last line it sent, while lab-a stays up.
    QVERIFY(prometheus.await("orvanel_up == 0", {{"lab-b", 0}}));
    const int dacB = lastDac(readAll(dir.filePath("sent-b.bin")));
    QVERIFY(dacB > 0);
    QVERIFY2(prometheus.await(R"(orvanel_dac_value{device="lab-b"})", {{"lab-b", dacB}}),
             qPrintable(describe(prometheus.query("orvanel_dac_value"))));
    QCOMPARE(prometheus.query("orvanel_up == 1"), (Values{{"lab-a", 1}}));

    // Plugged in again: up, and counted as a reopen of lab-b alone.
    QVERIFY(prometheus.await("orvanel_port_reopens_total", {{"lab-a", 0}, {"lab-b", 1}}));
    QVERIFY(prometheus.await("orvanel_up", {{"lab-a", 1}, {"lab-b", 1}}));
    QVERIFY(prometheus.await("time() - orvanel_last_line_timestamp_seconds < bool 30",
                             {{"lab-a", 1}, {"lab-b", 1}}));
    QVERIFY(recorderB.err().contains("open again"));
    QVERIFY(!recorderA.err().contains("lost"));

    // So far lab-a never went down and its line count never restarted; lab-b did go down.
    QCOMPARE(prometheus.query("min_over_time(orvanel_up[10m])"), (Values{{"lab-a", 1}, {"lab-b", 0}}));
    QCOMPARE(prometheus.query("resets(orvanel_status_lines_total[10m])"),
             (Values{{"lab-a", 0}, {"lab-b", 0}}));
    QCOMPARE(prometheus.query("orvanel_garbage_reads_total"), (Values{{"lab-a", 0}, {"lab-b", 0}}));
    // Both have shown the U that every power-up latches, the whole time: no alert for it.
    QCOMPARE(prometheus.query(R"(min_over_time(orvanel_alarm_latch{alarm="U"}[10m]))"),
             (Values{{"lab-a", 1}, {"lab-b", 1}}));
    QCOMPARE(prometheus.query(R"(ALERTS{alertname="OrvanelAlarmLatched"})"), Values());

    // A minute of a thousand connections held to each endpoint: idle ones to lab-a's, unread
    // ones to lab-b's.
    const qint64 attackStart = QDateTime::currentSecsSinceEpoch();
    ConnectionHolder idle(metricsPort(recorderA.err()), kHeld, false, kAttackSeconds);
    ConnectionHolder unread(metricsPort(recorderB.err()), kHeld, true, kAttackSeconds);

    // Meanwhile lab-a loses its reference: holdover, alerted; long enough to latch H, alerted.
    simA.signal(SIGUSR1);
    QVERIFY2(prometheus.awaitFiring("OrvanelHoldover", {{"lab-a", 1}}),
             qPrintable(describe(prometheus.firing("OrvanelHoldover"))));
    QVERIFY(prometheus.await(R"(orvanel_alarm_latch{alarm="H"} == 1)", {{"lab-a", 1}}));
    QVERIFY(prometheus.awaitFiring("OrvanelAlarmLatched", {{"lab-a", 1}}));
    QCOMPARE(prometheus.query(R"(ALERTS{alertname="OrvanelAlarmLatched"})", "alarm"), (Values{{"H", 1}}));
    // The reference is back: the holdover alert resolves, the latch stays until it is cleared.
    simA.signal(SIGUSR1);
    QVERIFY(prometheus.awaitFiring("OrvanelHoldover", {}));
    QCOMPARE(prometheus.firing("OrvanelAlarmLatched"), (Values{{"lab-a", 1}}));
    // Cleared through the running recorder.
    recorderA.signal(SIGUSR1);
    QVERIFY(prometheus.await("orvanel_alarm_clears_total", {{"lab-a", 1}, {"lab-b", 0}}));
    QVERIFY(prometheus.await(R"(orvanel_alarm_latch{alarm="H"})", {{"lab-a", 0}, {"lab-b", 0}}));
    QVERIFY(prometheus.awaitFiring("OrvanelAlarmLatched", {}));
    QVERIFY(recorderA.err().contains("clear-alarm command (A) sent to COM1"));

    // lab-b's disk is full: rows fail, are counted and alerted, and none is left torn; once there
    // is room again they go on.
    if (!smallDisk.isEmpty()) {
        const QString csv = QStringLiteral("/proc/%1/root%2/lab-b.csv").arg(recorderB.pid()).arg(disk);
        QVERIFY2(prometheus.awaitFiring("OrvanelLogWriteErrors", {{"lab-b", 1}}), recorderB.err());
        QVERIFY2(recorderB.err().count("writing the CSV file: No space left on device") == 1,
                 recorderB.err());
        const qsizetype full = readAll(csv).size();
        QVERIFY(QFile::remove(QStringLiteral("/proc/%1/root%2/filler").arg(recorderB.pid()).arg(disk)));
        QVERIFY(waitUntil([&] { return recorderB.err().contains("the CSV file is written again"); }, kLong));
        QVERIFY(waitUntil([&] { return readAll(csv).size() > full + 2000; }, kLong));
        const QList<QByteArray> rows = readAll(csv).split('\n');
        QVERIFY(rows.first().startsWith("time_utc,kind,"));
        QVERIFY(rows.last().isEmpty());
        for (const QByteArray& row : rows.mid(1, rows.size() - 2)) QVERIFY2(row.count(',') == 21, row);
    }

    // Every scrape of the minute was answered within its one-second timeout, and no scrape alert
    // fired.
    idle.wait();
    unread.wait();
    qInfo("held: %d idle connections to lab-a (%d opened in all), %d unread ones to lab-b (%d opened)",
          idle.mostHeld(), idle.opened(), unread.mostHeld(), unread.opened());
    QVERIFY(idle.mostHeld() >= kHeld * 9 / 10 && unread.mostHeld() >= kHeld / 2);
    QTest::qWait(2000);  // the last scrapes of the minute are in
    const QString span = QString::number(QDateTime::currentSecsSinceEpoch() - attackStart) + 's';
    Values worst = prometheus.query("max_over_time(scrape_duration_seconds[" + span + "])", "instance");
    qInfo("longest scrape during the minute: lab-a %.4f s, lab-b %.4f s", worst[targetA], worst[targetB]);
    QCOMPARE(prometheus.query("min_over_time(up[" + span + "])", "instance"),
             (Values{{targetA, 1}, {targetB, 1}}));
    QVERIFY(worst[targetA] > 0 && worst[targetA] < 1 && worst[targetB] > 0 && worst[targetB] < 1);
    QCOMPARE(
        prometheus.query(R"(ALERTS{alertname=~"OrvanelRecorderDown|OrvanelScrapeFlapping"})", "instance"),
        Values());

    // lab-a ends just after a line, so nothing is on the way: its last DAC is the one Prometheus has.
    const qsizetype sentA = readAll(dir.filePath("sent-a.bin")).size();
    QVERIFY(waitUntil([&] { return readAll(dir.filePath("sent-a.bin")).size() > sentA; }, kLong));
    QCOMPARE(simA.stop(), 0);
    const int dacA = lastDac(readAll(dir.filePath("sent-a.bin")));
    QVERIFY2(prometheus.await(R"(orvanel_dac_value{device="lab-a"})", {{"lab-a", dacA}}),
             qPrintable(describe(prometheus.query("orvanel_dac_value"))));
    // Every line lab-a sent was counted, through lab-b's unplug and the minute of held connections.
    const double linesA = asClassicLog(readAll(dir.filePath("sent-a.bin"))).size() / 38;
    QVERIFY2(prometheus.await(R"(orvanel_status_lines_total{device="lab-a"})", {{"lab-a", linesA}}),
             qPrintable(describe(prometheus.query("orvanel_status_lines_total"))));
    // And the parameters both recorders asked for after each open.
    QCOMPARE(prometheus.query(R"(orvanel_loop_parameter{parameter="S"})"),
             (Values{{"lab-a", 4}, {"lab-b", 4}}));

    QCOMPARE(simB.stop(), 0);
    QCOMPARE(recorderA.stop(), 0);
    QCOMPARE(recorderB.stop(), 0);
}

QTEST_GUILESS_MAIN(TestRecorderFleet)
#include "test_recorder_fleet.moc"
