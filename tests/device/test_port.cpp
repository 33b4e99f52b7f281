// The port component against real pseudo-terminals: opening through the ports folder, reading,
// purging, writing, exclusive use, the open-failure box, and a device that goes away and comes back.
// Under Wine the same, through Wine's serial driver and COM ports mapped to the pseudo-terminals;
// what only Linux has (the ports folder's own links, the line settings a pseudo-terminal shows) is
// tried there alone.
#include <QSignalSpy>
#include <QtTest>

#include "device/TQCCom32.h"
#include "device/port_names.h"
#include "device/receive_queue.h"
#include "device/serial_link.h"
#include "support/pty_device.h"
#include "support/recorders.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// Lost ports are tried again this often here, so that the waits for a few tries stay short; a
// port coming back is waited for up to kBackWithinMs, however loaded the machine.
constexpr int kTestReopenMs = 250;
constexpr int kBackWithinMs = 5000;

// Waits until the port holds at least n bytes, as the receive cycle's ticks would see them.
bool waitForBytes(TQCCom32& com, int n) {
    for (int i = 0; i < 200; ++i) {
        if (com.InCount() >= n) return true;
        QTest::qWait(10);
    }
    return false;
}

// A driver that opens whatever it is given, and loses the device or fails writes when told.
class FakeLine : public SerialBackend {
public:
    QStringList opened;
    bool writesFail = false;
    bool open(const QString& path, int, QString&) override {
        opened << path;
        return m_open = true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    qint64 bytesWaiting() override { return 0; }
    QByteArray readAll() override { return {}; }
    bool write(const QByteArray&) override { return m_open && !writesFail; }
    void purge() override {}
    void unplug() {
        m_open = false;
        onLost(QStringLiteral("the device went away"));
    }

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
    void lostPortIsReopenedQuietly_data();
    void lostPortIsReopenedQuietly();
    void lostPortGivenUpByTheUser();
    void linkReplacedWhileLostIsWaitedFor();
    void unreadBytesAreBounded();
    void floodReadOnATimerLosesNothing();
    void floodReadAtEachReadyReadLosesNothing();
    void unwrittenBytesAreBounded();
};

void TestPort::resolvesThroughPortsFolder() {
#ifdef Q_OS_WIN
    QSKIP("COM<n> is the port itself on Windows: no ports folder");
#endif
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
    // Any number the settings file holds, the ends of the range included.
    QCOMPARE(resolvePort(-2147483647 - 1).systemPath, QStringLiteral("/dev/ttyS-2147483649"));
    QCOMPARE(resolvePort(-2147483647 - 1).comName, QStringLiteral("COM-2147483648"));
    QCOMPARE(resolvePort(2147483647).systemPath, QStringLiteral("/dev/ttyS2147483646"));
    QCOMPARE(resolvePort(0).systemPath, QStringLiteral("/dev/ttyS-1"));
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
    const PtyDevice::LineSettings line = pty.lineSettings();
    QCOMPARE(line.baud, 4800);
    QCOMPARE(line.dataBits, 8);
    QVERIFY(!line.parity && !line.twoStopBits);
    QVERIFY(!line.rtsCts && !line.xonXoff);
    QVERIFY(line.receiverOn);
}

void TestPort::secondOpenOfSamePortFails() {
    if (underWine()) QSKIP("Wine opens a COM port a second time, which Windows refuses (Access is denied)");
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
    auto line = std::make_unique<FakeLine>();
    line->writesFail = true;
    TQCCom32 com(nullptr, std::move(line));
    QVERIFY(!com.WriteString("E\r\n"));
    QVERIFY(com.Opened());
}

void TestPort::lostPortIsReopenedQuietly_data() {
    QTest::addColumn<bool>("samePath");
    QTest::newRow("back at the same path") << true;
    QTest::newRow("back at another path") << false;
}

// While reopening is on, a lost port comes back by itself, with no box, once its device is there
// again: at the device path the link names (a node that comes and goes), or through a link that
// now names another one.
void TestPort::lostPortIsReopenedQuietly() {
    QFETCH(bool, samePath);
    PortsFolder ports;
    DialogScope scope;
#ifdef Q_OS_WIN
    // COM1 is the node that comes and goes: its link in the folder the prefix maps it to.
    const auto plugNode = [&](const QString& device) {
        ports.link(1, device);
        return true;
    };
    const auto unplugNode = [&] {
        ports.unlink(1);
        return true;
    };
#else
    QTemporaryDir dev;
    const QString node = dev.filePath(QStringLiteral("ttyUSB0"));
    const auto plugNode = [&](const QString& device) { return QFile::link(device, node); };
    const auto unplugNode = [&] { return QFile::remove(node); };
#endif
    auto pty = std::make_unique<PtyDevice>();
    QVERIFY(plugNode(pty->slavePath()));
#ifndef Q_OS_WIN
    ports.link(1, node);
#endif
    TQCCom32 com;
    QSignalSpy lost(&com, &TQCCom32::portLost);
    QSignalSpy back(&com, &TQCCom32::portBack);
    com.setReopenInterval(kTestReopenMs);
    com.setReopenWhenLost(true);
    QVERIFY(com.Open());
    QCOMPARE(back.size(), 0);

    pty->hangUp();  // unplugged: the node goes with the device
    pty.reset();
    QVERIFY(unplugNode());
    QVERIFY(lost.wait(3000));
    QVERIFY(com.Lost() && !com.Opened());
    QTest::qWait(2 * com.reopenInterval() + 500);  // tries meanwhile find nothing
    QVERIFY(!com.Opened());

    PtyDevice other;  // taken first, so that the device comes back at another terminal
    pty = std::make_unique<PtyDevice>();
    if (samePath) {
        QVERIFY(plugNode(pty->slavePath()));
    } else {
        ports.link(1, pty->slavePath());
    }
    QVERIFY(back.wait(kBackWithinMs));
    QVERIFY(com.Opened() && !com.Lost());
    QCOMPARE(lost.size(), 1);
    QCOMPARE(back.size(), 1);
    QVERIFY(scope.dialogs->abortRetryTexts.isEmpty());
    pty->send("next");
    QVERIFY(waitForBytes(com, 4));
    QCOMPARE(com.ReadAvailable(), QByteArray("next"));
    QCOMPARE(other.received(50), QByteArray());
}

// A port the user closed, or whose open the user aborted, is not lost any more: it stays closed.
// With reopening off (the monitor closed), a lost port waits until it is asked for.
void TestPort::lostPortGivenUpByTheUser() {
    PortsFolder ports;
    DialogScope scope;
    TQCCom32 com;
    com.setReopenInterval(kTestReopenMs);
    QSignalSpy lost(&com, &TQCCom32::portLost);
    QSignalSpy back(&com, &TQCCom32::portBack);
    const auto loseIt = [&](std::unique_ptr<PtyDevice>& pty) {
        pty = std::make_unique<PtyDevice>();
        ports.link(1, pty->slavePath());
        if (!com.Open()) return false;
        const qsizetype before = lost.size();
        pty->hangUp();
        pty = std::make_unique<PtyDevice>();  // back at once
        ports.link(1, pty->slavePath());
        return lost.wait(3000) && lost.size() == before + 1 && com.Lost();
    };
    std::unique_ptr<PtyDevice> pty;

    QVERIFY(loseIt(pty));
    QTest::qWait(com.reopenInterval() + 500);
    QVERIFY(!com.Opened());  // reopening is off
    com.setReopenWhenLost(true);
    QVERIFY(back.wait(kBackWithinMs));

    QVERIFY(loseIt(pty));
    com.Close();
    QVERIFY(!com.Lost());
    QTest::qWait(com.reopenInterval() + 500);
    QVERIFY(!com.Opened());

    QVERIFY(com.Open());
    QVERIFY(loseIt(pty));
    ports.link(1, QStringLiteral("/dev/no-such-adapter"));
    QVERIFY(!com.Open());  // aborted at the box
    QVERIFY(!com.Lost());
    ports.link(1, pty->slavePath());
    QTest::qWait(com.reopenInterval() + 500);
    QVERIFY(!com.Opened());
    QCOMPARE(back.size(), 1);
    QCOMPARE(scope.dialogs->abortRetryTexts.size(), 1);
}

// A link replaced while its port is lost (removed and made again, as udev or the emulator do) is
// waited for: a quiet reopen in the gap never takes COM1's built-in port (/dev/ttyS0) instead, and
// the lost device keeps its name until the link's device is open.
void TestPort::linkReplacedWhileLostIsWaitedFor() {
#ifdef Q_OS_WIN
    QSKIP("COM<n> is the port itself on Windows: no link of the ports folder to wait for");
#endif
    PortsFolder ports;
    DialogScope scope;
    QTemporaryDir dev;
    const QString before = dev.filePath(QStringLiteral("ttyUSB0"));
    const QString after = dev.filePath(QStringLiteral("ttyUSB1"));
    for (const QString& node : {before, after}) {
        QFile file(node);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    ports.link(1, before);
    auto owned = std::make_unique<FakeLine>();
    FakeLine* line = owned.get();
    TQCCom32 com(nullptr, std::move(owned));
    QSignalSpy back(&com, &TQCCom32::portBack);
    com.setReopenInterval(kTestReopenMs);
    com.setReopenWhenLost(true);
    QVERIFY(com.Open());

    line->unplug();
    QVERIFY(com.Lost());
    ports.unlink(1);
    QTest::qWait(2 * com.reopenInterval() + 500);  // quiet tries in the gap
    QCOMPARE(line->opened, QStringList{before});
    QVERIFY(com.Lost() && !com.Opened());
    QCOMPARE(com.OpenedPort().systemPath, before);

    ports.link(1, after);
    QVERIFY(back.wait(kBackWithinMs));
    QCOMPARE(line->opened, (QStringList{before, after}));
    QCOMPARE(com.OpenedPort().comName, QStringLiteral("COM1"));
    QCOMPARE(com.OpenedPort().systemPath, after);
    QVERIFY(scope.dialogs->abortRetryTexts.isEmpty());
}

// Bytes that nobody reads are kept up to a bound; the rest waits in the driver, and reading
// and purging work as before.
void TestPort::unreadBytesAreBounded() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(1, pty.slavePath());
    TQCCom32 com;
    QVERIFY(com.Open());
    const QByteArray flood(4096, '\n');
    qint64 sent = 0;
    for (int i = 0; i < 400 && sent < (qint64{1} << 20); ++i) {
        sent += pty.sendSome(flood);
        QTest::qWait(2);  // the event loop takes in what arrives
    }
    const int waiting = com.InCount();
    // The line took more than is kept (the driver's own buffer too), and far less than a megabyte.
    QVERIFY2(sent > 8192 && waiting > 0 && waiting <= ReceiveQueue::kCapacity,
             qPrintable(QStringLiteral("sent %1, waiting %2").arg(sent).arg(waiting)));
    // Reading goes on: what the driver still held comes, then the device's next bytes.
    com.Purge();
    pty.send("fresh");
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += com.ReadAvailable()).endsWith("fresh"), 5000);
    QVERIFY(got.size() < sent);
}

