// A device on the network, with real parts: Debian's ser2net (raw and telnet(rfc2217) accepters)
// in front of the emulator's or the test's pseudo-terminal, the recorder reading it through
// --port tcp:// and rfc2217://, and the recorder's share with several desktops (the program's own
// serial link), a hundred clients, a client that never reads, tokens right and wrong, commands
// allowed and not, TLS with the right and a wrong certificate; a server killed mid-line, one
// that stays silent, and addresses that never answer (network namespaces of the test's own).
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "device/port_names.h"
#include "device/serial_link.h"
#include "recorder_fixture.h"
#include "support/net_peers.h"
#include "support/pty_device.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr int kLong = 60000;  // bound of any wait on a loaded machine
const char kToken[] = "7f3c9a1e5d2b8f604a1c3e5d7b9f0a2c";

QString recorderProgram() {
    return qEnvironmentVariable("ORVANEL_RECORDER");
}
QString simProgram() {
    return qEnvironmentVariable("ORVANEL_SIM");
}
qsizetype lineCount(const QByteArray& bytes) {
    return bytes.count('\n');
}
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
// The port on a line such as "sharing the line on tcp://127.0.0.1:PORT (...)", or 0.
int sharePort(const QByteArray& err) {
    static const QRegularExpression pattern(
        QStringLiteral("sharing the line on (tcp|tls)://[^ ]*:([0-9]+) "));
    const QRegularExpressionMatch m = pattern.match(QString::fromLocal8Bit(err));
    return m.hasMatch() ? m.captured(2).toInt() : 0;
}
// The value of one series in a metrics text, or -1.
double metric(const QByteArray& body, const QByteArray& series) {
    for (const QByteArray& line : body.split('\n'))
        if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
    return -1;
}
// Whether part's status lines are one run of whole's, in order, none twice: what a client that
// joined late and left early should have.
bool isRunOf(const QByteArray& part, const QByteArray& whole) {
    return !part.isEmpty() && whole.contains(part) && part.endsWith("\r\n");
}

// A desktop: the program's serial link, every byte it reads kept.
struct Desktop {
    explicit Desktop(const QString& address) {
        link.setDevicePath(address);
        QObject::connect(&link, &SerialLink::readyRead, &link, [this] { bytes += link.readAll(); });
    }
    explicit Desktop(int comNumber) {
        link.setPort(comNumber);
        QObject::connect(&link, &SerialLink::readyRead, &link, [this] { bytes += link.readAll(); });
    }
    bool open() {
        QSignalSpy opened(&link, &SerialLink::opened);
        return link.open() && (opened.size() > 0 || opened.wait(kLong));
    }
    SerialLink link;
    QByteArray bytes;
};

// ser2net with the accepters given, each "name: accepter, device, line settings".
class Ser2net {
public:
    bool start(const QString& folder, const QList<QStringList>& connections) {
        m_program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        if (m_program.isEmpty())
            m_program = QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin"});
        if (m_program.isEmpty()) return false;
        m_config = folder + QStringLiteral("/ser2net.yaml");
        QByteArray yaml = "%YAML 1.1\n---\n";
        for (const QStringList& c : connections)
            yaml += "connection: &" + c[0].toUtf8() + "\n    accepter: " + c[1].toUtf8() +
                    "\n    enable: on\n    connector: serialdev," + c[2].toUtf8() + "," + c[3].toUtf8() +
                    ",local\n";
        QFile file(m_config);
        if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size()) return false;
        file.close();
        return restart();
    }
    // Started again on the same configuration (after kill()).
    bool restart() {
        m_child = std::make_unique<Child>();
        return m_child->start(m_program, {"-n", "-d", "-c", m_config});
    }
    void kill() {
        if (m_child) m_child->signal(SIGKILL);
        if (m_child) m_child->waitExit(5000);
    }
    bool available() const { return !m_program.isEmpty(); }
    Child* child() { return m_child.get(); }

private:
    QString m_program, m_config;
    std::unique_ptr<Child> m_child;
};

// Waits until something listens on port.
bool listening(quint16 port);

