// Two emulated devices, a recorder on each, and a real Prometheus server scraping both every second
// with the shipped scrape configuration, alert and recording rules: what the lab's monitoring
// sees, read back through Prometheus's query API, and every query of the shipped dashboard
// answered by it. Then another local process holds a thousand connections to each endpoint, while
// lab-a goes through a holdover and has its latch cleared and lab-b's disk is full.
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
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "recorder_fixture.h"

using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 250;  // 64 times the device's pace
constexpr int kLong = 90000;    // bound of any wait on a loaded machine
constexpr int kHeld = 1000;     // connections held to each endpoint
// The connections are held while lab-a's holdover and lab-b's full disk go by, and at least this
// long: ten of the endpoint's request timeouts, three lifetimes of an unread answer.
constexpr int kAttackSeconds = 30;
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

QString shipped(const char* file) {
    return qEnvironmentVariable("ORVANEL_RECORDER_PACKAGING") + QLatin1Char('/') + QLatin1String(file);
}

// The shipped alert rules at the emulator's pace: a "for" of minutes becomes as many seconds.
QByteArray rulesAtEmulatorPace() {
    QByteArray rules = readAll(shipped("orvanel-alerts.yml"));
    return QString::fromUtf8(rules).replace(QRegularExpression("(\\bfor: [0-9]+)m\\b"), "\\1s").toUtf8();
}

// The shipped scrape configuration with the fleet's endpoints in place of its two examples,
// scraped and evaluated every second.
QByteArray configurationFor(const QString& targetA, const QString& targetB) {
    QString config = QString::fromUtf8(readAll(shipped("prometheus.yml")));
    config.replace(QStringLiteral("127.0.0.1:9876"), targetA)
        .replace(QStringLiteral("127.0.0.1:9877"), targetB);
    config.replace(QStringLiteral("scrape_interval: 15s"),
                   QStringLiteral("scrape_interval: 1s\n  scrape_timeout: 1s"));
    config.replace(QStringLiteral("evaluation_interval: 15s"), QStringLiteral("evaluation_interval: 1s"));
    return config.toUtf8();
}

// The queries of the shipped dashboard: each panel's, with the legend that names its series.
struct DashboardQuery {
    QString panel;
    QString expression;
    QString legend;
};
QList<DashboardQuery> dashboardQueries(QString& variableQuery, QString& annotation) {
    const QJsonObject dashboard =
        QJsonDocument::fromJson(readAll(shipped("orvanel-dashboard.json"))).object();
    QList<DashboardQuery> queries;
    for (const QJsonValue& panel : dashboard.value("panels").toArray())
        for (const QJsonValue& target : panel.toObject().value("targets").toArray())
            queries.append({panel.toObject().value("title").toString(),
                            target.toObject().value("expr").toString(),
                            target.toObject().value("legendFormat").toString()});
    for (const QJsonValue& variable : dashboard.value("templating").toObject().value("list").toArray())
        if (variable.toObject().value("name") == QLatin1String("device"))
            variableQuery = variable.toObject().value("query").toObject().value("query").toString();
    for (const QJsonValue& a : dashboard.value("annotations").toObject().value("list").toArray())
        if (a.toObject().contains("expr")) annotation = a.toObject().value("expr").toString();
    return queries;
}

// A dashboard query as Grafana sends it: the device variable and the intervals in place.
QString asGrafanaSends(QString expression, const QString& devices) {
    return expression.replace(QStringLiteral("$__rate_interval"), QStringLiteral("30s"))
        .replace(QStringLiteral("$device"), devices);
}

