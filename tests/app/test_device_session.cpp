// A device session alone, on its own clocks, without the program's windows: what the receive
// cycle and the port tell it reaches its trend store and event log, and the averaging cycle ends
// where the device ends it.
#include <QSignalSpy>
#include <QtTest>

#include "app/device_session.h"
#include "device/report_lines.h"
#include "platform/utc_time.h"

using namespace orvanel;

namespace {
StatusLine status(char state, char change, int stamp) {
    return StatusLine(QByteArray(state + QByteArray(" .  1F40 ") + change + " C 6801 0003 7FFF " +
                                 QByteArray::number(stamp, 16).toUpper().rightJustified(4, '0') + " 05\r\n"));
}
}  // namespace

class TestDeviceSession : public QObject {
    Q_OBJECT
private slots:
    void linesReachTrendsAndEvents();
    void portAndLoggingWithoutWindows();
    void receiveCycleOnTheSessionsClocks();
    void clockTheTrendsCannotHold();
};

void TestDeviceSession::linesReachTrendsAndEvents() {
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    qint64 elapsed = 0, wallSetBack = 0;
    DeviceSession session({[&] { return start.addMSecs(elapsed - wallSetBack); }, [&] { return elapsed; }});
    QSignalSpy changed(&session, &DeviceSession::trendsChanged);
    QSignalSpy cycles(&session, &DeviceSession::averagingCycleEnded);

    // Locked without a change, an adjustment (ends the cycle), holdover with a change (does not).
    const StatusLine lines[] = {status('L', '.', 1), status('L', '+', 2), status('H', '+', 4),
                                status('L', '.', 5)};
    for (const StatusLine& line : lines) {
        session.statusLine(line);
        elapsed += 16000;
        if (line.fllState() == 'H') wallSetBack = 3600000;  // the system clock set back an hour
    }
    QCOMPARE(changed.count(), 4);
    QCOMPARE(cycles.count(), 1);
    QCOMPARE(int(session.trends().at(0).dac), 0x1F40);

    const QStringList events(session.events().lines().begin(), session.events().lines().end());
    QVERIFY(events.filter(QStringLiteral("FLL state Locked at the first status line")).size() == 1);
    QVERIFY(events.filter(QStringLiteral("Holdover started")).size() == 1);
    // The holdover's length from the session's monotonic clock, not the wall's.
    QVERIFY2(events.filter(QStringLiteral("Holdover ended after 0:00:16, 1 windows")).size() == 1,
             qPrintable(events.join('\n')));
    // A clock set back dates the line as it says, as it dates the events: the lines the earlier
    // clock dated after it are taken out, and that is said.
    QCOMPARE(session.trends().size(), 1);
    const qint64 setBack = start.toMSecsSinceEpoch() + 48000 - 3600000;
    QCOMPARE(session.trends().at(0).timeMs, setBack);
    QVERIFY2(events.filter(QStringLiteral(
                               "Clock at %1, before the last trend line at %2 (set back): the trends "
                               "start a new run, and the 3 trend lines dated after it are taken out of them")
                               .arg(QString::fromLatin1(formatUtcMs(setBack)),
                                    QString::fromLatin1(formatUtcMs(start.toMSecsSinceEpoch() + 32000))))
                     .size() == 1,
             qPrintable(events.join('\n')));
    QVERIFY(events.last().startsWith(QString::fromLatin1(formatUtcMs(setBack))));
    QVERIFY(events.first().startsWith(QStringLiteral("2026-03-01T12:00:00")));
}

// A clock beyond what the trend file can hold (past the year 9999) keeps no line in the trends,
// and says so once; the lines come again once it is right.
void TestDeviceSession::clockTheTrendsCannotHold() {
    QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    DeviceSession session({[&] { return now; }, [] { return qint64(0); }});
    QSignalSpy changed(&session, &DeviceSession::trendsChanged);
    session.statusLine(status('L', '.', 1));
    now = QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc());
    session.statusLine(status('L', '.', 2));
    session.statusLine(status('L', '.', 3));
    now = QDateTime(QDate(2026, 3, 1), QTime(12, 1), QTimeZone::utc());
    session.statusLine(status('L', '.', 4));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(session.trends().size(), 2);
    QCOMPARE(int(session.trends().at(1).timestamp), 4);
    const QStringList events(session.events().lines().begin(), session.events().lines().end());
    QCOMPARE(events.filter(QStringLiteral("a time the trends cannot hold")).size(), 1);
}

void TestDeviceSession::portAndLoggingWithoutWindows() {
    DeviceSession session;
    session.portOpened(QStringLiteral("/dev/ttyUSB0"));
    session.portLost(QStringLiteral("/dev/ttyUSB0"));
    session.portBack(QStringLiteral("/dev/ttyUSB0"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    session.log().file().assign(path);
    session.log().open(SessionLog::OpenMode::Create);
    QVERIFY(session.log().on());
    session.log().append("L .  1F40 . . 6801 0003 7FFF 0001 05");
    session.log().stop();
    QVERIFY(!session.log().on());
    session.log().append("not logged");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("L .  1F40 . . 6801 0003 7FFF 0001 05\r\n"));
    const QStringList events(session.events().lines().begin(), session.events().lines().end());
    QCOMPARE(events.size(), 5);
    QCOMPARE(events.filter(QStringLiteral("/dev/ttyUSB0")).size(), 3);
    QVERIFY(events[3].endsWith(QStringLiteral("Logging started: ") + path));
    QVERIFY(events[4].endsWith(QStringLiteral("Logging stopped: ") + path));
}

// The receive cycle's countdown run a second per tick in emulated time, as the monitor's timer
// would run it: the next line is due a window after a line without adjustment.
void TestDeviceSession::receiveCycleOnTheSessionsClocks() {
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    qint64 elapsed = 0;
    DeviceSession session({[&] { return start.addMSecs(elapsed); }, [&] { return elapsed; }});
    ReceiveCycle& cycle = session.receiveCycle();
    const StatusLine line = status('L', '.', 1);
    cycle.lineArrived();
    cycle.frequencyChangeRead(line.frequencyChange());
    session.statusLine(line);
    while (!cycle.tick().due) elapsed += 1000;
    QCOMPARE(elapsed, 16000);
    QCOMPARE(*cycle.lastLineAt(), start);
    QCOMPARE(*cycle.sinceLastLineMs(), 16000);
    QCOMPARE(session.trends().at(0).timeMs, cycle.lastLineAt()->toMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestDeviceSession)
#include "test_device_session.moc"