// ser2net up on its accepters, or why not. Its resolver asks for an address configured beyond
// loopback: in a network namespace with loopback alone (the fresh-machine check's) it cannot take
// 127.0.0.1, which is said and skipped, not taken for a fault of the program.
#define REQUIRE_SER2NET_LISTENING(ser2net, ...)                                                           \
    do {                                                                                                  \
        bool up = true;                                                                                   \
        for (quint16 p : {__VA_ARGS__}) up = up && listening(p);                                          \
        if (!up) {                                                                                        \
            const QByteArray said = (ser2net).child()->err();                                             \
            if (said.contains("Unable to find a valid name"))                                             \
                QSKIP(qPrintable("ser2net cannot resolve 127.0.0.1 in this network namespace: " + said)); \
            QFAIL(qPrintable("ser2net does not listen: " + said));                                        \
        }                                                                                                 \
    } while (false)

// Whether the process has the file open: one of its descriptors in /proc leads to it.
bool holdsOpen(qint64 pid, const QString& path) {
    const QFileInfoList fds =
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fd : fds)
        if (fd.symLinkTarget() == path) return true;
    return false;
}

// ser2net has the device open for a client and the client's line set on it (4800 8N1; ser2net
// opens it at its own 9600 7E1): what the device sends from now on reaches the client.
bool servesTheDevice(Ser2net& ser2net, PtyDevice& device) {
    if (!holdsOpen(ser2net.child()->pid(), device.slavePath())) return false;
    const PtyDevice::LineSettings line = device.lineSettings();
    return line.baud == 4800 && line.dataBits == 8 && !line.parity;
}

bool listening(quint16 port) {
    return waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        15000);
}

// A status line with the timestamp n, 38 bytes.
QByteArray statusLine(int n) {
    return "L U  1698 . . 6801 0001 0001 " +
           QByteArray::number(n & 0xFFFF, 16).toUpper().rightJustified(4, '0') + " 00\r\n";
}
}  // namespace

class TestShare : public QObject {
    Q_OBJECT
private slots:
    void init();
    void ser2netRawAndTelnet();
    void ser2netSetsTheLineAndIsKilledMidLine();
    void recorderOnSilentAndVanishingServers();
    void desktopsShareTheLine();
    void commandsNeedTheTokenAndLeave();
    void slowClientDroppedAloneAndHundredClients();
    void tlsWithRightAndWrongCertificate();
    void addressesThatNeverAnswer();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QStringList environment() const { return {QStringLiteral("XDG_CONFIG_HOME=") + m_dir->path()}; }
    QString comLink(int n) const { return path(QStringLiteral("Orvanel_Tavelin/ports/COM%1").arg(n)); }
    QString tokenFile() const {
        const QString file = path(QStringLiteral("share.token"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(kToken) + '\n');
        f.close();
        ::chmod(QFile::encodeName(file).constData(), 0600);
        return file;
    }
};

void TestShare::init() {
    QVERIFY(!recorderProgram().isEmpty() && !simProgram().isEmpty());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path()));
}

// The emulator behind ser2net's raw and Telnet accepters, the recorder on each: both logs are the
// lines the emulator sent, in one run each.
void TestShare::ser2netRawAndTelnet() {
    // One emulator for each accepter: ser2net holds a device's lock for a moment after a client goes.
    Child simRaw, simTelnet;
    QVERIFY(simRaw.start(simProgram(),
                         {"--window-ms", "100", "--link", comLink(2), "--record-sent", path("sent-2.bin")}));
    QVERIFY(simTelnet.start(
        simProgram(), {"--window-ms", "100", "--link", comLink(3), "--record-sent", path("sent-3.bin")}));
    QVERIFY(waitUntil([&] { return simRaw.out().contains('\n') && simTelnet.out().contains('\n'); }, kLong));
    const quint16 raw = freePort(), telnet = freePort();
    Ser2net ser2net;
    if (!ser2net.start(
            m_dir->path(),
            {{"raw", QStringLiteral("tcp,127.0.0.1,%1").arg(raw), comLink(2), "4800n81"},
             {"tel", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(telnet), comLink(3), "4800n81"}}))
        QSKIP("ser2net is not installed (scripts/install-deps.sh installs it)");
    REQUIRE_SER2NET_LISTENING(ser2net, raw, telnet);
    for (const auto& [address, sent] :
         {std::pair{QStringLiteral("tcp://127.0.0.1:%1").arg(raw), path("sent-2.bin")},
          std::pair{QStringLiteral("rfc2217://127.0.0.1:%1").arg(telnet), path("sent-3.bin")}}) {
        const QString log = path(QStringLiteral("log-%1.txt").arg(address.left(3)));
        Child recorder(environment());
        QVERIFY(recorder.start(recorderProgram(), {"--port", address, "--log", log, "--retry-seconds", "1"}));
        QVERIFY2(waitUntil([&] { return lineCount(readAll(log)) >= 15; }, kLong), recorder.err());
        QCOMPARE(recorder.stop(), 0);
        QVERIFY2(recorder.err().contains(QStringLiteral("%1 open").arg(address).toUtf8()), recorder.err());
        QVERIFY2(!recorder.err().contains("lost"), recorder.err());
        const QByteArray got = readAll(log);
        QVERIFY2(isRunOf(got, asClassicLog(readAll(sent))), got.left(200) + recorder.err());
    }
    ser2net.kill();
    QCOMPARE(simRaw.stop(), 0);
    QCOMPARE(simTelnet.stop(), 0);
}

