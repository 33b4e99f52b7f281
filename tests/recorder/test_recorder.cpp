// The recorder as a process against the emulator: its log files across an unplug, its signals,
// its command line and its metrics endpoint. Under Wine the Windows recorder records the emulator,
// which the line host runs on the Linux side, through COM7 across an unplug; its signals, its
// endpoint, the journal and the service manager are Linux's.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#endif

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <map>

#include "recorder_fixture.h"
#include "support/emulator.h"
#include "support/files.h"
#include "support/pty_device.h"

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
#ifndef Q_OS_WIN
    void hangupSignalReopensFiles();
    void userSignalClearsTheAlarmLatch();
    void aFullDiskCostsOnlyThatFile_data();
    void aFullDiskCostsOnlyThatFile();
    void aTornLastLineIsCut_data();
    void aTornLastLineIsCut();
    void copytruncateRotationKeepsTheHeader();
    void commandLine_data();
    void commandLine();
    void theServiceArgumentsFile_data();
    void theServiceArgumentsFile();
    void endpointAnswersOnlyGetMetrics();
    void metricsFollowPrometheusConventions();
    void journalPriorities();
    void tellsTheServiceManager();
    void pathsNotInUtf8_data();
    void pathsNotInUtf8();
#endif

private:
    QTcpServer m_busy;  // a port another program listens on
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QStringList environment() const { return {QStringLiteral("XDG_CONFIG_HOME=") + m_dir->path()}; }
#ifdef Q_OS_WIN
    // COM<n> of the Wine prefix, whose link the emulator makes on the Linux side.
    PortsFolder m_ports;
    QString comLink(int n) const {
        const QString folder = m_ports.path();
        return folder + QStringLiteral("/COM%1").arg(n);
    }
#else
    QString comLink(int n) const { return path(QStringLiteral("Orvanel_Tavelin/ports/COM%1").arg(n)); }
#endif
};

void TestRecorder::init() {
    QVERIFY(!recorderProgram().isEmpty() && !simProgram().isEmpty());
#ifdef Q_OS_WIN
    // Where the emulator on the Linux side and the recorder both write.
    m_dir = std::make_unique<QTemporaryDir>(m_ports.path() + QStringLiteral("/../recorder-XXXXXX"));
#else
    m_dir = std::make_unique<QTemporaryDir>();
#endif
    QVERIFY(m_dir->isValid());
}

