// The recorder as a process against the emulator: its log files across an unplug, its signals,
// its command line and its metrics endpoint.
#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "recorder_fixture.h"

using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 250;
constexpr int kLong = 60000;  // bound of any wait on a loaded machine

QString recorderProgram() {
    return qEnvironmentVariable("ORVANEL_RECORDER");
}
QString simProgram() {
    return qEnvironmentVariable("ORVANEL_SIM");
}

qsizetype lineCount(const QByteArray& bytes) {
    return bytes.count('\n');
}
}  // namespace

class TestRecorder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_busy.listen(QHostAddress::LocalHost, 0)); }
    void init();
    void logsAcrossAnUnplug();
    void hangupSignalReopensFiles();
    void aFullDiskCostsOnlyThatFile();
    void commandLine_data();
    void commandLine();
    void endpointAnswersOnlyGetMetrics();

private:
    QTcpServer m_busy;  // a port another program listens on
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QStringList environment() const { return {QStringLiteral("XDG_CONFIG_HOME=") + m_dir->path()}; }
    QString comLink(int n) const { return path(QStringLiteral("Orvanel_Tavelin/ports/COM%1").arg(n)); }
};

void TestRecorder::init() {
    QVERIFY(!recorderProgram().isEmpty() && !simProgram().isEmpty());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecorder::logsAcrossAnUnplug() {
    // Unplugged in the middle of a window (so that no line is on the way), plugged in again as a new
    // pseudo-terminal behind the same COM7 link.
    Child sim;
    QVERIFY(sim.start(simProgram(),
                      {"--window-ms", QString::number(kWindowMs), "--link", comLink(7), "--record-sent",
                       path("sent.bin"), "--record", path("received.bin"), "--hangup-after",
                       QString::number(10.5 * kWindowMs / 1000.0), "--replug-after", "1.5"}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM7", "--log", path("log.txt"), "--csv",
                                               path("log.csv"), "--retry-seconds", "1"}));

    QVERIFY2(waitUntil([&] { return recorder.err().contains("open again"); }, kLong), recorder.err());
    const qsizetype atReopen = lineCount(readAll(path("log.txt")));
    QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.txt"))) >= atReopen + 8; }, kLong));
    // Stopped just after a line, so that the next one is a window away.
    const qsizetype sentNow = readAll(path("sent.bin")).size();
    QVERIFY(waitUntil([&] { return readAll(path("sent.bin")).size() > sentNow; }, kLong));
    const double cpu = recorder.cpuSeconds();
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);

    // The classic log: byte for byte the status lines that reached the port, none twice, none made up.
    const QByteArray sent = readAll(path("sent.bin"));
    const QByteArray log = readAll(path("log.txt"));
    QVERIFY2(log == asClassicLog(sent), (firstDifference(log, asClassicLog(sent)) + recorder.err()).constData());
    // The unplug left a gap of several windows in the device's timestamps, and only there.
    const QList<QByteArray> lines = log.split('\n').mid(0, lineCount(log));
    int gaps = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const int step = lines[i].mid(29, 4).toInt(nullptr, 16) - lines[i - 1].mid(29, 4).toInt(nullptr, 16);
        QVERIFY2(step >= 1, lines[i]);
        if (step > 2) ++gaps;  // a line after an adjustment comes two windows later
    }
    QCOMPARE(gaps, 1);
    // The parameters were asked for once per open, and the recorder sends nothing else.
    QCOMPARE(readAll(path("received.bin")), QByteArray("P\r\nP\r\n"));
    // Nothing spins while the port is gone: a few lines a second cost next to no processor time.
    QVERIFY2(cpu >= 0 && cpu < 1.0, QByteArray::number(cpu));

    // The CSV log parsed back: a header, a row per status line with the fields of the logged line,
    // a row per parameter report, in order of arrival.
    const QList<QByteArray> rows = readAll(path("log.csv")).split('\n');
    QVERIFY(rows.last().isEmpty());
    const QList<QByteArray> header = rows.first().split(',');
    QCOMPARE(header.size(), 22);
    int status = 0, reports = 0;
    QDateTime previous;
    for (int r = 1; r + 1 < rows.size(); ++r) {
        const QList<QByteArray> cells = rows[r].split(',');
        QCOMPARE(cells.size(), header.size());
        const auto cell = [&](const char* name) { return cells[header.indexOf(name)]; };
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(cell("time_utc")), Qt::ISODateWithMs);
        QVERIFY2(at.isValid() && at.timeSpec() == Qt::UTC && cell("time_utc").endsWith('Z'), rows[r]);
        QVERIFY(!previous.isValid() || at >= previous);
        previous = at;
        if (cell("kind") == "parameters") {
            ++reports;
            QCOMPARE(cell("S"), QByteArray("4"));
            QCOMPARE(cell("M"), QByteArray("Summing"));
            QVERIFY(cell("dac_value").isEmpty());
            continue;
        }
        QCOMPARE(cell("kind"), QByteArray("status"));
        QVERIFY(status < lines.size());
        const QByteArray& line = lines[status++];
        const auto hex = [&](int from, int digits) { return line.mid(from - 1, digits).toInt(nullptr, 16); };
        QCOMPARE(cell("fll_state"), QByteArray(line[0] == 'L' ? "Locked" : "Unlocked"));
        QCOMPARE(cell("dac_value").toInt(), hex(6, 4));
        QCOMPARE(cell("sampled_frequency").toInt(), hex(15, 4));
        QCOMPARE(cell("frequency_offset").toDouble(), (hex(15, 4) - 26624) / 160e6);
        QCOMPARE(cell("sample_counter").toInt(), hex(20, 4));
        QCOMPARE(cell("accumulated_difference").toInt(), static_cast<qint16>(hex(25, 4)));
        QCOMPARE(cell("timestamp").toInt(), hex(30, 4));
        QCOMPARE(cell("holdover_counter").toInt(), hex(35, 2));
        QVERIFY(cell("S").isEmpty());
    }
    QCOMPARE(status, lines.size());
    QCOMPARE(reports, 2);
}

