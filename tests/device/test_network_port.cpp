// The serial link on a port on the network, against servers inside the test on loopback: the
// device's bytes and the program's both ways, each way a connection fails or ends told in words
// without holding up the event loop, a silent server that is no loss, the quiet reopen, the
// Telnet server's stream, the token sent first, and the bounded queue that loses nothing of a
// TCP stream. The same on Linux and Windows (under Wine too).
#include <QSignalSpy>
#include <QtTest>

#include "device/TQCCom32.h"
#include "device/port_names.h"
#include "device/receive_queue.h"
#include "device/serial_link.h"
#include "platform/errors.h"
#include "support/net_peers.h"
#include "support/pty_device.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace orvanel;
using namespace orvanel::test;

namespace {
const QByteArray kLine = "L U  1698 . . 6801 0001 0001 0015 00\r\n";
constexpr char IAC = char(0xFF);

// A port the system gives and takes back at once: nothing listens there.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
}  // namespace

class TestNetworkPort : public QObject {
    Q_OBJECT
private slots:
    void bytesBothWays();
    void failuresInWords_data();
    void failuresInWords();
    void silentServerIsNoLoss();
    void lostThenBackOnce();
    void telnetServer();
    void mappedComNumberSendsTokenFirst();
    void nothingOfTheStreamLost();
    void readerAtEachReadyReadGetsAll();
    void portComponent();
};

void TestNetworkPort::bytesBothWays() {
    PeerServer server;
    SerialLink link;
    link.setDevicePath(server.address());
    QSignalSpy opened(&link, &SerialLink::opened);
    QElapsedTimer took;
    took.start();
    QVERIFY(link.open());
    QVERIFY2(took.elapsed() < 100, "open waits for nothing");
    QVERIFY(link.isOpen());
    QVERIFY(link.connecting());
    QVERIFY(link.write("P\r\n"));  // goes out once connected
    QVERIFY(opened.wait(5000));
    QVERIFY(!link.connecting());
    QVERIFY(server.waitForClient());
    QVERIFY(server.waitForReceived(3));
    QCOMPARE(server.received(), QByteArray("P\r\n"));
    server.clearReceived();
    server.send(kLine.left(20));
    QVERIFY(spinUntil([&] { return link.bytesWaiting() == 20; }, 5000));
    server.send(kLine.mid(20));
    QVERIFY(spinUntil([&] { return link.bytesWaiting() == kLine.size(); }, 5000));
    QCOMPARE(link.readAll(), kLine);
    QCOMPARE(link.bytesWaiting(), 0);
    QVERIFY(link.write("E\r\n"));
    QVERIFY(server.waitForReceived(3));
    QCOMPARE(server.received(), QByteArray("E\r\n"));
    server.send(kLine);
    QVERIFY(spinUntil([&] { return link.bytesWaiting() > 0; }, 5000));
    link.purge();
    QCOMPARE(link.bytesWaiting(), 0);
    QCOMPARE(link.openedPort().systemPath, server.address());
}

// Each way a network port fails: the link opens at once, and the loss follows from the event
// loop with the reason in words, the bytes that came before handed on first.
void TestNetworkPort::failuresInWords_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("play");  // what the server does once the client is there
    QTest::addColumn<QString>("words");
    QTest::newRow("nothing listens") << QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort()) << ""
                                     << "refused the connection";
    QTest::newRow("a name that does not resolve") << "tcp://no-such-host.invalid:4001"
                                                  << ""
                                                  << "cannot find no-such-host.invalid";
    QTest::newRow("server closes mid-line") << "server"
                                            << "close"
                                            << "closed the connection";
    QTest::newRow("server killed mid-line") << "server"
                                            << "abort"
                                            << "127.0.0.1:";
}

void TestNetworkPort::failuresInWords() {
    QFETCH(QString, address);
    QFETCH(QString, play);
    QFETCH(QString, words);
    PeerServer server;
    if (address == QLatin1String("server")) address = server.address();
    StallWatch watch;
    SerialLink link;
    link.setDevicePath(address);
    QSignalSpy lost(&link, &SerialLink::deviceLost);
    QByteArray read;
    connect(&link, &SerialLink::readyRead, &link, [&] { read += link.readAll(); });
    QElapsedTimer took;
    took.start();
    QVERIFY(link.open());
    QVERIFY2(took.elapsed() < 100, "open waits for nothing");
    if (!play.isEmpty()) {
        QVERIFY(server.waitForClient());
        server.send(kLine + kLine.left(11));
        QVERIFY(spinUntil([&] { return read.size() == kLine.size() + 11; }, 5000));
        if (play == QLatin1String("close"))
            server.closeClient();
        else
            server.abortClient();
    }
    QVERIFY(lost.wait(NetworkBackend::kConnectTimeoutMs + 5000));
    const QString reason = lost.first().first().toString();
    QVERIFY2(reason.contains(words), qPrintable(reason));
    QCOMPARE(link.lostReason(), reason);
    QVERIFY(link.lost());
    QVERIFY(!link.isOpen());
    if (!play.isEmpty()) QCOMPARE(read, kLine + kLine.left(11));  // nothing of what came is lost
    QVERIFY2(watch.longestMs() < 250,
             qPrintable(QStringLiteral("the event loop was held %1 ms").arg(watch.longestMs())));
    QTest::qWait(100);
    QCOMPARE(lost.size(), 1);  // told once
}