void TestRecorder::logsAcrossAnUnplug() {
    // Unplugged in the middle of a window (so that no line is on the way), plugged in again as a new
    // pseudo-terminal behind the same COM7 link.
    Emulator sim;
    QVERIFY(sim.start({"--window-ms", QString::number(kWindowMs), "--link", comLink(7), "--record-sent",
                       path("sent.bin"), "--record", path("received.bin"), "--hangup-after",
                       QString::number(10.5 * kWindowMs / 1000.0), "--replug-after", "1.5"}));
    QVERIFY2(waitUntil([&] { return sim.out().contains('\n'); }, kLong), sim.err().constData());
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
    QVERIFY2(log == asClassicLog(sent),
             (firstDifference(log, asClassicLog(sent)) + recorder.err()).constData());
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
    // The loss said in words, not as an unknown error.
    QVERIFY2(recorder.err().contains("COM7 lost (the device went away)"), recorder.err());
    QVERIFY(!recorder.err().contains("Unknown error"));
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

#ifndef Q_OS_WIN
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

void TestRecorder::aFullDiskCostsOnlyThatFile_data() {
    QTest::addColumn<QString>("full");   // the file that reaches the file-size limit
    QTest::addColumn<QString>("other");  // the one that has room
    QTest::newRow("log") << "log"
                         << "csv";
    QTest::newRow("CSV") << "csv"
                         << "log";
}

void TestRecorder::aFullDiskCostsOnlyThatFile() {
    // The full file is short of the recorder's file-size limit by less than a line, so that the
    // next line or row goes in only in part.
    QFETCH(QString, full);
    QFETCH(QString, other);
    constexpr int kLimit = 64 * 1024;
    const bool log = full == QLatin1String("log");
    const QByteArray line = log ? QByteArray("L .  1F40 . . 6800 0010 FFFE 0123 00\r\n")
                                : QByteArray(
                                      "2026-12-21T01:02:03.045Z,status,Locked,None,8000,None,None,"
                                      "26624,0,16,-2,291,0,,,,,,,,,\n");
    QByteArray old;
    while (old.size() + line.size() <= kLimit) old += line;
    const QString fullPath = path(log ? "log.txt" : "log.csv");
    QFile file(fullPath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    file.close();
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "100", "--link", comLink(3)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    recorder.limitFileSize(kLimit);
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM3", "--log", path("log.txt"), "--csv",
                                               path("log.csv"), "--metrics", "127.0.0.1:0"}));
    const QString otherPath = path(log ? "log.csv" : "log.txt");
    QVERIFY(waitUntil([&] { return lineCount(readAll(otherPath)) >= 10; }, kLong));
    QVERIFY(recorder.running());
    const int port = metricsPort(recorder.err());
    const QByteArray metrics = http("127.0.0.1", port, "GET", "/metrics").body;
    const QByteArray failed =
        "orvanel_file_write_errors_total{device=\"COM3\",file=\"" + full.toLatin1() + "\"} ";
    const qsizetype at = metrics.indexOf(failed);
    QVERIFY2(at >= 0, metrics);
    QVERIFY(metrics.mid(at).split('\n').first().split(' ').last().toInt() >= 5);
    QVERIFY(metrics.contains("orvanel_file_write_errors_total{device=\"COM3\",file=\"" + other.toLatin1() +
                             "\"} 0\n"));
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);
    // Nothing torn was left behind: the file is as it was, or has whole lines more.
    const QByteArray now = readAll(fullPath);
    QVERIFY(now.startsWith(old));
    QVERIFY2((now.size() - old.size()) % (log ? 38 : 1) == 0, now.right(200));
    QVERIFY(now.endsWith('\n'));
    QVERIFY(now.size() <= kLimit);
    if (!log) {
        for (const QByteArray& row : now.mid(old.size()).split('\n').mid(0, lineCount(now.mid(old.size()))))
            QCOMPARE(row.count(','), 21);
    }
    // Said once, not once per line, in the system's words.
    const QByteArray said =
        log ? "writing the log file: File too large" : "writing the CSV file: File too large";
    QVERIFY2(recorder.err().count(said) == 1, recorder.err());
}

void TestRecorder::aTornLastLineIsCut_data() {
    // A file the recorder wrote before a power cut: whole lines, then a line cut short, and often
    // zero bytes where the file system had grown the file but not written it yet.
    QTest::addColumn<QString>("file");     // "log" or "csv"
    QTest::addColumn<QByteArray>("tail");  // after the whole lines
    QTest::addColumn<QByteArray>("kept");  // what stays of it
    QTest::addColumn<QString>("said");     // the warning contains it
    const QByteArray zeros(4096, '\0');
    QTest::newRow("log, torn line")
        << "log" << QByteArray("L .  1F4") << QByteArray()
        << R"(ended in a torn line (a power cut?), cut back to its last whole line: "L .  1F4" (8 bytes))";
    QTest::newRow("log, torn at its CR")
        << "log" << QByteArray("L .  1F40 . . 6800 0010 FFFE 0125 00\r") << QByteArray()
        << R"(line: "L .  1F40 . . 6800 0010 FFFE 0125 00\x0d" (37 bytes))";
    QTest::newRow("log, torn line and zero bytes")
        << "log" << QByteArray("L .  1F40 . .") + zeros << QByteArray()
        << R"("L .  1F40 . ." (13 bytes and 4096 zero bytes after it))";
    QTest::newRow("log, zero bytes after whole lines")
        << "log" << zeros << QByteArray()
        << "ended in 4096 zero bytes (a power cut?), cut back to its last whole line";
    QTest::newRow("CSV, torn row") << "csv" << QByteArray("2026-12-21T01:03:07.012Z,status,Lock")
                                   << QByteArray()
                                   << R"(line: "2026-12-21T01:03:07.012Z,status,Lock" (36 bytes))";
    QTest::newRow("CSV, torn row and zero bytes")
        << "csv" << QByteArray("2026-12-21T01:03:07.012Z,st") + zeros << QByteArray()
        << R"((27 bytes and 4096 zero bytes after it))";
    // No line of the recorder's is that long: not its own, so left, and ended.
    const QByteArray foreign(3000, 'x');
    QTest::newRow("CSV, a foreign tail")
        << "csv" << foreign << foreign + '\n'
        << "ended in more bytes without a line end than a line of the recorder's has";
}