// A device that sends faster than it is read, counted and read on a timer as the receive cycle
// does: the bytes wait their turn (in the port's queue, QSerialPort's buffer and the driver) and
// come in order, none lost, none twice, whatever the queue's bound.
void TestPort::floodReadOnATimerLosesNothing() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(1, pty.slavePath());
    TQCCom32 com;
    QVERIFY(com.Open());
    QByteArray flood;
    for (int i = 0; flood.size() < 40 * ReceiveQueue::kCapacity; ++i) flood += QByteArray::number(i) + ' ';
    QByteArray got;
    int largest = 0;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        largest = qMax(largest, com.InCount());
        if (com.InCount() > 37) got += com.ReadAvailable();
    });
    reader.start(5);
    qsizetype sent = 0;
    QElapsedTimer t;
    t.start();
    while (got.size() + com.InCount() < flood.size() && t.elapsed() < 20000) {
        if (sent < flood.size()) sent += pty.sendSome(flood.mid(sent, 1024));
        QTest::qWait(1);
    }
    reader.stop();
    got += com.ReadAvailable();
    QCOMPARE(got.size(), flood.size());
    QVERIFY(got == flood);
    QVERIFY2(largest <= ReceiveQueue::kCapacity, qPrintable(QString::number(largest)));
}

// The recorder's way: everything waiting read at each readyRead, never on a timer. After a
// stretch in which nothing was read (the queue and QSerialPort's buffer full, the rest in the
// driver), one read is enough to get the reading going again: what comes in at that read is told
// as new bytes, and the device need not send anything more.
void TestPort::floodReadAtEachReadyReadLosesNothing() {
    PtyDevice pty;
    SerialLink link;
    link.setDevicePath(pty.slavePath());
    QVERIFY(link.open());
    QByteArray flood;
    for (int i = 0; flood.size() < 16 * ReceiveQueue::kCapacity; ++i) flood += QByteArray::number(i) + ' ';
    qsizetype sent = 0;
    QElapsedTimer t;
    t.start();
    for (int refused = 0; sent < flood.size() && refused < 200 && t.elapsed() < 20000;) {
        const qsizetype n = pty.sendSome(flood.mid(sent, 4096));
        sent += n;
        refused = n > 0 ? 0 : refused + 1;
        QTest::qWait(2);  // QSerialPort reads what it may meanwhile
    }
    QVERIFY2(sent > 2 * ReceiveQueue::kCapacity, qPrintable(QString::number(sent)));
    QByteArray got = link.readAll();
    QObject::connect(&link, &SerialLink::readyRead, [&] { got += link.readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent, 20000);
    QVERIFY(got == flood.left(sent));
}

// Writes go to the driver without waiting for the line: when the device takes nothing, what stays
// unwritten is bounded and the write beyond it is refused; what was accepted arrives whole and in
// order once the device reads, and the line moves again.
void TestPort::unwrittenBytesAreBounded() {
    PortsFolder ports;
    PtyDevice pty;
    ports.link(1, pty.slavePath());
    TQCCom32 com;
    QVERIFY(com.Open());
    QByteArray accepted;
    bool refused = false;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 200000 && !refused; ++i) {
        const QByteArray command = QByteArray::number(i).rightJustified(6, '0') + "\r\n";
        if (com.WriteString(command))
            accepted += command;
        else
            refused = true;
        if (i % 64 == 0) QCoreApplication::processEvents();  // the driver takes what the line takes
    }
    QVERIFY2(refused && t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(accepted.size() < (qsizetype{1} << 20), qPrintable(QString::number(accepted.size())));
    QVERIFY(com.Opened());
    QByteArray arrived;
    QTRY_VERIFY_WITH_TIMEOUT((arrived += pty.received(50)).size() >= accepted.size(), 10000);
    QVERIFY(arrived == accepted);
    QVERIFY(com.WriteString("P\r\n"));
    QCOMPARE(pty.received(), QByteArray("P\r\n"));
}

QTEST_GUILESS_MAIN(TestPort)
#include "test_port.moc"