// A server that takes the connection and says nothing is a device that has not sent yet.
void TestNetworkPort::silentServerIsNoLoss() {
    PeerServer server;
    SerialLink link;
    link.setDevicePath(server.address());
    QSignalSpy lost(&link, &SerialLink::deviceLost);
    QSignalSpy opened(&link, &SerialLink::opened);
    StallWatch watch;
    QVERIFY(link.open());
    QVERIFY(opened.wait(5000));
    QTest::qWait(1500);
    QCOMPARE(lost.size(), 0);
    QVERIFY(link.isOpen());
    QCOMPARE(link.bytesWaiting(), 0);
    QCOMPARE(link.readAll(), QByteArray());
    QVERIFY(watch.longestMs() < 250);
}

// A server that goes away is lost once; the quiet tries that find nobody are no new losses; the
// server back on its port is back once.
void TestNetworkPort::lostThenBackOnce() {
    PeerServer server;
    SerialLink link;
    link.setDevicePath(server.address());
    link.setReopenInterval(100);
    link.setReopenWhenLost(true);
    QSignalSpy lost(&link, &SerialLink::deviceLost);
    QSignalSpy back(&link, &SerialLink::back);
    QSignalSpy failed(&link, &SerialLink::reopenFailed);
    QVERIFY(link.open());
    QVERIFY(server.waitForClient());
    server.stopListening();
    server.closeClient();
    QVERIFY(lost.wait(5000));
    QVERIFY(spinUntil([&] { return failed.size() >= 3; }, 5000));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(back.size(), 0);
    const auto failure = failed.last().first().value<SerialLink::OpenFailure>();
    QVERIFY2(failure.error.contains(QLatin1String("refused")), qPrintable(failure.error));
    QVERIFY(server.listen());
    QVERIFY(back.wait(5000));
    QVERIFY(server.waitForClient());
    QCOMPARE(lost.size(), 1);
    QCOMPARE(back.size(), 1);
    QVERIFY(!link.lost());
    server.send(kLine);
    QVERIFY(spinUntil([&] { return link.bytesWaiting() == kLine.size(); }, 5000));
}

// A Telnet server with the COM port option as a terminal server plays it: it negotiates, answers
// the line settings, sends notifications among the device's bytes, doubles 0xFF, and sends garbage
// and cut sequences; the link reads the device's bytes alone and escapes what it writes.
void TestNetworkPort::telnetServer() {
    PeerServer server;
    server.onAccepted = [](QTcpSocket& socket) {
        socket.write(QByteArray("\xFF\xFD\x2C\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x01\xFF\xFD\x18", 15));
    };
    SerialLink link;
    link.setDevicePath(server.address("rfc2217"));
    QSignalSpy opened(&link, &SerialLink::opened);
    QVERIFY(link.open());
    QVERIFY(opened.wait(5000));
    // The greeting, the agreement to COM-PORT with the line settings, ECHO refused, TTYPE refused.
    QVERIFY(server.waitForReceived(12 + 3 + 7 + 3 + 3));
    QVERIFY(spinUntil([&] { return server.received().contains(QByteArray("\xFF\xFE\x01", 3)); }, 5000));
    const QByteArray negotiation = server.received();
    QVERIFY(negotiation.contains(QByteArray("\xFF\xFA\x2C\x01\x00\x00\x12\xC0\xFF\xF0", 10)));  // 4800
    QVERIFY(negotiation.contains(QByteArray("\xFF\xFC\x18", 3)));
    server.clearReceived();
    QByteArray device = kLine;
    device[4] = IAC;
    QByteArray wire = device;
    wire.replace(QByteArray(1, IAC), QByteArray(2, IAC));
    wire.insert(10, QByteArray("\xFF\xFA\x2C\x6B\x30\xFF\xF0", 7));  // modem state, mid-line
    wire += QByteArray("\xFF\xF0\xFF\xFA\x2C\x07\xFF\xFB\x03", 9);   // stray SE, a cut subnegotiation
    wire += kLine + QByteArray("\xFF\xFA\x2C", 3);                   // a subnegotiation still open
    server.send(wire.left(17));
    QTest::qWait(20);
    server.send(wire.mid(17));
    QVERIFY(spinUntil([&] { return link.bytesWaiting() >= device.size() + kLine.size(); }, 5000));
    QCOMPARE(link.readAll(), device + kLine);
    QVERIFY(link.write(QByteArray("T03FF\n\xFF", 7)));
    QVERIFY(spinUntil([&] { return server.received().contains("T03FF\n"); }, 5000));
    QCOMPARE(server.received().right(8), QByteArray("T03FF\n\xFF\xFF", 8));
}