// Telnet with the COM port option as ser2net serves it: the line that ser2net set at 9600 is at
// 4800 8N1 without flow control once the client has said so; 0xFF passes both ways; and ser2net
// killed in the middle of a line is a loss in words, with what came before kept and no half line
// logged, and the connection made again once ser2net is back.
void TestShare::ser2netSetsTheLineAndIsKilledMidLine() {
    PtyDevice device;
    PortsFolder ports;
    ports.link(2, device.slavePath());
    const quint16 telnet = freePort();
    Ser2net ser2net;
    if (!ser2net.start(ports.path(), {{"tel", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(telnet),
                                       ports.path() + "/COM2", "9600e71"}}))
        QSKIP("ser2net is not installed (scripts/install-deps.sh installs it)");
    REQUIRE_SER2NET_LISTENING(ser2net, telnet);
    Desktop desktop(QStringLiteral("rfc2217://127.0.0.1:%1").arg(telnet));
    QVERIFY(desktop.open());
    QVERIFY(waitUntil([&] { return device.lineSettings().baud == 4800; }, kLong));
    const PtyDevice::LineSettings line = device.lineSettings();
    QCOMPARE(line.dataBits, 8);
    QVERIFY(!line.parity && !line.twoStopBits && !line.rtsCts && !line.xonXoff);
    const QByteArray withFf = QByteArray(
        "a\xFF\xFF"
        "b\r\n",
        6);
    device.send(withFf);
    QVERIFY(waitUntil([&] { return desktop.bytes.size() >= withFf.size(); }, kLong));
    QCOMPARE(desktop.bytes, withFf);
    QVERIFY(desktop.link.write(QByteArray("T03FF\n\xFF", 7)));
    QByteArray got;
    QVERIFY(waitUntil(
        [&] {
            got += device.received(50, 20);
            return got.size() >= 7;
        },
        kLong));
    QCOMPARE(got, QByteArray("T03FF\n\xFF", 7));

    // The recorder through ser2net, and ser2net killed in the middle of a line.
    desktop.link.close();
    Child recorder(environment());
    const QString log = path("log.txt");
    QVERIFY(recorder.start(recorderProgram(), {"--port", QStringLiteral("rfc2217://127.0.0.1:%1").arg(telnet),
                                               "--log", log, "--retry-seconds", "1"}));
    QVERIFY2(waitUntil([&] { return recorder.err().contains(" open\n"); }, kLong), recorder.err());
    QVERIFY(waitUntil([&] { return servesTheDevice(ser2net, device); }, kLong));
    QByteArray lines;
    for (int i = 1; i <= 5; ++i) lines += statusLine(i);
    device.send(lines + statusLine(6).left(20));
    QVERIFY(waitUntil([&] { return lineCount(readAll(log)) == 5; }, kLong));
    ser2net.kill();
    QVERIFY2(waitUntil([&] { return recorder.err().contains("lost ("); }, kLong), recorder.err());
    QVERIFY2(
        recorder.err().contains(QStringLiteral("127.0.0.1:%1 closed the connection").arg(telnet).toUtf8()) ||
            recorder.err().contains("connection to 127.0.0.1"),
        recorder.err());
    QVERIFY(ser2net.restart());
    QVERIFY2(waitUntil([&] { return recorder.err().contains("open again"); }, kLong), recorder.err());
    QVERIFY(waitUntil([&] { return servesTheDevice(ser2net, device); }, kLong));
    device.send(statusLine(7) + statusLine(8));
    QVERIFY(waitUntil([&] { return lineCount(readAll(log)) == 7; }, kLong));
    QCOMPARE(recorder.stop(), 0);
    QByteArray expected;
    for (int i : {1, 2, 3, 4, 5, 7, 8}) expected += statusLine(i).left(36) + "\r\n";
    QCOMPARE(readAll(log), expected);
    ser2net.kill();
}

