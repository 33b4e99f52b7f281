// The port component against real pseudo-terminals: opening through the ports folder, reading,
// purging, writing, exclusive use, the open-failure box, and a device that goes away and comes back.
#include <QtTest>

#include "device/TQCCom32.h"
#include "device/port_names.h"
#include "support/pty_device.h"
#include "support/recorders.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// Waits until the port holds at least n bytes, as the receive cycle's ticks would see them.
bool waitForBytes(TQCCom32& com, int n) {
    for (int i = 0; i < 200; ++i) {
        if (com.InCount() >= n) return true;
        QTest::qWait(10);
    }
    return false;
}

class FailingWrites : public SerialBackend {
public:
    bool open(const QString&, int, QString&) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    qint64 bytesWaiting() override { return 0; }
    QByteArray readAll() override { return {}; }
    bool write(const QByteArray&) override { return false; }
    void purge() override {}

private:
    bool m_open = false;
};
}  // namespace

class TestPort : public QObject {
    Q_OBJECT
private slots:
    void resolvesThroughPortsFolder();
    void readsPurgesAndWrites();
    void lineIs4800Baud8N1WithoutFlowControl();
    void secondOpenOfSamePortFails();
    void openFailureOffersAbortAndRetry();
    void readAndWriteOpenFirst();
    void portChangeReopens();
    void deviceGoneAndBack();
    void failedWriteIsReported();
};

void TestPort::resolvesThroughPortsFolder() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(3, pty.slavePath());
    ResolvedPort port = resolvePort(3);
    QCOMPARE(port.comName, QStringLiteral("COM3"));
    QCOMPARE(port.systemPath, pty.slavePath());
    QVERIFY(port.viaLink && port.present);
    port = resolvePort(5);
    QCOMPARE(port.systemPath, QStringLiteral("/dev/ttyS4"));
    QVERIFY(!port.viaLink);
    ports.link(5, QStringLiteral("/dev/no-such-adapter"));
    port = resolvePort(5);
    QVERIFY(port.viaLink && !port.present);
}

void TestPort::readsPurgesAndWrites() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(1, pty.slavePath());
    TQCCom32 com;
    QVERIFY(!com.Opened());
    QCOMPARE(com.InCount(), 0);
    QVERIFY(com.Open());  // a pty has no modem lines: dropping DTR and RTS must not fail the open
    QVERIFY(com.Opened());

    pty.send("0123456789");
    QVERIFY(waitForBytes(com, 10));
    QCOMPARE(com.InCount(), 10);
    QCOMPARE(com.ReadAvailable(), QByteArray("0123456789"));
    QCOMPARE(com.InCount(), 0);
    QCOMPARE(com.ReadAvailable(), QByteArray());

    pty.send("stale");
    QVERIFY(waitForBytes(com, 5));
    com.Purge();
    QCOMPARE(com.InCount(), 0);
    pty.send("new");
    QVERIFY(waitForBytes(com, 3));
    QCOMPARE(com.ReadAvailable(), QByteArray("new"));

    QVERIFY(com.WriteString(QByteArray("S0001\n")));
    QVERIFY(com.WriteString(QByteArray("P\r\n")));
    QCOMPARE(pty.received(), QByteArray("S0001\nP\r\n"));  // as they stand: no translation
    com.Close();
    QVERIFY(!com.Opened());
    QCOMPARE(com.InCount(), 0);
}

void TestPort::lineIs4800Baud8N1WithoutFlowControl() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(1, pty.slavePath());
    TQCCom32 com;
    QVERIFY(com.Open());
    const termios line = pty.lineSettings();
    QCOMPARE(cfgetispeed(&line), speed_t(B4800));
    QCOMPARE(cfgetospeed(&line), speed_t(B4800));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB), tcflag_t(0));  // no parity, one stop bit
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
    QVERIFY(line.c_cflag & CREAD);
}

void TestPort::secondOpenOfSamePortFails() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(2, pty.slavePath());
    DialogScope scope;
    TQCCom32 first, second;
    first.setPort(2);
    second.setPort(2);
    QVERIFY(first.Open());
    QVERIFY(!second.Open());  // aborted at the first box
    QCOMPARE(scope.dialogs->abortRetryTexts.size(), 1);
    first.Close();
    QVERIFY(second.Open());
}