void TestRecorder::aTornLastLineIsCut() {
    QFETCH(QString, file);
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, kept);
    QFETCH(QString, said);
    const bool log = file == QLatin1String("log");
    const QByteArray whole =
        log ? QByteArray("L .  1F40 . . 6800 0010 FFFE 0123 00\r\nL .  1F40 . . 6800 0010 FFFE 0124 00\r\n")
            : QByteArray(
                  "time_utc,kind,fll_state,alarm_latch,dac_value,frequency_change,change_type,sampled_"
                  "frequency,"
                  "frequency_offset,sample_counter,accumulated_difference,timestamp,holdover_counter,"
                  "S,F,L,H,W,N,O,X,M\n"
                  "2026-12-21T01:02:03.045Z,status,Locked,None,8000,None,None,26624,0,16,-2,291,0,,,,,,,,,"
                  "\n");
    const QString name = path(log ? "log.txt" : "log.csv");
    QFile planted(name);
    QVERIFY(planted.open(QIODevice::WriteOnly) && planted.write(whole + tail) == whole.size() + tail.size());
    planted.close();
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "100", "--link", comLink(8)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM8", log ? "--log" : "--csv", name}));
    const qsizetype before = whole.size() + kept.size();
    QVERIFY(waitUntil([&] { return lineCount(readAll(name).mid(before)) >= 4; }, kLong));
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);

    QVERIFY2(QString::fromLocal8Bit(recorder.err()).contains(said), qPrintable(recorder.err()));
    QVERIFY2(recorder.err().startsWith("orvanel-recorder[COM8]: the " + QByteArray(log ? "log" : "CSV") +
                                       " file " + QFile::encodeName(name) + " ended in"),
             qPrintable(recorder.err()));
    const QByteArray now = readAll(name);
    QVERIFY(now.startsWith(whole + kept));
    // Every line after the mend is whole: none glued to the torn one.
    const QList<QByteArray> added = now.mid(before).split('\n');
    QVERIFY(added.last().isEmpty());
    for (const QByteArray& line : added.mid(0, added.size() - 1)) {
        if (log)
            QVERIFY2(line.size() == 37 && line.endsWith('\r') && !line.contains('\0'), line);
        else
            QVERIFY2(line.count(',') == 21 && line.startsWith("20"), line);
    }
}