// The recorder on a server that takes the connection and says nothing (no loss, said once, no
// processor spent), one that is not there (refused, said once, tried again), and a name that does
// not resolve.
void TestShare::recorderOnSilentAndVanishingServers() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Child onSilent(environment());
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(silent.serverPort());
    QVERIFY(onSilent.start(recorderProgram(), {"--port", address, "--retry-seconds", "1"}));
    QVERIFY(
        waitUntil([&] { return silent.hasPendingConnections() || onSilent.err().contains(" open"); }, kLong));
    QVERIFY2(
        waitUntil([&] { return onSilent.err().contains(QStringLiteral("%1 open").arg(address).toUtf8()); },
                  kLong),
        onSilent.err());
    QTest::qWait(2500);
    QVERIFY2(!onSilent.err().contains("lost") && !onSilent.err().contains("cannot"), onSilent.err());
    QVERIFY(onSilent.cpuSeconds() < 0.5);
    QCOMPARE(onSilent.stop(), 0);

    const QString closed = QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
    Child onNothing(environment());
    QVERIFY(onNothing.start(recorderProgram(), {"--port", closed, "--retry-seconds", "1"}));
    QVERIFY(waitUntil([&] { return onNothing.err().contains("refused the connection"); }, kLong));
    QTest::qWait(2500);                             // two more tries
    QCOMPARE(onNothing.err().count("refused"), 1);  // said once
    QCOMPARE(onNothing.stop(), 0);

    Child onNoName(environment());
    QVERIFY(onNoName.start(recorderProgram(),
                           {"--port", "tcp://no-such-host.invalid:4001", "--retry-seconds", "1"}));
    QVERIFY2(waitUntil([&] { return onNoName.err().contains("cannot find no-such-host.invalid"); }, kLong),
             onNoName.err());
    QCOMPARE(onNoName.stop(), 0);
}

