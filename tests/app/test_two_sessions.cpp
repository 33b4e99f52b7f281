// Two device sessions in one process, each on an emulated device of its own (two orvanel-sim on two
// pseudo-terminals), each running its own receive cycle as a monitor window's timer would: what
// each takes in is its own device's lines, and its statistics, trends, events and log follow those
// lines alone.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/device_session.h"
#include "device/commands.h"
#include "device/report_lines.h"
#include "support/emulator.h"
#include "support/pty_device.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 60;  // real milliseconds per 16-second window
constexpr int kTickMs = 15;    // each cycle keeps pace with its device's lines
constexpr int kLines = 40;     // status lines each session takes in
constexpr int kLong = 60000;   // bound for what the emulators play, on two loaded cores

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One emulated device and the session that reads it, ticked by a timer of its own.
struct Device {
    int port = 0;
    QString sent, received;  // what the emulator sent, and what it got
    Emulator sim;
    std::unique_ptr<DeviceSession> session;
    QTimer timer;
    QStringList texts;     // the status lines' 36 characters, as the session took them in
    QStringList failures;  // what a cycle threw
    int parameterLines = 0;
};
}  // namespace

class TestTwoSessions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void twoDevicesApart();

private:
    // Starts the emulator as COM<port> with args and a session on it, its link open; the test
    // starts the timer.
    void start(Device& d, int port, const QStringList& args);

    PortsFolder m_ports;
};

void TestTwoSessions::initTestCase() {
    if (qEnvironmentVariable("ORVANEL_SIM").isEmpty()) QSKIP("the emulator is not built");
}

void TestTwoSessions::start(Device& d, int port, const QStringList& args) {
    d.port = port;
    d.sent = m_ports.path() + QStringLiteral("/../sent%1.bin").arg(port);
    d.received = m_ports.path() + QStringLiteral("/../received%1.bin").arg(port);
    QVERIFY(d.sim.start(
        QStringList{QStringLiteral("--link"), m_ports.path() + QStringLiteral("/COM%1").arg(port),
                    QStringLiteral("--window-ms"), QString::number(kWindowMs),
                    QStringLiteral("--record-sent"), d.sent, QStringLiteral("--record"), d.received} +
        args));
    // The emulator prints its device once the link is in place.
    QVERIFY2(d.sim.nextLine().startsWith(QStringLiteral("/dev/")), d.sim.err().constData());

    d.session = std::make_unique<DeviceSession>(DeviceSession::Clocks{}, testSerialBackend());
    DeviceSession& session = *d.session;
    session.link().setPort(port);
    session.link().setBaud(4800);
    connect(&session, &DeviceSession::statusTextArrived, this,
            [&d](const QByteArray& text36) { d.texts << QString::fromLatin1(text36); });
    connect(&session, &DeviceSession::parameterLineReceived, this, [&d] { ++d.parameterLines; });
    connect(&d.timer, &QTimer::timeout, this, [&d] {
        try {
            d.session->runCycle();
        } catch (const std::exception& e) {
            d.failures << QString::fromUtf8(e.what());
        }
    });
    QVERIFY(session.link().open());
    session.startReceiving();
}