void TestRecorder::copytruncateRotationKeepsTheHeader() {
    // Rotated eleven times by logrotate with copytruncate, as many sites' defaults have it: the
    // recorder goes on writing to the file that was emptied under it, and every file starts with
    // the header.
    const QString logrotate = QStandardPaths::findExecutable("logrotate", {"/usr/sbin", "/sbin", "/usr/bin"});
    QVERIFY2(!logrotate.isEmpty(), "logrotate is not installed (scripts/install-deps.sh installs it)");
    QFile config(path("rotate.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write((QFile::encodeName(path("log.csv")) + ' ' + QFile::encodeName(path("log.txt")) +
                  " {\n    copytruncate\n    rotate 20\n    nocompress\n    missingok\n}\n"));
    config.close();
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "50", "--link", comLink(9)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(),
                           {"--port", "COM9", "--log", path("log.txt"), "--csv", path("log.csv")}));
    constexpr int kRotations = 11;
    for (int i = 0; i < kRotations; ++i) {
        QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.txt"))) >= 2; }, kLong));
        QProcess rotate;
        rotate.setProcessChannelMode(QProcess::MergedChannels);
        rotate.start(logrotate, {"--force", "--state", path("state"), path("rotate.conf")});
        QVERIFY(rotate.waitForFinished(30000));
        QVERIFY2(rotate.exitStatus() == QProcess::NormalExit && rotate.exitCode() == 0, rotate.readAll());
    }
    QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.csv"))) >= 3; }, kLong));
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);
    int rows = 0;
    for (int i = 0; i <= kRotations; ++i) {
        const QString csv = i == 0 ? path("log.csv") : path("log.csv.%1").arg(i);
        const QByteArray text = readAll(csv);
        QVERIFY2(text.startsWith("time_utc,kind,"), qPrintable(csv + ": " + text.left(100)));
        QCOMPARE(text.count("time_utc,kind,"), 1);
        for (const QByteArray& row : text.split('\n').mid(1, lineCount(text) - 1)) {
            QVERIFY2(row.count(',') == 21, row);
            ++rows;
        }
        const QString log = i == 0 ? path("log.txt") : path("log.txt.%1").arg(i);
        QCOMPARE(readAll(log).size() % 38, 0);
    }
    QVERIFY(rows >= 2 * kRotations);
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
    QTest::newRow("port given twice") << QStringList{"--port", "COM1", "--port", "COM2"} << 2 << ""
                                      << "--port is given more than once (try --help)";
    QTest::newRow("log in a missing folder")
        << QStringList{"--port", "COM1", "--log", "missing/log.txt"} << 1 << ""
        << "cannot open the log file missing/log.txt: No such file or directory";
    const QString busy = QStringLiteral("127.0.0.1:%1").arg(m_busy.serverPort());
    QTest::newRow("metrics address in use")
        << QStringList{"--port", "COM1", "--metrics", busy} << 1 << ""
        << QStringLiteral("cannot listen on %1: Address already in use").arg(busy);
    // Every file that is no regular file is refused alike, at once: nothing waits for a reader.
    QTest::newRow("CSV on a folder") << QStringList{"--port", "COM1", "--csv", "."} << 1 << ""
                                     << "cannot open the CSV file .: Is a directory";
    QTest::newRow("CSV on a named pipe") << QStringList{"--port", "COM1", "--csv", "pipe"} << 1 << ""
                                         << "cannot open the CSV file pipe: pipe is not a regular file";
    QTest::newRow("log on a named pipe") << QStringList{"--port", "COM1", "--log", "pipe"} << 1 << ""
                                         << "cannot open the log file pipe: pipe is not a regular file";
    QTest::newRow("CSV on a device") << QStringList{"--port", "COM1", "--csv", "/dev/null"} << 1 << ""
                                     << "cannot open the CSV file /dev/null: /dev/null is not a regular file";
    // A port on the network, and the share's options.
    QTest::newRow("network port without its port") << QStringList{"--port", "tcp://rack-7"} << 2 << ""
                                                   << "--port: 'tcp://rack-7' has no port";
    QTest::newRow("network port of another scheme") << QStringList{"--port", "telnet://rack-7:23"} << 2 << ""
                                                    << "tcp://, rfc2217:// or tls:// only";
    QTest::newRow("share beyond loopback without TLS")
        << QStringList{"--port", "COM1", "--share", "0.0.0.0:7070"} << 2 << ""
        << "--share on 0.0.0.0 reaches beyond this machine: give --share-cert and --share-key";
    QTest::newRow("share certificate without key")
        << QStringList{"--port", "COM1", "--share", "7070", "--share-cert", "c.pem"} << 2 << ""
        << "--share-cert and --share-key go together";
    QTest::newRow("share commands without token")
        << QStringList{"--port", "COM1", "--share", "7070", "--share-commands"} << 2 << ""
        << "--share-commands needs --share-token-file";
    QTest::newRow("share option without share")
        << QStringList{"--port", "COM1", "--share-commands"} << 2 << ""
        << "the share's options need --share";
    QTest::newRow("share flag with a value")
        << QStringList{"--port", "COM1", "--share", "0", "--share-trusted-network=yes"} << 2 << ""
        << "--share-trusted-network takes no value";
    QTest::newRow("share token file missing")
        << QStringList{"--port", "COM1", "--share", "0", "--share-token-file", "none"} << 1 << ""
        << "cannot share: the token file none is missing";
    QTest::newRow("share token file readable by others")
        << QStringList{"--port", "COM1", "--share", "0", "--share-token-file", "open.token"} << 1 << ""
        << "cannot share: the token file open.token may be read or written by others (mode 644)";
    QTest::newRow("share certificate missing")
        << QStringList{"--port",       "COM1",     "--share",     "0",
                       "--share-cert", "none.pem", "--share-key", "none.key"}
        << 1 << ""
        << "cannot share over TLS: no certificate in none.pem";
    QTest::newRow("share address in use") << QStringList{"--port", "COM1", "--share", busy} << 1 << ""
                                          << QStringLiteral("cannot share on %1: ").arg(busy);
}