// A COM number mapped to a share with a token kept: the token line goes first, once connected,
// and the token file is its user's alone.
void TestNetworkPort::mappedComNumberSendsTokenFirst() {
    PortsFolder ports;
    PeerServer server;
    try {
        writeNetworkMapping(3, {server.address(), {}});
        writeToken(3, "s3cret-token-of-the-share");
    } catch (const Error& e) {
        QFAIL(qPrintable(e.message()));
    }
    QVERIFY(hasToken(3));
#ifdef Q_OS_UNIX
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(tokenPath(3)).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
#endif
    const ResolvedPort resolved = resolvePort(3);
    QVERIFY(resolved.network);
    QCOMPARE(resolved.systemPath, server.address());
    QCOMPARE(portDescription(resolved), QStringLiteral("COM3 (%1)").arg(server.address()));
    SerialLink link;
    link.setPort(3);
    QVERIFY(link.open());
    QVERIFY(spinUntil([&] { return server.received().endsWith("\r\n"); }, 5000));
    QCOMPARE(server.received(), QByteArray("*token s3cret-token-of-the-share\r\n"));
    link.close();
    removeNetworkMapping(3);
    QVERIFY(!hasToken(3));
    QVERIFY(!resolvePort(3).network);
}

// A TCP stream loses nothing while nobody reads: the queue holds what a serial driver would, the
// socket a little more, and the server waits on TCP's window for the rest.
void TestNetworkPort::nothingOfTheStreamLost() {
    PeerServer server;
    SerialLink link;
    link.setDevicePath(server.address());
    QVERIFY(link.open());
    QVERIFY(server.waitForClient());
    QByteArray sent;
    for (int i = 0; sent.size() < 2 * 1024 * 1024; ++i)
        sent += QByteArray::number(i).rightJustified(35, '0') + "\r\n";
    server.send(sent);
    QTest::qWait(300);
    QVERIFY(link.bytesWaiting() <= ReceiveQueue::kCapacity);
    QByteArray read;
    QVERIFY(spinUntil(
        [&] {
            read += link.readAll();
            return read.size() >= sent.size();
        },
        20000));
    QCOMPARE(read.size(), sent.size());
    QVERIFY(read == sent);
}

// A reader that reads only when told (the recorder) gets a burst larger than the queue whole,
// though nothing comes after it to tell of what the queue could not take at first.
void TestNetworkPort::readerAtEachReadyReadGetsAll() {
    PeerServer server;
    SerialLink link;
    link.setDevicePath(server.address());
    QByteArray read;
    connect(&link, &SerialLink::readyRead, &link, [&] { read += link.readAll(); });
    QVERIFY(link.open());
    QVERIFY(server.waitForClient());
    const QByteArray burst = kLine.repeated(300);  // 11,400 bytes at once, then nothing
    server.send(burst);
    QVERIFY2(spinUntil([&] { return read.size() >= burst.size(); }, 5000), QByteArray::number(read.size()));
    QCOMPARE(read, burst);
}

// The port component over a mapped COM number, as the windows use it.
void TestNetworkPort::portComponent() {
    PortsFolder ports;
    PeerServer server;
    writeNetworkMapping(4, {server.address(), {}});
    TQCCom32 com(nullptr, testSerialBackend());
    com.setReopenInterval(100);
    QSignalSpy opened(&com, &TQCCom32::opened);
    QSignalSpy lost(&com, &TQCCom32::portLost);
    QSignalSpy back(&com, &TQCCom32::portBack);
    com.setPort(4);
    QVERIFY(com.Open());
    QVERIFY(com.Opened());
    QVERIFY(opened.wait(5000));
    QVERIFY(server.waitForClient());
    server.send(kLine);
    QVERIFY(spinUntil([&] { return com.InCount() == kLine.size(); }, 5000));
    QCOMPARE(com.ReadAvailable(), kLine);
    QVERIFY(com.WriteString("P\r\n"));
    QVERIFY(server.waitForReceived(3));
    com.setReopenWhenLost(true);
    server.abortClient();
    QVERIFY(lost.wait(5000));
    QVERIFY(com.Lost());
    QVERIFY(!com.LostReason().isEmpty());
    QVERIFY(back.wait(5000));  // the server still listens: connected again quietly
    QCOMPARE(opened.size(), 1);
    QCOMPARE(lost.size(), 1);
    // A mapping that cannot be read fails the open itself, with the file's words.
    writeNetworkMapping(5, {QStringLiteral("tcp://"), {}});
    com.ShowErrors = false;
    com.setPort(5);
    QVERIFY(!com.Open());
}

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "test_network_port.moc"
