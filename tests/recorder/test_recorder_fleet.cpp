// Two emulated devices, a recorder on each, and a real Prometheus server scraping both every second:
// what the lab's monitoring sees, read back through Prometheus's query API.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <map>

#include "recorder_fixture.h"

using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 250;
constexpr int kLong = 90000;  // bound of any wait on a loaded machine

// The DAC of the last status line in what an emulator sent.
int lastDac(const QByteArray& sent) {
    const QByteArray log = asClassicLog(sent);
    return log.size() >= 38 ? log.right(38).mid(5, 4).toInt(nullptr, 16) : -1;
}

int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

class Prometheus {
public:
    // Started on a free loopback port with a configuration that scrapes the given targets.
    bool start(const QString& dir, const QStringList& targets) {
        QFile config(dir + QStringLiteral("/prometheus.yml"));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(
            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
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

    // The instant vector of a query: device label to value.
    std::map<QString, double> query(const QString& expression) {
        const QByteArray path = "/api/v1/query?query=" + QUrl::toPercentEncoding(expression);
        const HttpReply reply = http("127.0.0.1", m_port, "GET", path);
        std::map<QString, double> values;
        const QJsonObject root = QJsonDocument::fromJson(reply.body).object();
        if (root.value("status").toString() != "success") return values;
        for (const QJsonValue& item : root.value("data").toObject().value("result").toArray()) {
            const QJsonObject o = item.toObject();
            values[o.value("metric").toObject().value("device").toString()] =
                o.value("value").toArray().at(1).toString().toDouble();
        }
        return values;
    }
    // Waits until the query gives exactly the expected values.
    bool await(const QString& expression, const std::map<QString, double>& expected) {
        return waitUntil([&] { return query(expression) == expected; }, kLong);
    }

private:
    std::unique_ptr<Child> m_process;
    int m_port = 0;
};

QString describe(const std::map<QString, double>& values) {
    QString s;
    for (const auto& [device, value] : values) s += QStringLiteral("%1=%2 ").arg(device).arg(value);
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
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.path()};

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
    // they tell where their metrics are.
    Child recorderA(env), recorderB(env);
    QVERIFY(recorderA.start(recorderProgram, {"--port", "COM1", "--name", "lab-a", "--metrics", "127.0.0.1:0",
                                              "--retry-seconds", "1"}));
    QVERIFY(recorderB.start(recorderProgram, {"--port", "COM2", "--name", "lab-b", "--metrics", "127.0.0.1:0",
                                              "--retry-seconds", "1"}));
    QVERIFY(waitUntil([&] { return metricsPort(recorderA.err()) > 0 && metricsPort(recorderB.err()) > 0; },
                      kLong));
    Prometheus prometheus;
    QVERIFY2(prometheus.start(dir.path(), {QStringLiteral("127.0.0.1:%1").arg(metricsPort(recorderA.err())),
                                           QStringLiteral("127.0.0.1:%1").arg(metricsPort(recorderB.err()))}),
             prometheus.log());

    // Both lock.
    QVERIFY2(prometheus.await(R"(orvanel_fll_state{state="L"} == 1)", {{"lab-a", 1}, {"lab-b", 1}}),
             qPrintable(describe(prometheus.query(R"(orvanel_fll_state{state="L"})"))));

    // lab-b unplugged: down, holding the DAC of the last line it sent, while lab-a stays up.
    QVERIFY(prometheus.await("orvanel_up == 0", {{"lab-b", 0}}));
    const int dacB = lastDac(readAll(dir.filePath("sent-b.bin")));
    QVERIFY(dacB > 0);
    QVERIFY2(prometheus.await(R"(orvanel_dac_value{device="lab-b"})", {{"lab-b", dacB}}),
             qPrintable(describe(prometheus.query("orvanel_dac_value"))));
    QCOMPARE(prometheus.query("orvanel_up == 1"), (std::map<QString, double>{{"lab-a", 1}}));

    // Plugged in again: up, and counted as a reopen of lab-b alone.
    QVERIFY(prometheus.await("orvanel_port_reopens_total", {{"lab-a", 0}, {"lab-b", 1}}));
    QVERIFY(prometheus.await("orvanel_up", {{"lab-a", 1}, {"lab-b", 1}}));
    QVERIFY(prometheus.await("time() - orvanel_last_line_timestamp_seconds < bool 30",
                             {{"lab-a", 1}, {"lab-b", 1}}));
    QVERIFY(recorderB.err().contains("open again"));
    QVERIFY(!recorderA.err().contains("lost"));

    // Over the whole run lab-a never went down and its line count never restarted; lab-b did go down.
    QCOMPARE(prometheus.query("min_over_time(orvanel_up[10m])"),
             (std::map<QString, double>{{"lab-a", 1}, {"lab-b", 0}}));
    QCOMPARE(prometheus.query("resets(orvanel_status_lines_total[10m])"),
             (std::map<QString, double>{{"lab-a", 0}, {"lab-b", 0}}));
    QVERIFY(prometheus.query("orvanel_garbage_reads_total") ==
            (std::map<QString, double>{{"lab-a", 0}, {"lab-b", 0}}));

    // lab-a ends just after a line, so nothing is on the way: its last DAC is the one Prometheus has.
    const qsizetype sentA = readAll(dir.filePath("sent-a.bin")).size();
    QVERIFY(waitUntil([&] { return readAll(dir.filePath("sent-a.bin")).size() > sentA; }, kLong));
    QCOMPARE(simA.stop(), 0);
    const int dacA = lastDac(readAll(dir.filePath("sent-a.bin")));
    QVERIFY2(prometheus.await(R"(orvanel_dac_value{device="lab-a"})", {{"lab-a", dacA}}),
             qPrintable(describe(prometheus.query("orvanel_dac_value"))));
    // Every line lab-a sent was counted: lab-b's unplug cost lab-a nothing.
    const double linesA = asClassicLog(readAll(dir.filePath("sent-a.bin"))).size() / 38;
    QVERIFY2(prometheus.await(R"(orvanel_status_lines_total{device="lab-a"})", {{"lab-a", linesA}}),
             qPrintable(describe(prometheus.query("orvanel_status_lines_total"))));
    // And the parameters both recorders asked for after each open.
    QCOMPARE(prometheus.query(R"(orvanel_loop_parameter{parameter="S"})"),
             (std::map<QString, double>{{"lab-a", 4}, {"lab-b", 4}}));

    QCOMPARE(simB.stop(), 0);
    QCOMPARE(recorderA.stop(), 0);
    QCOMPARE(recorderB.stop(), 0);
}

QTEST_GUILESS_MAIN(TestRecorderFleet)
#include "test_recorder_fleet.moc"