// What another local process can do to an endpoint, from a thread: hold `count` connections
// until stopped, opening a new one for each that the endpoint resets or closes. Idle ones send
// nothing; unread ones ask for the metrics and never read the answer, nor look at its end.
class ConnectionHolder {
public:
    ConnectionHolder(int port, int count, bool unread) : m_thread([=] { run(port, count, unread); }) {}
    ~ConnectionHolder() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int opened() const { return m_opened; }
    int mostHeld() const { return m_mostHeld; }  // connected at once and not closed by the endpoint

private:
    void run(int port, int count, bool unread) {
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
        while (!m_stop) {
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
    std::atomic<bool> m_stop{false};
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
    // Started on a free loopback port with the shipped configuration for the two endpoints, its
    // rules evaluated at the emulator's pace.
    bool start(const QString& dir, const QString& targetA, const QString& targetB) {
        const auto write = [&](const char* name, const QByteArray& text) {
            QFile file(dir + QLatin1Char('/') + QLatin1String(name));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && !text.isEmpty();
        };
        if (!write("orvanel-alerts.yml", rulesAtEmulatorPace()) ||
            !write("orvanel-rules.yml", readAll(shipped("orvanel-rules.yml"))) ||
            !write("prometheus.yml", configurationFor(targetA, targetB)))
            return false;
        QFile config(dir + QStringLiteral("/prometheus.yml"));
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

    // The instant vector of a query, each series with its labels; nothing when the query fails.
    std::optional<QJsonArray> result(const QString& expression) {
        const QByteArray path = "/api/v1/query?query=" + QUrl::toPercentEncoding(expression);
        const QJsonObject root =
            QJsonDocument::fromJson(http("127.0.0.1", m_port, "GET", path).body).object();
        if (root.value("status").toString() != "success") return std::nullopt;
        return root.value("data").toObject().value("result").toArray();
    }
    // The instant vector of a query: the value of each series by one of its labels.
    Values query(const QString& expression, const QString& label = QStringLiteral("device")) {
        Values values;
        for (const QJsonValue& item : result(expression).value_or(QJsonArray())) {
            const QJsonObject o = item.toObject();
            values[o.value("metric").toObject().value(label).toString()] =
                o.value("value").toArray().at(1).toString().toDouble();
        }
        return values;
    }
    // The values of a label across the series of a match, as Grafana's label_values() asks.
    QStringList labelValues(const QString& label, const QString& match) {
        const QByteArray path =
            "/api/v1/label/" + label.toLatin1() + "/values?match[]=" + QUrl::toPercentEncoding(match);
        QStringList values;
        for (const QJsonValue& v : QJsonDocument::fromJson(http("127.0.0.1", m_port, "GET", path).body)
                                       .object()
                                       .value("data")
                                       .toArray())
            values << v.toString();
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
    QVERIFY2(prometheus.start(dir.path(), targetA, targetB), prometheus.log());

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
    QCOMPARE(prometheus.query("orvanel_device_talking == 0"), (Values{{"lab-b", 0}}));
    // The shipped alert for a closed port names the device, its recorder still scraped.
    QVERIFY(prometheus.awaitFiring("OrvanelPortDown", {{"lab-b", 1}}));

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
    // Instant queries wait for the next scrape of both: a scrape that took too long on a loaded
    // machine leaves its target's series stale until the next one.
    QVERIFY2(prometheus.await("orvanel_garbage_reads_total", {{"lab-a", 0}, {"lab-b", 0}}),
             qPrintable(describe(prometheus.query("orvanel_garbage_reads_total"))));
    // Both have shown the U that every power-up latches, the whole time: no alert for it.
    QCOMPARE(prometheus.query(R"(min_over_time(orvanel_alarm_latch{alarm="U"}[10m]))"),
             (Values{{"lab-a", 1}, {"lab-b", 1}}));
    QCOMPARE(prometheus.query(R"(ALERTS{alertname="OrvanelAlarmLatched"})"), Values());
    // The recorder's own figures, by the names of the client libraries. A recorder started again
    // a moment ago may not have used a whole tick of the processor yet: its CPU time may be 0.
    for (const char* figure : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                               "process_open_fds", "process_max_fds"}) {
        const bool cpu = qstrcmp(figure, "process_cpu_seconds_total") == 0;
        const QString present =
            QLatin1String(figure) + (cpu ? QLatin1String(" >= 0") : QLatin1String(" > 0"));
        QVERIFY2(waitUntil([&] { return prometheus.query(present).size() == 2; }, kLong),
                 qPrintable(figure + QStringLiteral(": ") + describe(prometheus.query(figure))));
    }
    QVERIFY2(prometheus.await("orvanel_device_talking", {{"lab-a", 1}, {"lab-b", 1}}),
             qPrintable(describe(prometheus.query("orvanel_device_talking"))));

    // Every query of the shipped dashboard, as Grafana sends it for all devices and for one:
    // each panel's series of each device asked for (a fleet panel's of the fleet), with values.
    QString variableQuery, annotation;
    const QList<DashboardQuery> panels = dashboardQueries(variableQuery, annotation);
    QVERIFY(panels.size() >= 10);
    QCOMPARE(variableQuery, QStringLiteral("label_values(orvanel_up, device)"));
    QCOMPARE(prometheus.labelValues("device", "orvanel_up"), (QStringList{"lab-a", "lab-b"}));
    for (const auto& [devices, expected] :
         {std::pair{QStringLiteral(".+"), std::set<QString>{"lab-a", "lab-b"}},
          std::pair{QStringLiteral("lab-a"), std::set<QString>{"lab-a"}}}) {
        for (const DashboardQuery& q : panels) {
            const QString expression = asGrafanaSends(q.expression, devices);
            const bool perDevice = q.legend.contains(QStringLiteral("{{device}}"));
            std::set<QString> seen;
            double sum = 0;
            QVERIFY2(
                waitUntil(
                    [&] {
                        seen.clear();
                        sum = 0;
                        for (const QJsonValue& item : prometheus.result(expression).value_or(QJsonArray())) {
                            seen.insert(
                                item.toObject().value("metric").toObject().value("device").toString());
                            const double value =
                                item.toObject().value("value").toArray().at(1).toString().toDouble();
                            if (!std::isfinite(value)) return false;
                            sum += value;
                        }
                        return perDevice ? seen == expected : sum == 2;  // the fleet's two devices
                    },
                    kLong),
                qPrintable(q.panel + ": " + expression + " gave " +
                           QStringList(seen.begin(), seen.end()).join(',')));
        }
    }
    QVERIFY2(prometheus.result(asGrafanaSends(annotation, ".+")).has_value(), qPrintable(annotation));

    // A thousand connections held to each endpoint: idle ones to lab-a's, unread ones to lab-b's.
    const qint64 attackStart = QDateTime::currentSecsSinceEpoch();
    ConnectionHolder idle(metricsPort(recorderA.err()), kHeld, false);
    ConnectionHolder unread(metricsPort(recorderB.err()), kHeld, true);

    // Meanwhile lab-a loses its reference: holdover, alerted; long enough to latch H, alerted.
    simA.signal(SIGUSR1);
    QVERIFY2(prometheus.awaitFiring("OrvanelHoldover", {{"lab-a", 1}}),
             qPrintable(describe(prometheus.firing("OrvanelHoldover"))));
    QVERIFY(prometheus.await(R"(orvanel_alarm_latch{alarm="H"} == 1)", {{"lab-a", 1}}));
    // By then three quarters of its W have gone: it pages.
    QVERIFY2(prometheus.awaitFiring("OrvanelHoldoverNearLimit", {{"lab-a", 1}}),
             qPrintable(describe(prometheus.query("orvanel_holdover_seconds"))));
    QCOMPARE(prometheus.query(R"(ALERTS{alertname="OrvanelHoldoverNearLimit"})", "severity"),
             (Values{{"critical", 1}}));
    QVERIFY(prometheus.awaitFiring("OrvanelAlarmLatched", {{"lab-a", 1}}));
    QCOMPARE(prometheus.query(R"(ALERTS{alertname="OrvanelAlarmLatched"})", "alarm"), (Values{{"H", 1}}));
    // The reference is back: the holdover alert resolves, the latch stays until it is cleared.
    simA.signal(SIGUSR1);
    QVERIFY(prometheus.awaitFiring("OrvanelHoldover", {}));
    QVERIFY(prometheus.awaitFiring("OrvanelHoldoverNearLimit", {}));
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

    // Every scrape while they were held was answered within its one-second timeout, and no scrape
    // alert fired.
    QVERIFY(waitUntil([&] { return QDateTime::currentSecsSinceEpoch() - attackStart >= kAttackSeconds; },
                      kAttackSeconds * 1000 + 1000));
    idle.stop();
    unread.stop();
    qInfo("held: %d idle connections to lab-a (%d opened in all), %d unread ones to lab-b (%d opened)",
          idle.mostHeld(), idle.opened(), unread.mostHeld(), unread.opened());
    QVERIFY(idle.mostHeld() >= kHeld * 9 / 10 && unread.mostHeld() >= kHeld / 2);
    QTest::qWait(2000);  // the last scrapes of the time held are in
    const QString span = QString::number(QDateTime::currentSecsSinceEpoch() - attackStart) + 's';
    Values worst = prometheus.query("max_over_time(scrape_duration_seconds[" + span + "])", "instance");
    qInfo("longest scrape in the %s held: lab-a %.4f s, lab-b %.4f s", qPrintable(span), worst[targetA],
          worst[targetB]);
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
    // Every line lab-a sent was counted, through lab-b's unplug and the held connections.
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