void TestTwoSessions::twoDevicesApart() {
    QTemporaryDir dir;
    Device a, b;
    // A keeps its reference and locks; B loses it from the start and runs in holdover, where no
    // line counts a sample.
    start(a, 3, {QStringLiteral("--seed"), QStringLiteral("1")});
    start(b, 4,
          {QStringLiteral("--seed"), QStringLiteral("2"), QStringLiteral("--offset"), QStringLiteral("-900"),
           QStringLiteral("--lose-reference-at"), QStringLiteral("0")});
    // A alone logs.
    const QString logPath = dir.filePath(QStringLiteral("a.txt"));
    a.session->log().file().assign(logPath);
    a.session->log().open(SessionLog::OpenMode::Create);
    a.timer.start(kTickMs);
    b.timer.start(kTickMs);

    // A command sent through A's session reaches A's device alone, and its report A's session.
    QVERIFY(a.session->send(commands::kReadBack));
    QVERIFY2(QTest::qWaitFor([&] { return a.texts.size() >= kLines && b.texts.size() >= kLines; }, kLong),
             qPrintable(QStringLiteral("%1 and %2 lines").arg(a.texts.size()).arg(b.texts.size())));
    QVERIFY(QTest::qWaitFor([&] { return a.parameterLines >= 1; }, kLong));
    a.timer.stop();
    b.timer.stop();
    a.session->log().stop();
    QVERIFY2(a.failures.isEmpty() && b.failures.isEmpty(), qPrintable((a.failures + b.failures).join('\n')));

    // Each session's lines are its own device's, in the order it sent them (a line may be lost to
    // a read that held garbage, none may come from the other device).
    for (Device* d : {&a, &b}) {
        const QByteArray sent = readAll(d->sent);
        qsizetype at = 0;
        for (const QString& text : std::as_const(d->texts)) {
            const qsizetype found = sent.indexOf(text.toLatin1() + "\r\n", at);
            QVERIFY2(found >= 0,
                     qPrintable(QStringLiteral("COM%1 took in \"%2\", which its device did not send")
                                    .arg(d->port)
                                    .arg(text)));
            at = found + text.size();
        }
    }
    QVERIFY(a.texts.filter(QRegularExpression(QStringLiteral("^H "))).isEmpty());
    QCOMPARE(b.texts.filter(QRegularExpression(QStringLiteral("^H "))).size(), b.texts.size());
    QCOMPARE(a.parameterLines, 1);
    QCOMPARE(b.parameterLines, 0);
    QVERIFY(readAll(a.received).contains(commands::kReadBack));
    QVERIFY(readAll(b.received).isEmpty());

    // Statistics: every line of A's takes a sample (it was never in holdover), none of B's.
    QVERIFY(a.session->statistics().accumulated().count > 0);
    QCOMPARE(b.session->statistics().accumulated().count, std::int64_t(0));
    QCOMPARE(b.session->statistics().texts().NumAccumSamples, QStringLiteral("---"));

    // Trends: one line per status line taken in, each with its own device's timestamp and DAC.
    for (Device* d : {&a, &b}) {
        const TrendStore& trends = d->session->trends();
        QCOMPARE(trends.size(), int(d->texts.size()));
        for (int i = 0; i < trends.size(); ++i) {
            const StatusLine line(d->texts[i].toLatin1() + "\r\n");
            QCOMPARE(int(trends.at(i).timestamp), line.timestamp());
            QCOMPARE(int(trends.at(i).dac), line.dacValue());
        }
    }

    // Events: each names its own port; B's holdover is B's alone; A's log is A's.
    const QStringList eventsA(a.session->events().lines().begin(), a.session->events().lines().end());
    const QStringList eventsB(b.session->events().lines().begin(), b.session->events().lines().end());
    const auto opened = [](const QStringList& events, int port) {
        return events.filter(QRegularExpression(QStringLiteral("Port COM%1\\b.* opened$").arg(port))).size();
    };
    QCOMPARE(opened(eventsA, 3), 1);
    QCOMPARE(opened(eventsA, 4), 0);
    QCOMPARE(opened(eventsB, 4), 1);
    QCOMPARE(opened(eventsB, 3), 0);
    QVERIFY2(eventsA.filter(QStringLiteral("Holdover")).isEmpty(), qPrintable(eventsA.join('\n')));
    QVERIFY2(!eventsB.filter(QStringLiteral("Holdover")).isEmpty(), qPrintable(eventsB.join('\n')));
    QVERIFY(!eventsA.filter(QStringLiteral("Logging started")).isEmpty());
    QVERIFY(eventsB.filter(QStringLiteral("Logging")).isEmpty());
    QByteArray logged;
    for (const QString& text : std::as_const(a.texts)) logged += text.toLatin1() + "\r\n";
    QCOMPARE(readAll(logPath), logged);
}

QTEST_GUILESS_MAIN(TestTwoSessions)
#include "test_two_sessions.moc"