void TestPort::openFailureOffersAbortAndRetry() {
    PortsFolder ports;
    DialogScope scope;
    TQCCom32 com;
    com.setPort(7);
    ports.link(7, QStringLiteral("/dev/no-such-adapter"));
    scope.dialogs->abortAnswers = {false, false, true};  // Retry, Retry, Abort
    QVERIFY(!com.Open());
    QVERIFY(!com.Opened());
    QCOMPARE(scope.dialogs->abortRetryTexts.size(), 3);
    QVERIFY(scope.dialogs->abortRetryTexts[0].startsWith(QStringLiteral("Warning|Error opening COM7: ")));

    // Retry succeeds once the device is there: the adapter is plugged in while the box is up.
    PtyDevice pty;
    bool linked = false;
    struct PlugOnAsk : ScriptedDialogs {
        std::function<void()> plug;
        bool abortRetry(const QString& t, const QString& x) override {
            plug();
            return ScriptedDialogs::abortRetry(t, x);
        }
    };
    auto plugging = std::make_unique<PlugOnAsk>();
    PlugOnAsk* asker = plugging.get();
    asker->abortAnswers = {false};
    asker->plug = [&] {
        ports.link(7, pty.slavePath());
        linked = true;
    };
    auto previous = setDialogProvider(std::move(plugging));
    QVERIFY(com.Open());
    QVERIFY(linked);
    QCOMPARE(asker->abortRetryTexts.size(), 1);
    setDialogProvider(std::move(previous));

    com.Close();
    com.ShowErrors = false;
    ports.unlink(7);
    ports.link(7, QStringLiteral("/dev/no-such-adapter"));
    scope.dialogs->abortRetryTexts.clear();
    QVERIFY(!com.Open());
    QVERIFY(scope.dialogs->abortRetryTexts.isEmpty());
}

void TestPort::readAndWriteOpenFirst() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(1, pty.slavePath());
    TQCCom32 com;
    QVERIFY(com.WriteString("A\r\n"));
    QVERIFY(com.Opened());
    QCOMPARE(pty.received(), QByteArray("A\r\n"));
    com.Close();
    QCOMPARE(com.ReadAvailable(), QByteArray());
    QVERIFY(com.Opened());
}

void TestPort::portChangeReopens() {
    PortsFolder ports;
    PtyDevice a, b;
    ports.link(1, a.slavePath());
    ports.link(2, b.slavePath());
    TQCCom32 com;
    com.setPort(2);  // closed: only the number changes
    QVERIFY(!com.Opened());
    com.setPort(1);
    QVERIFY(com.Open());
    com.setPort(2);
    QVERIFY(com.Opened());
    QVERIFY(com.WriteString("x"));
    QCOMPARE(b.received(), QByteArray("x"));
    QCOMPARE(a.received(50), QByteArray());
    com.setBaud(9600);
    QVERIFY(com.Opened());
}

void TestPort::deviceGoneAndBack() {
    PortsFolder ports;
    DialogScope scope;
    auto pty = std::make_unique<PtyDevice>();
    ports.link(1, pty->slavePath());
    TQCCom32 com;
    QVERIFY(com.Open());
    pty->hangUp();  // unplugged
    QTRY_VERIFY_WITH_TIMEOUT(!com.Opened(), 3000);
    QCOMPARE(com.InCount(), 0);
    QCOMPARE(scope.dialogs->abortRetryTexts.size(), 0);  // no box while nobody asks for the port

    pty = std::make_unique<PtyDevice>();  // plugged back in
    ports.link(1, pty->slavePath());
    QVERIFY(com.Open());
    pty->send("back");
    QVERIFY(waitForBytes(com, 4));
    QCOMPARE(com.ReadAvailable(), QByteArray("back"));
}

void TestPort::failedWriteIsReported() {
    TQCCom32 com(nullptr, std::make_unique<FailingWrites>());
    QVERIFY(!com.WriteString("E\r\n"));
    QVERIFY(com.Opened());
}

QTEST_GUILESS_MAIN(TestPort)
#include "test_port.moc"