void TestRecorder::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    QFile token(path("open.token"));
    QVERIFY(token.open(QIODevice::WriteOnly) && token.write("secret-of-sixteen-or-more\n") > 0);
    token.close();
    QCOMPARE(::chmod(QFile::encodeName(token.fileName()).constData(), 0644), 0);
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

void TestRecorder::theServiceArgumentsFile_data() {
    // The service unit names the file its arguments come from; a mistake is a usage error there
    // too (status 2, which the unit does not restart), said with the file's name.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "orvanel-recorder-lab-a" << QStringList{"--name", "lab-a"}
                             << "orvanel-recorder: %1 is missing: it holds this recorder's arguments";
    QTest::newRow("a mistake in it")
        << "args" << QStringList{"--name", "lab-a", "--port", "COM1", "--lgo", "x"}
        << "orvanel-recorder: unknown option '--lgo' (the arguments are in %1; try --help)";
}

void TestRecorder::theServiceArgumentsFile() {
    QFETCH(QString, file);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFile present(path("args"));
    QVERIFY(present.open(QIODevice::WriteOnly));
    present.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANEL_RECORDER_ARGUMENTS_FILE", path(file));
    p.setProcessEnvironment(env);
    p.start(recorderProgram(), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.startsWith(error.arg(path(file))), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
}

void TestRecorder::endpointAnswersOnlyGetMetrics() {
    // Bound to 127.0.0.2 only: the same port on 127.0.0.1 is not answered. No device is there.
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
    // The version and the commit built from (a checkout's, or "unknown" for a tree without git).
    QVERIFY2(QString::fromLatin1(metrics.body)
                 .contains(QRegularExpression("\norvanel_recorder_build_info\\{device=\"bench-1\",revision="
                                              "\"([0-9a-f]{12}(-dirty)?|unknown)\","
                                              "version=\"1.0.0\"\\} 1\n")),
             metrics.body);
    const qsizetype startAt = metrics.body.indexOf("\nprocess_start_time_seconds{device=\"bench-1\"} ");
    QVERIFY(startAt >= 0);
    const double started = metrics.body.mid(startAt).split('\n').value(1).split(' ').last().toDouble();
    QVERIFY2(std::abs(started - QDateTime::currentSecsSinceEpoch()) < 120, metrics.body);
    // The process's own figures, as the system tells them.
    const auto value = [&](const QByteArray& series) {
        const qsizetype at = metrics.body.indexOf("\n" + series + "{device=\"bench-1\"} ");
        return at < 0 ? -1.0 : metrics.body.mid(at + 1).split('\n').first().split(' ').last().toDouble();
    };
    const QString proc = QStringLiteral("/proc/%1/").arg(recorder.pid());
    const double rssKb =
        QString::fromLatin1(readAll(proc + "status")).section("VmRSS:", 1).section("kB", 0, 0).toDouble();
    QVERIFY2(std::abs(value("process_resident_memory_bytes") / 1024 - rssKb) < 0.2 * rssKb, metrics.body);
    QVERIFY(value("process_virtual_memory_bytes") > value("process_resident_memory_bytes"));
    QVERIFY(value("process_cpu_seconds_total") >= 0 && value("process_cpu_seconds_total") < 60);
    const qsizetype descriptors =
        QDir(proc + "fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    QVERIFY2(std::abs(value("process_open_fds") - descriptors) <= 2, metrics.body);
    const QByteArray limits = readAll(proc + "limits");
    const QList<QByteArray> files =
        limits.mid(limits.indexOf("Max open files")).split('\n').first().simplified().split(' ');
    QCOMPARE(value("process_max_fds"), files.value(3).toDouble());
    QVERIFY(metrics.body.contains("# TYPE process_cpu_seconds_total counter\n"));
    // No device: the port is closed and the device says nothing.
    QVERIFY(metrics.body.contains("\norvanel_device_talking{device=\"bench-1\"} 0\n"));
    // Nothing the device says is known before its first line: no value, not a 0.
    for (const char* unknown : {"orvanel_dac_value", "orvanel_fll_state", "orvanel_alarm_latch",
                                "orvanel_last_line_timestamp_seconds", "orvanel_loop_parameter"})
        QVERIFY2(!metrics.body.contains(unknown), unknown);
    // HEAD gets what GET would, without the body.
    const HttpReply head = http("127.0.0.2", port, "HEAD", "/metrics");
    QCOMPARE(head.status, 200);
    QCOMPARE(head.body, QByteArray());

    const struct {
        const char* method;
        const char* path;
        int status;
    } refused[] = {{"POST", "/metrics", 405},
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
    // Clearing the latch of a device that is not there: said, and not counted as sent.
    recorder.signal(SIGUSR1);
    QVERIFY(waitUntil([&] { return recorder.err().contains("cannot clear the alarm latch"); }, kLong));
    QVERIFY(http("127.0.0.2", port, "GET", "/metrics")
                .body.contains("orvanel_alarm_clears_total{device=\"bench-1\"} 0\n"));
    QCOMPARE(recorder.stop(), 0);

    // IPv6 loopback, as --help offers it, where the machine has it.
    if (QTcpServer probe; !probe.listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("no IPv6 loopback here");
    Child six(environment());
    QVERIFY(six.start(recorderProgram(), {"--port", path("nothing"), "--metrics", "[::1]:0"}));
    QVERIFY(waitUntil([&] { return metricsPort(six.err()) > 0; }, kLong));
    QVERIFY2(six.err().contains("metrics on http://[::1]:"), six.err());
    QCOMPARE(http("::1", metricsPort(six.err()), "GET", "/metrics").status, 200);
    QCOMPARE(six.stop(), 0);
}

void TestRecorder::metricsFollowPrometheusConventions() {
    // Every family there, once a status line and a parameter report came: promtool finds nothing.
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty()) QSKIP("promtool is not installed");
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "100", "--link", comLink(6)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM6", "--metrics", "127.0.0.1:0"}));
    QByteArray metrics;
    QVERIFY(waitUntil(
        [&] {
            metrics = http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").body;
            return metrics.contains("orvanel_loop_parameter{") && metrics.contains("orvanel_dac_value{");
        },
        kLong));
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(promtool, {"check", "metrics"});
    QVERIFY(check.waitForStarted());
    check.write(metrics);
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    const QByteArray said = check.readAll();
    QVERIFY2(check.exitCode() == 0 && said.trimmed().isEmpty(), said + metrics);

    // The names in seconds and the loop's parameters by unit say what the older names say.
    std::map<QByteArray, double> values;
    for (const QByteArray& line : metrics.split('\n'))
        if (!line.startsWith('#') && line.contains(' '))
            values[line.left(line.lastIndexOf(' '))
                       .replace("device=\"COM6\"", "")
                       .replace("{,", "{")
                       .replace("{}", "")] = line.mid(line.lastIndexOf(' ') + 1).toDouble();
    const struct {
        const char* series;
        const char* older;
        double factor;
    } same[] = {
        {"orvanel_timestamp_seconds", "orvanel_timestamp_windows", 16},
        {"orvanel_holdover_seconds", "orvanel_holdover_windows", 16},
        {"orvanel_loop_averaging_samples", "orvanel_loop_parameter{parameter=\"S\"}", 1},
        {"orvanel_loop_threshold_dac_steps{parameter=\"F\"}", "orvanel_loop_parameter{parameter=\"F\"}", 1},
        {"orvanel_loop_threshold_dac_steps{parameter=\"L\"}", "orvanel_loop_parameter{parameter=\"L\"}", 1},
        {"orvanel_loop_threshold_dac_steps{parameter=\"N\"}", "orvanel_loop_parameter{parameter=\"N\"}", 1},
        {"orvanel_loop_holdover_limit_pulses", "orvanel_loop_parameter{parameter=\"H\"}", 1},
        {"orvanel_loop_holdover_wait_seconds", "orvanel_loop_parameter{parameter=\"W\"}", 16}};
    for (const auto& s : same) {
        QVERIFY2(values.count(s.series) && values.count(s.older), s.series);
        QCOMPARE(values[s.series], values[s.older] * s.factor);
    }
    QCOMPARE(values["orvanel_loop_holdover_wait_seconds"], 16.0 * 16);  // the emulator's W
    // Lines coming: the device talks; unplugged, it does not.
    QCOMPARE(values["orvanel_device_talking"], 1.0);
    QCOMPARE(sim.stop(), 0);
    QVERIFY(waitUntil(
        [&] {
            return http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics")
                .body.contains("orvanel_device_talking{device=\"COM6\"} 0\n");
        },
        kLong));
    QCOMPARE(recorder.stop(), 0);
}

void TestRecorder::userSignalClearsTheAlarmLatch() {
    // The emulator powers up with alarm U latched; SIGUSR1 makes the recorder send A once.
    Child sim;
    QVERIFY(sim.start(simProgram(),
                      {"--window-ms", "100", "--link", comLink(4), "--record", path("received.bin")}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(),
                           {"--port", "COM4", "--csv", path("log.csv"), "--metrics", "127.0.0.1:0"}));
    QVERIFY(
        waitUntil([&] { return readAll(path("log.csv")).contains(",status,Unlocked,Unlocked,"); }, kLong));
    recorder.signal(SIGUSR1);
    QVERIFY(waitUntil([&] { return readAll(path("received.bin")) == "P\r\nA\r\n"; }, kLong));
    QVERIFY(waitUntil([&] { return readAll(path("log.csv")).contains(",status,Unlocked,None,"); }, kLong));
    QVERIFY2(recorder.err().contains("clear-alarm command (A) sent to COM4"), recorder.err());
    QByteArray metrics;
    QVERIFY2(waitUntil(
                 [&] {
                     metrics = http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").body;
                     return metrics.contains("orvanel_alarm_latch{device=\"COM4\",alarm=\"none\"} 1\n");
                 },
                 kLong),
             metrics);
    QVERIFY(metrics.contains("orvanel_alarm_clears_total{device=\"COM4\"} 1\n"));
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);
    QCOMPARE(readAll(path("received.bin")), QByteArray("P\r\nA\r\n"));  // once
}

void TestRecorder::journalPriorities() {
    // Standard error is the journal when JOURNAL_STREAM names the very stream: the shell puts the
    // device and inode of its own standard error there, as the service manager would.
    const auto run = [&](const QString& stream, const QStringList& args, int runMs) {
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        p.start(
            "/bin/sh",
            QStringList{"-c", "JOURNAL_STREAM=" + stream + " exec \"$0\" \"$@\"", recorderProgram()} + args);
        if (!p.waitForFinished(runMs)) {
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            p.waitForFinished(10000);
        }
        return QString::fromLocal8Bit(p.readAllStandardError());
    };
    const QString own = QStringLiteral("$(stat -L -c %d:%i /proc/self/fd/2)");
    const QString running = run(own, {"--port", path("nothing"), "--metrics", "127.0.0.1:0"}, 1500);
    QVERIFY2(running.contains(
                 QRegularExpression("^<6>orvanel-recorder: metrics on http://127.0.0.1:[0-9]+/metrics$",
                                    QRegularExpression::MultilineOption)),
             qPrintable(running));
    QVERIFY2(running.contains(
                 QStringLiteral("\n<4>orvanel-recorder[%1]: cannot open %1 (%1): No such file or directory")
                     .arg(path("nothing"))),
             qPrintable(running));
    const QString failing = run(own, {"--port", "COM1", "--log", "missing/log.txt"}, 10000);
    QVERIFY2(failing.startsWith("<3>orvanel-recorder: cannot open the log file missing/log.txt: "),
             qPrintable(failing));
    // Another stream's numbers (standard error since redirected): no prefixes.
    const QString elsewhere = run("1:1", {"--port", "COM1", "--log", "missing/log.txt"}, 10000);
    QVERIFY2(elsewhere.startsWith("orvanel-recorder: cannot open"), qPrintable(elsewhere));
}

void TestRecorder::tellsTheServiceManager() {
    // A notify socket as the service manager makes one: the recorder says it is ready once the
    // port, both files and the endpoint are up, and pings the watchdog at half its interval.
    const QByteArray socketPath = QFile::encodeName(path("notify"));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto next = [fd](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return QByteArray();
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
    };
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", "100", "--link", comLink(5)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment() + QStringList{"NOTIFY_SOCKET=" + path("notify"), "WATCHDOG_USEC=400000"});
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM5", "--log", path("log.txt"), "--csv",
                                               path("log.csv"), "--metrics", "127.0.0.1:0"}));
    QByteArray ready;
    QElapsedTimer t;
    t.start();
    while (!ready.startsWith("READY=1") && t.elapsed() < kLong) ready = next(1000);
    QVERIFY2(ready.startsWith("READY=1\nSTATUS=recording COM5 ("), ready);
    // At that moment everything it said is ready is there.
    QVERIFY(waitUntil([&] { return metricsPort(recorder.err()) > 0; }, kLong));
    QVERIFY(QFile::exists(path("log.txt")));
    QVERIFY(readAll(path("log.csv")).startsWith("time_utc,"));
    QCOMPARE(http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").status, 200);
    t.restart();
    int pings = 0;
    while (pings < 3 && t.elapsed() < 5000)
        if (next(1000) == "WATCHDOG=1") ++pings;
    QCOMPARE(pings, 3);
    QCOMPARE(recorder.stop(), 0);
    QCOMPARE(sim.stop(), 0);
    ::close(fd);
}