// Three desktops on the recorder's share, one of them leaving and coming back: each has every
// line from when it joined, once, in order, as the recorder logged them; the share's metrics
// count them.
void TestShare::desktopsShareTheLine() {
    Child sim;
    QVERIFY(sim.start(simProgram(),
                      {"--window-ms", "50", "--link", comLink(6), "--record-sent", path("sent.bin")}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    Child recorder(environment());
    QVERIFY(recorder.start(recorderProgram(),
                           {"--port", "COM6", "--log", path("log.txt"), "--share", "0", "--metrics", "0"}));
    QVERIFY(
        waitUntil([&] { return sharePort(recorder.err()) > 0 && metricsPort(recorder.err()) > 0; }, kLong));
    const QString share = QStringLiteral("tcp://127.0.0.1:%1").arg(sharePort(recorder.err()));
    std::vector<std::unique_ptr<Desktop>> desktops;
    for (int i = 0; i < 3; ++i) {
        desktops.push_back(std::make_unique<Desktop>(share));
        QVERIFY(desktops.back()->open());
    }
    QVERIFY(waitUntil([&] { return lineCount(desktops[1]->bytes) >= 20; }, kLong));
    const QByteArray before = desktops[1]->bytes;
    desktops[1]->link.close();
    QVERIFY(waitUntil([&] { return lineCount(desktops[0]->bytes) >= lineCount(before) + 10; }, kLong));
    desktops[1]->bytes.clear();
    QVERIFY(desktops[1]->open());
    QVERIFY(waitUntil([&] { return lineCount(desktops[1]->bytes) >= 20; }, kLong));
    const QByteArray scrape = http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").body;
    QCOMPARE(recorder.stop(), 0);
    QTest::qWait(200);  // the last bytes in flight
    QCOMPARE(sim.stop(), 0);

    const QByteArray log = readAll(path("log.txt"));
    QVERIFY2(asClassicLog(readAll(path("sent.bin"))).startsWith(log) ||
                 isRunOf(log, asClassicLog(readAll(path("sent.bin")))),
             "the recorder's log is what the emulator sent");
    for (const auto& desktop : desktops)
        QVERIFY2(isRunOf(asClassicLog(desktop->bytes), log), desktop->bytes.left(200));
    QVERIFY(isRunOf(asClassicLog(before), log));
    // The one that came back lost nothing of its time away to duplicates: its second run starts
    // after its first ends.
    QVERIFY(log.indexOf(asClassicLog(desktops[1]->bytes)) >
            log.indexOf(asClassicLog(before)) + asClassicLog(before).size());
    // Each desktop's bytes start with a whole line, the device's own.
    for (const auto& desktop : desktops) QCOMPARE(desktop->bytes.indexOf("\r\n"), 36);
    QCOMPARE(metric(scrape, "orvanel_share_clients{device=\"COM6\"}"), 3.0);
    QVERIFY(metric(scrape, "orvanel_share_sent_bytes_total{device=\"COM6\"}") > 0);
    QVERIFY2(recorder.err().contains("share: 127.0.0.1:"), recorder.err());
}

// Commands from the share: only with --share-commands, only from a client that gave the token,
// only whole commands of the device's set; all else refused and counted, the token never said.
// A token file that others may read is refused at start.
void TestShare::commandsNeedTheTokenAndLeave() {
    Child sim;
    QVERIFY(sim.start(simProgram(),
                      {"--window-ms", "100", "--link", comLink(6), "--record", path("received.bin")}));
    QVERIFY(waitUntil([&] { return sim.out().contains('\n'); }, kLong));
    const QString token = tokenFile();
    for (const bool allowed : {true, false}) {
        QStringList args{"--port", "COM6", "--share", "0", "--share-token-file", token, "--metrics", "0"};
        if (allowed) args << "--share-commands";
        Child recorder(environment());
        QVERIFY(recorder.start(recorderProgram(), args));
        QVERIFY(waitUntil([&] { return sharePort(recorder.err()) > 0 && recorder.err().contains(" open\n"); },
                          kLong));
        const QString share = QStringLiteral("tcp://127.0.0.1:%1").arg(sharePort(recorder.err()));
        writeNetworkMapping(3, {share, {}});
        writeToken(3, kToken);
        writeNetworkMapping(4, {share, {}});
        writeToken(4, "a-wrong-token-of-some-length");
        Desktop withToken(3), wrongToken(4), noToken(share);
        QVERIFY(withToken.open() && wrongToken.open() && noToken.open());
        QVERIFY(waitUntil(
            [&] { return lineCount(withToken.bytes) >= 2 && recorder.err().contains("wrong token"); },
            kLong));
        QVERIFY(withToken.link.write("C\r\n"));
        QVERIFY(wrongToken.link.write("A\r\n"));
        QVERIFY(noToken.link.write("E\r\n"));
        QVERIFY(withToken.link.write("ZZ\r\n"));  // no command of the device
        const auto refusals = [&](const QByteArray& m) {
            double all = 0;
            for (const QByteArray& line : m.split('\n'))
                if (line.startsWith("orvanel_share_commands_refused_total{"))
                    all += line.split(' ').last().toDouble();
            return all;
        };
        QVERIFY(waitUntil(
            [&] {
                return refusals(http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").body) >=
                       (allowed ? 4 : 5);
            },
            kLong));
        QVERIFY(!allowed || waitUntil([&] { return recorder.err().contains("command C from"); }, kLong));
        const QByteArray scrape = http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").body;
        QCOMPARE(recorder.stop(), 0);
        const auto refused = [&](const char* reason) {
            return metric(scrape,
                          QByteArray("orvanel_share_commands_refused_total{device=\"COM6\",reason=\"") +
                              reason + "\"}");
        };
        if (allowed) {
            QCOMPARE(metric(scrape, "orvanel_share_commands_taken_total{device=\"COM6\"}"), 1.0);
            QCOMPARE(refused("wrong-token"), 1.0);  // its command is then one without the token
            QCOMPARE(refused("no-token"), 2.0);
            QCOMPARE(refused("not-a-command"), 1.0);
            QVERIFY2(recorder.err().contains("command C from 127.0.0.1:"), recorder.err());
        } else {
            QCOMPARE(metric(scrape, "orvanel_share_commands_taken_total{device=\"COM6\"}"), 0.0);
            QCOMPARE(refused("wrong-token"), 1.0);
            QCOMPARE(refused("not-allowed"), 4.0);
        }
        QVERIFY(!recorder.err().contains(kToken));
        QVERIFY(!recorder.err().contains("a-wrong-token"));
    }
    QCOMPARE(sim.stop(), 0);
    // The device got the parameters request of each open, and the one command with the token.
    QCOMPARE(readAll(path("received.bin")), QByteArray("P\r\nC\r\nP\r\n"));

    ::chmod(QFile::encodeName(token).constData(), 0644);
    QProcess open;
    open.start(recorderProgram(), {"--port", "COM6", "--share", "0", "--share-token-file", token});
    QVERIFY(open.waitForFinished(10000));
    QCOMPARE(open.exitCode(), 1);
    QVERIFY2(open.readAllStandardError().contains("may be read or written by others (mode 644)"), "refused");
}

// A client that never reads is dropped with its reason when it falls the backlog behind, while the
// recorder's log and another desktop get every line; then a hundred clients get the same lines,
// and the one past --share-clients is turned away.
void TestShare::slowClientDroppedAloneAndHundredClients() {
    PtyDevice device;
    PortsFolder ports;
    ports.link(2, device.slavePath());
    Child recorder({QStringLiteral("XDG_CONFIG_HOME=") + qEnvironmentVariable("XDG_CONFIG_HOME")});
    QVERIFY(recorder.start(recorderProgram(),
                           {"--port", "COM2", "--log", path("log.txt"), "--share", "0", "--share-backlog",
                            "4", "--share-clients", "101", "--metrics", "0"}));
    QVERIFY(waitUntil([&] { return sharePort(recorder.err()) > 0 && recorder.err().contains(" open\n"); },
                      kLong));
    const quint16 port = static_cast<quint16>(sharePort(recorder.err()));
    QTcpSocket stalled;
    stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled.setReadBufferSize(1);
    stalled.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(stalled.waitForConnected(kLong));
    Desktop reader(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    QVERIFY(reader.open());
    QVERIFY(waitUntil([&] { return recorder.err().count(" connected (") >= 2; }, kLong));
    // In pieces, the reader taking each: the test's own event loop reads for it.
    QByteArray sent;
    for (int piece = 0; piece < 200; ++piece) {
        QByteArray bytes;
        for (int i = 0; i < 100; ++i) bytes += statusLine(piece * 100 + i);
        device.send(bytes);
        sent += bytes;
        QVERIFY(waitUntil([&] { return reader.bytes.size() >= sent.size(); }, kLong));
    }
    QVERIFY2(
        waitUntil([&] { return recorder.err().contains("dropped: it took none of the last 4096 bytes"); },
                  kLong),
        recorder.err());
    QVERIFY(waitUntil([&] { return lineCount(readAll(path("log.txt"))) >= 20000; }, kLong));
    QVERIFY(reader.bytes == sent);
    QVERIFY(asClassicLog(sent) == readAll(path("log.txt")));
    const QByteArray scrape = http("127.0.0.1", metricsPort(recorder.err()), "GET", "/metrics").body;
    QCOMPARE(metric(scrape, "orvanel_share_clients_dropped_total{device=\"COM2\",reason=\"too-slow\"}"), 1.0);
    reader.link.close();
    stalled.abort();
    QVERIFY(waitUntil([&] { return recorder.err().count(" left (") >= 1; }, kLong));

    // A hundred desktops, and one more than --share-clients allows.
    std::vector<std::unique_ptr<Desktop>> hundred;
    for (int i = 0; i < 100; ++i) {
        hundred.push_back(std::make_unique<Desktop>(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
        QVERIFY(hundred.back()->open());
    }
    QVERIFY(waitUntil(
        [&] {
            return recorder.err().contains("(101 connected)") || recorder.err().contains("(100 connected)");
        },
        kLong));
    QTcpSocket extra, more;
    extra.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(extra.waitForConnected(kLong));
    more.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(waitUntil([&] { return recorder.err().contains("turned away: 101 clients"); }, kLong));
    QByteArray burst;
    for (int i = 0; i < 200; ++i) burst += statusLine(30000 + i);
    device.send(burst);
    const bool all = waitUntil(
        [&] {
            for (const auto& d : hundred)
                if (d->bytes.size() < burst.size()) return false;
            return true;
        },
        kLong);
    QByteArray sizes;
    for (const auto& d : hundred) sizes += QByteArray::number(d->bytes.size()) + ' ';
    QVERIFY2(all, sizes + recorder.err().right(3000));
    for (const auto& d : hundred) QVERIFY(d->bytes == burst);
    QCOMPARE(recorder.stop(), 0);
}

// The share over TLS: a desktop that trusts the share's certificate authority reads the line, by
// address and by name; one given another authority's certificate is refused in words and reads
// nothing; a plain client gets nothing it can read. A share beyond loopback needs TLS or the flag.
void TestShare::tlsWithRightAndWrongCertificate() {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) QSKIP("openssl is not installed (scripts/install-deps.sh installs it)");
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        p.start(openssl, args);
        return p.waitForFinished(kLong) && p.exitCode() == 0;
    };
    QFile ext(path("server.ext"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    for (const char* ca : {"ca-a", "ca-b"})
        QVERIFY(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     QStringLiteral("/CN=Test %1").arg(QLatin1String(ca)), "-keyout",
                     QStringLiteral("%1.key").arg(ca), "-out", QStringLiteral("%1.pem").arg(ca)}));
    QVERIFY(run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
                 "-out", "server.csr"}));
    QVERIFY(run({"x509", "-req", "-in", "server.csr", "-CA", "ca-a.pem", "-CAkey", "ca-a.key",
                 "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"}));

    PtyDevice device;
    PortsFolder ports;
    ports.link(2, device.slavePath());
    Child recorder({QStringLiteral("XDG_CONFIG_HOME=") + qEnvironmentVariable("XDG_CONFIG_HOME")});
    QVERIFY(recorder.start(recorderProgram(), {"--port", "COM2", "--share", "127.0.0.1:0", "--share-cert",
                                               path("server.pem"), "--share-key", path("server.key")}));
    QVERIFY2(
        waitUntil([&] { return sharePort(recorder.err()) > 0 && recorder.err().contains(" open\n"); }, kLong),
        recorder.err());
    QVERIFY(recorder.err().contains("sharing the line on tls://"));
    const int port = sharePort(recorder.err());
    writeNetworkMapping(3, {QStringLiteral("tls://127.0.0.1:%1").arg(port), path("ca-a.pem")});
    writeNetworkMapping(4, {QStringLiteral("tls://localhost:%1").arg(port), path("ca-a.pem")});
    writeNetworkMapping(5, {QStringLiteral("tls://127.0.0.1:%1").arg(port), path("ca-b.pem")});
    // By name where the system knows "localhost" (a minimal tree without /etc/hosts does not).
    const bool named = !QHostInfo::fromName(QStringLiteral("localhost")).addresses().isEmpty();
    if (!named) qInfo("localhost does not resolve here: the share is reached by its address alone");
    Desktop trusting(3), byName(named ? 4 : 3);
    QVERIFY(trusting.open() && byName.open());
    SerialLink wrong;
    wrong.setPort(5);
    QSignalSpy lost(&wrong, &SerialLink::deviceLost);
    QByteArray wrongBytes;
    connect(&wrong, &SerialLink::readyRead, &wrong, [&] { wrongBytes += wrong.readAll(); });
    QVERIFY(wrong.open());
    QVERIFY(lost.wait(kLong));
    QVERIFY2(lost.first().first().toString().startsWith(
                 QStringLiteral("TLS with 127.0.0.1:%1 failed: ").arg(port)),
             qPrintable(lost.first().first().toString()));
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QVERIFY(plain.waitForConnected(kLong));
    QTest::qWait(200);
    device.send(statusLine(1) + statusLine(2));
    QVERIFY(waitUntil([&] { return trusting.bytes.size() >= 76 && byName.bytes.size() >= 76; }, kLong));
    QCOMPARE(trusting.bytes, statusLine(1) + statusLine(2));
    QCOMPARE(byName.bytes, statusLine(1) + statusLine(2));
    QCOMPARE(wrongBytes, QByteArray());
    plain.waitForReadyRead(500);
    QVERIFY(!plain.readAll().contains("L U"));
    QCOMPARE(recorder.stop(), 0);

    // Beyond loopback: TLS, or the flag that says the network is trusted.
    QProcess bare;
    bare.start(recorderProgram(), {"--port", "COM2", "--share", "0.0.0.0:0"});
    QVERIFY(bare.waitForFinished(10000));
    QCOMPARE(bare.exitCode(), 2);
    QVERIFY(bare.readAllStandardError().contains("reaches beyond this machine"));
    Child trusted({QStringLiteral("XDG_CONFIG_HOME=") + qEnvironmentVariable("XDG_CONFIG_HOME")});
    QVERIFY(trusted.start(recorderProgram(),
                          {"--port", "COM2", "--share", "0.0.0.0:0", "--share-trusted-network"}));
    QVERIFY(waitUntil([&] { return sharePort(trusted.err()) > 0; }, kLong));
    QCOMPARE(trusted.stop(), 0);
}

// Addresses that never answer, in network namespaces the test makes: one whose packets go to a
// host that drops them (the connection is given up at its bound, in words), one with no route at
// all (refused by the system at once). The recorder runs inside; nothing leaves the namespaces.
void TestShare::addressesThatNeverAnswer() {
    if (::geteuid() != 0) QSKIP("network namespaces need root");
    const QString ip =
        QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin"});
    if (ip.isEmpty()) QSKIP("iproute2 is not installed");
    const QString tag = QString::number(::getpid());
    const QString client = "orv-c" + tag, host = "orv-h" + tag, lonely = "orv-n" + tag;
    QByteArray said;
    const auto sh = [&](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(ip, args);
        const bool ok = p.waitForFinished(10000) && p.exitCode() == 0;
        if (!ok) said = "ip " + args.join(QLatin1Char(' ')).toUtf8() + ": " + p.readAll();
        return ok;
    };
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        for (const QString& ns : {client, host, lonely}) sh({"netns", "delete", ns});
    }};
    // The namespaces and their link; where the system does not let the test make them (a chroot
    // of the fresh-machine check), that is said and skipped.
    bool made =
        sh({"netns", "add", client}) && sh({"netns", "add", host}) && sh({"netns", "add", lonely}) &&
        sh({"-n", client, "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", host}) &&
        sh({"-n", client, "addr", "add", "10.250.34.1/24", "dev", "v0"}) &&
        sh({"-n", host, "addr", "add", "10.250.34.2/24", "dev", "v1"});
    for (const auto& [ns, dev] : {std::pair{client, "v0"}, std::pair{host, "v1"}})
        made = made && sh({"-n", ns, "link", "set", dev, "up"}) && sh({"-n", ns, "link", "set", "lo", "up"});
    // The host's address leads to a hardware address nobody has: the host drops every frame.
    made = made && sh({"-n", lonely, "link", "set", "lo", "up"}) &&
           sh({"-n", client, "neigh", "replace", "10.250.34.2", "lladdr", "02:00:5e:00:53:99", "dev", "v0",
               "nud", "permanent"});
    if (!made) QSKIP(qPrintable("cannot make the network namespaces here: " + said));

    Child blackholed(environment());
    QVERIFY(blackholed.start(ip, {"netns", "exec", client, recorderProgram(), "--port",
                                  "tcp://10.250.34.2:4001", "--retry-seconds", "1"}));
    Child unrouted(environment());
    QVERIFY(unrouted.start(ip, {"netns", "exec", lonely, recorderProgram(), "--port",
                                "tcp://10.250.34.2:4001", "--retry-seconds", "1"}));
    QVERIFY2(waitUntil([&] { return unrouted.err().contains("10.250.34.2:4001"); }, kLong), unrouted.err());
    QVERIFY2(unrouted.err().contains("unreachable"), unrouted.err());
    QVERIFY2(
        waitUntil([&] { return blackholed.err().contains("no connection to 10.250.34.2:4001 within 10 s"); },
                  NetworkBackend::kConnectTimeoutMs + kLong),
        blackholed.err());
    QVERIFY(blackholed.cpuSeconds() < 1.0);
    QCOMPARE(blackholed.stop(), 0);
    QCOMPARE(unrouted.stop(), 0);
}

QTEST_GUILESS_MAIN(TestShare)
#include "test_share.moc"