void TestRecorder::hangupSignalReopensFiles() {
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "100", "--link", comLink(2)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(),
                           {"--port", "COM2", "--log", path("log.txt"), "--csv", path("log.csv")}));
    QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.txt"))) >= 3; }, kLong));

    // Log rotation moves both files away, then signals.
    QVERIFY(QFile::rename(path("log.txt"), path("log.txt.1")));
    QVERIFY(QFile::rename(path("log.csv"), path("log.csv.1")));
    recorder.signal(SIGHUP);
    QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.txt"))) >= 3; }, kLong));
    QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.csv"))) >= 4; }, kLong));
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);

    const QByteArray before = readAll(path("log.txt.1")), after = readAll(path("log.txt"));
    QCOMPARE(before.size() % 38, 0);
    QCOMPARE(after.size() % 38, 0);
    // The new files go on where the old ones stopped: consecutive timestamps, the CSV with a header.
    const auto timestampOf = [](const QByteArray& line) { return line.mid(29, 4).toInt(nullptr, 16); };
    const int last = timestampOf(before.right(38)), next = timestampOf(after.left(38));
    QVERIFY2(next > last && next - last <= 2, before.right(38) + after.left(38));
    QVERIFY(readAll(path("log.csv")).startsWith("time_utc,kind,"));
    QCOMPARE(readAll(path("log.csv.1")).count("time_utc,kind,"), 1);
}

void TestRecorder::aFullDiskCostsOnlyThatFile() {
    // The log is three lines short of the recorder's file-size limit; the CSV file has room.
    constexpr int kLimit = 64 * 1024;
    const QByteArray line = "L .  1F40 . . 6800 0010 FFFE 0123 00\r\n";
    const QByteArray old = line.repeated(kLimit / 38 - 3);
    QFile log(path("log.txt"));
    QVERIFY(log.open(QIODevice::WriteOnly) && log.write(old) == old.size());
    log.close();
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "100", "--link", comLink(3)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    recorder.limitFileSize(kLimit);
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM3", "--log", path("log.txt"), "--csv",
                                               path("log.csv"), "--metrics", "127.0.0.1:0"}));
    QVERIFY(waitUntil([&] { return readAll(path("log.csv")).count(",status,") >= 10; }, kLong));
    QVERIFY(recorder.running());
    const int port = metricsPort(recorder.err());
    const QByteArray metrics = http("127.0.0.1", port, "GET", "/metrics").body;
    const qsizetype at = metrics.indexOf("orvanel_file_write_errors_total{device=\"COM3\",file=\"log\"} ");
    QVERIFY2(at >= 0, metrics);
    QVERIFY(metrics.mid(at).split('\n').first().split(' ').last().toInt() >= 5);
    QVERIFY(metrics.contains("orvanel_file_write_errors_total{device=\"COM3\",file=\"csv\"} 0\n"));
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);
    // The log took the three lines that fitted, whole, and no torn one after them.
    const QByteArray now = readAll(path("log.txt"));
    QCOMPARE(now.size(), old.size() + 3 * 38);
    QVERIFY(now.startsWith(old));
    // Said once, not once per line.
    QCOMPARE(recorder.err().count("writing the log file: I/O error"), 1);
}