void TestRecorder::pathsNotInUtf8_data() {
    addLocaleRows();
}

// The recorder's --log, --csv and --port given as paths whose bytes are not UTF-8 (a folder named
// in an older system's code page), in either locale: it starts, reads the device through the link
// in that folder, and writes both files under the names given.
void TestRecorder::pathsNotInUtf8() {
    QFETCH(QString, locale);
    const QByteArray folder = QFile::encodeName(m_dir->path()) + "/Messwerte-\xe4\xff";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    const auto cleanUp = qScopeGuard([&] {
        for (const char* name : {"/ger\xe4t", "/log-\xe9.txt", "/log-\xe9.csv"})
            ::unlink((folder + name).constData());
        ::rmdir(folder.constData());  // Qt cannot name it to remove it
    });
    Child sim;
    QVERIFY(sim.start(simProgram(), {"--window-ms", QString::number(kWindowMs)}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    const QByteArray pty = sim.out().left(sim.out().indexOf('\n')).trimmed();
    QCOMPARE(::symlink(pty.constData(), (folder + "/ger\xe4t").constData()), 0);

    // The names reach the recorder as bytes, through the shell (a QProcess argument is text).
    Child recorder(environment() +
                   QStringList{QStringLiteral("LC_ALL=") + locale,
                               QStringLiteral("F=") + QFile::decodeName(QFile::encodeName(m_dir->path()))});
    const QString script = QStringLiteral(
        "d=\"$F/$(printf 'Messwerte-\\344\\377')\"; exec \"$0\" --port \"$d/$(printf 'ger\\344t')\" "
        "--log \"$d/$(printf 'log-\\351.txt')\" --csv \"$d/$(printf 'log-\\351.csv')\"");
    QVERIFY(recorder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, recorderProgram()}));
    QVERIFY2(
        waitUntil(
            [&] { return readBytesNamed(folder + "/log-\xe9.txt").count('\n') >= 3 || !recorder.running(); },
            kLong),
        recorder.err());
    QCOMPARE(recorder.stop(), 0);
    QVERIFY2(!recorder.err().contains("cannot open"), recorder.err());
    QVERIFY(readBytesNamed(folder + "/log-\xe9.csv").startsWith("time_utc,kind,"));
    QVERIFY(readBytesNamed(folder + "/log-\xe9.csv").count('\n') >= 4);
    QCOMPARE(sim.stop(), 0);
}
#endif  // the Linux side's alone

QTEST_GUILESS_MAIN(TestRecorder)
#include "test_recorder.moc"