void TestRecorder::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");  // standard output starts with it
    QTest::addColumn<QString>("error");   // the one line on standard error contains it
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: orvanel-recorder --port"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "orvanel-recorder 1.0.0\n"
                             << "";
    QTest::newRow("no arguments") << QStringList{} << 2 << ""
                                  << "--port is required (try --help)";
    QTest::newRow("unknown option") << QStringList{"--port", "COM1", "--verbose"} << 2 << ""
                                    << "unknown option '--verbose'";
    QTest::newRow("bad metrics address") << QStringList{"--port", "COM1", "--metrics", "here"} << 2 << ""
                                         << "--metrics needs ADDR:PORT";
    QTest::newRow("log in a missing folder")
        << QStringList{"--port", "COM1", "--log", "missing/log.txt"} << 1 << ""
        << "cannot open the log file missing/log.txt: I/O error 2";
    QTest::newRow("metrics address in use")
        << QStringList{"--port", "COM1", "--metrics", QStringLiteral("127.0.0.1:%1").arg(m_busy.serverPort())}
        << 1 << ""
        << "cannot listen on 127.0.0.1:";
    QTest::newRow("CSV on a folder") << QStringList{"--port", "COM1", "--csv", "."} << 1 << ""
                                     << "cannot open the CSV file .:";
}

void TestRecorder::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QProcess p;
    p.setWorkingDirectory(m_dir->path());
    p.start(recorderProgram(), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(output.isEmpty() ? out.isEmpty() : out.startsWith(output), qPrintable(out));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    if (error.isEmpty()) {
        QCOMPARE(err, QString());
    } else {
        QVERIFY2(err.contains(error), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
    }
}

void TestRecorder::endpointAnswersOnlyGetMetrics() {
    // Bound to 127.0.0.2 only: the same port on 127.0.0.1 is not answered. No device is there.
    // Left to itself the library would answer GET on every path that begins with /metrics.
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(),
                           {"--port", path("nothing"), "--name", "bench-1", "--metrics", "127.0.0.2:0"}));
    QVERIFY(waitUntil([&] { return metricsPort(recorder.err()) > 0; }, kLong));
    const int port = metricsPort(recorder.err());

    const HttpReply metrics = http("127.0.0.2", port, "GET", "/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY2(metrics.body.contains("\norvanel_up{device=\"bench-1\"} 0\n"), metrics.body);
    QVERIFY(metrics.body.contains("orvanel_port_reopens_total{device=\"bench-1\"} 0\n"));
    QVERIFY(metrics.body.contains("# TYPE orvanel_status_lines_total counter\n"));

    const struct {
        const char* method;
        const char* path;
        int status;
    } refused[] = {{"HEAD", "/metrics", 405},
                   {"POST", "/metrics", 405},
                   {"PUT", "/metrics", 405},
                   {"DELETE", "/metrics", 405},
                   {"OPTIONS", "/metrics", 405},
                   {"GET", "/", 404},
                   {"GET", "/metrics/", 404},
                   {"GET", "/metricsx", 404},
                   {"GET", "/metrics/../metrics", 404},
                   {"GET", "/metrics/../etc/passwd", 404},
                   {"GET", "/index.html", 404}};
    for (const auto& r : refused) {
        const HttpReply reply = http("127.0.0.2", port, r.method, r.path);
        QVERIFY2(reply.status == r.status,
                 qPrintable(QStringLiteral("%1 %2: %3").arg(r.method, r.path).arg(reply.status)));
        QVERIFY(!reply.body.contains("orvanel_"));
    }
    QCOMPARE(http("127.0.0.1", port, "GET", "/metrics", 2000).status, 0);
    // The missing device is said once, then retried quietly (said after the metrics line, so
    // waited for: nothing above turns the event loop that reads the recorder's output).
    QVERIFY(waitUntil([&] { return recorder.err().contains("cannot open"); }, kLong));
    QCOMPARE(recorder.stop(), 0);
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "test_recorder.moc"
