// The event log: what each sequence of lines and notifications writes, and the event file.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

#include "device/report_lines.h"
#include "platform/errors.h"
#include "platform/system_path.h"
#include "platform/utc_time.h"
#include "records/event_log.h"
#include "support/files.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// The wall-clock time at which each TestClock begins; the lengths test works out its expected
// event time from it, so both have to use the same value.
const QDateTime kStart = utcDateTime(QDate(2026, 12, 21), QTime(2, 0));

// A status line with the fields the event log reads: "<state><alarm> <timestamp>".
StatusLine status(const QString& description) {
    // The description needs its two letters and a blank, since the letters are taken by index and
    // the number is read from position 3 on.
    const QByteArray s = description.toLatin1();
    // The test rows give the timestamp in decimal while the line carries it as four upper-case hex
    // digits: "UU 14" ends in "000E 00", and the expected event shows 14 again. Padding doesn't
    // shorten, so values above 65535 would make the field five digits wide.
    const QByteArray timestamp =
        QByteArray::number(description.mid(3).toInt(), 16).rightJustified(4, '0').toUpper();
    // The state letter is wrapped in a QByteArray because adding two chars would sum their codes
    // instead of joining them.
    return StatusLine(QByteArray(1, s[0]) + ' ' + s[1] + "  2000 . . 6800 0001 0000 " + timestamp +
                      " 00\r\n");
}

// The arguments are the raw hex digits of the report. The fixed fields are hex too, which is why
// the 40 here is expected as F=64 and the 10 as L=16.
ParameterLine parameters(const QByteArray& s, const QByteArray& o = "02", const QByteArray& m = "02") {
    return ParameterLine("S" + s + "  40  10  20  10  02  " + o + "  01  " + m + "\r\n");
}

// The events without their times.
QStringList events(const EventLog& log) {
    QStringList texts;
    // Cuts at the first blank, which works because the ISO time in front has none:
    // "2026-12-21T02:04:05.067Z Port COM5 opened" becomes "Port COM5 opened".
    for (const QString& line : log.lines()) texts << line.section(QLatin1Char(' '), 1);
    return texts;
}

// The clocks the test moves: the time of day, and the monotonic one.
struct TestClock {
    // Public so that a test can set the time of day alone, as a user changing the system clock
    // would, while elapsedMs runs on undisturbed.
    QDateTime now = kStart;
    qint64 elapsedMs = 0;
    EventLog::Clock clock() {
        // The lambda holds a pointer to this object and reads the field at each call, so later
        // changes reach the log. The TestClock therefore has to outlive the log: declare it first.
        return [this] { return now; };
    }
    EventLog::MonotonicClock monotonic() {
        return [this] { return elapsedMs; };
    }
    // Real time passing moves both clocks by the same amount; a step of the wall clock alone is
    // made by changing now directly.
    void advanceSecs(int seconds) {
        now = now.addSecs(seconds);
        elapsedMs += seconds * 1000;
    }
};
}  // namespace

// Qt Test runs the private slots as test cases. One ending in _data fills a table first, and the
// slot of the same name then runs once for each row. Each test makes its own EventLog, so no
// events carry over from one to another.
class TestEventLog : public QObject {
    Q_OBJECT
private slots:
    void statusLines_data();
    void statusLines();
    void lengthsIgnoreTheWallClock_data();
    void lengthsIgnoreTheWallClock();
    void timesAreUtcIso8601();
    void parameterReports();
    void commands_data();
    void commands();
    void notifications();
    void fileGetsEveryLineFlushed();
    void reopeningDoesNotRepeat();
    void fileThatCannotBeOpened();
    void fileThatFailsToWrite();
    void keepsABoundedNumberOfLines();
};

void TestEventLog::statusLines_data() {
    // Lines "<state><alarm> <timestamp>", a minute apart; the events they give.
    QTest::addColumn<QStringList>("lines");
    // The order of the expected texts counts: where one line changes several things, the state
    // comes first, then the start or end of a holdover, then the alarm latch.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("first line states where things are")
        << QStringList{"UU 1"}
        << QStringList{"FLL state Unlocked at the first status line (device timestamp 1)",
                       "Alarm latch Unlocked at the first status line (device timestamp 1)"};
    QTest::newRow("the same again gives nothing")
        << QStringList{"L. 1", "L. 2", "L. 3"}
        << QStringList{"FLL state Locked at the first status line (device timestamp 1)",
                       "Alarm latch None at the first status line (device timestamp 1)"};
    // Holdover begins with the third line, at minute 2, and ends with the fifth, at minute 4,
    // hence 0:02:00; the windows are the difference of the timestamps, 25 - 15 = 10. The latch
    // stays at H in the last two lines, so they give no alarm event.
    QTest::newRow("unlock, holdover, holdover end, lock")
        << QStringList{"L. 10", "UU 14", "HU 15", "HH 20", "UH 25", "LH 30"}
        << QStringList{"FLL state Locked at the first status line (device timestamp 10)",
                       "Alarm latch None at the first status line (device timestamp 10)",
                       "FLL state Locked -> Unlocked (device timestamp 14)",
                       "Alarm latch None -> Unlocked (device timestamp 14)",
                       "FLL state Unlocked -> Holdover (device timestamp 15)",
                       "Holdover started (device timestamp 15)",
                       "Alarm latch Unlocked -> Holdover expired (device timestamp 20)",
                       "FLL state Holdover -> Unlocked (device timestamp 25)",
                       "Holdover ended after 0:02:00, 10 windows (device timestamp 25)",
                       "FLL state Unlocked -> Locked (device timestamp 30)"};
    // The start of this holdover was not seen, so its length is only a lower bound, counted from
    // the first line: two minutes and 9 - 7 = 2 windows.
    QTest::newRow("holdover under way at start")
        << QStringList{"HH 7", "HH 8", "L. 9"}
        << QStringList{"FLL state Holdover at the first status line (device timestamp 7)",
                       "Alarm latch Holdover expired at the first status line (device timestamp 7)",
                       "Holdover under way at the first status line (device timestamp 7)",
                       "FLL state Holdover -> Locked (device timestamp 9)",
                       "Holdover ended after at least 0:02:00, 2 windows (device timestamp 9)",
                       "Alarm latch Holdover expired -> None (device timestamp 9)"};
    // State and alarm are compared separately: going from LB to DB reports only the state, from DB
    // to DT only the latch.
    QTest::newRow("disabled and rails")
        << QStringList{"LB 1", "DB 2", "DT 3", "D. 4", "U. 5"}
        << QStringList{"FLL state Locked at the first status line (device timestamp 1)",
                       "Alarm latch Bottom rail at the first status line (device timestamp 1)",
                       "FLL state Locked -> Disabled (device timestamp 2)",
                       "Alarm latch Bottom rail -> Top rail (device timestamp 3)",
                       "Alarm latch Top rail -> None (device timestamp 4)",
                       "FLL state Disabled -> Unlocked (device timestamp 5)"};
    QTest::newRow("letters the device does not document")
        << QStringList{"L. 1", "Q? 2"}
        << QStringList{"FLL state Locked at the first status line (device timestamp 1)",
                       "Alarm latch None at the first status line (device timestamp 1)",
                       "FLL state Locked -> unknown 'Q' (device timestamp 2)",
                       "Alarm latch None -> unknown '?' (device timestamp 2)"};
    // The timestamp falls from 101 to 3, so a difference would mean nothing and the window count
    // is left out. The length in time remains, as it comes from the clock.
    QTest::newRow("holdover across a cleared timestamp")
        << QStringList{"L. 100", "H. 101", "L. 3"}
        << QStringList{"FLL state Locked at the first status line (device timestamp 100)",
                       "Alarm latch None at the first status line (device timestamp 100)",
                       "FLL state Locked -> Holdover (device timestamp 101)",
                       "Holdover started (device timestamp 101)",
                       "FLL state Holdover -> Locked (device timestamp 3)",
                       "Holdover ended after 0:01:00 (device timestamp 3)"};
}

void TestEventLog::statusLines() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    TestClock clock;
    EventLog log(clock.clock(), clock.monotonic());
    for (const QString& line : lines) {
        log.statusLine(status(line));
        // Advancing after the line puts the first one at kStart and the nth n - 1 minutes later;
        // the lengths in the table rest on this spacing.
        clock.advanceSecs(60);
    }
    QCOMPARE(events(log), expected);
}

void TestEventLog::lengthsIgnoreTheWallClock_data() {
    QTest::addColumn<int>("stepSecs");
    // A length taken from the time of day would come out negative here (180 - 7200 seconds) and a
    // day too long in the next row, so each row would show the mistake.
    QTest::newRow("set back two hours") << -7200;
    QTest::newRow("set forward a day") << 86400;
}

void TestEventLog::lengthsIgnoreTheWallClock() {
    // The clock is set during a holdover of three minutes: its events show the new time of day,
    // its length stays what it was.
    QFETCH(int, stepSecs);
    TestClock clock;
    EventLog log(clock.clock(), clock.monotonic());
    log.statusLine(status(QStringLiteral("L. 1")));
    clock.advanceSecs(60);
    log.statusLine(status(QStringLiteral("H. 2")));
    clock.advanceSecs(60);
    // Only the time of day jumps; the monotonic clock still counts 60 + 120 seconds from the H
    // line to the last one, which gives 0:03:00.
    clock.now = clock.now.addSecs(stepSecs);
    clock.advanceSecs(120);
    log.statusLine(status(QStringLiteral("L. 9")));
    QCOMPARE(log.lines().back().section(QLatin1Char(' '), 1),
             QStringLiteral("Holdover ended after 0:03:00, 7 windows (device timestamp 9)"));
    // The event itself has to carry the changed time: 240 seconds of passing time plus the step,
    // so 02:04 becomes 00:04 when the clock is set back two hours.
    QCOMPARE(QDateTime::fromString(log.lines().back().section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs),
             kStart.addSecs(240 + stepSecs));
}

void TestEventLog::timesAreUtcIso8601() {
    TestClock clock;
    // An input with an offset of one hour shows that the log converts to UTC rather than just
    // adding a Z: 03:04 has to come out as 02:04, with the milliseconds kept.
    clock.now = QDateTime::fromString(QStringLiteral("2026-12-21T03:04:05.067+01:00"), Qt::ISODateWithMs);
    EventLog log(clock.clock());
    log.portOpened(QStringLiteral("COM5"));
    QCOMPARE(log.lines().back(), QStringLiteral("2026-12-21T02:04:05.067Z Port COM5 opened"));
}

void TestEventLog::parameterReports() {
    EventLog log;
    log.parameterLine(parameters("0004"));
    log.parameterLine(parameters("0004"));
    log.parameterLine(parameters("0009", "01", "01"));
    // The first report states all values, a repeated one says so, and a later one names only what
    // differs from the report before it. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    QCOMPARE(events(log),
             (QStringList{
                 "Parameter report: S=4 F=64 L=16 H=32 W=16 N=2 O=If Locked X=Positive M=Summing",
                 "Parameter report: no change",
                 "Parameter report: S (averaging sample size) 4 -> 9, O (10 MHz output) If Locked -> Always, "
                 "M (sampling mode) Summing -> Voting"}));
}

void TestEventLog::commands_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("enable") << QByteArray("E\r\n") << "E (enable the FLL)";
    QTest::newRow("disable") << QByteArray("D\r\n") << "D (disable the FLL)";
    QTest::newRow("voting") << QByteArray("M01\r\n") << "M01 (sampling mode Voting)";
    QTest::newRow("slope negative") << QByteArray("X02\r\n") << "X02 (tuning slope Negative)";
    QTest::newRow("output if locked") << QByteArray("O02\r\n") << "O02 (10 MHz output If Locked)";
    QTest::newRow("clear alarms") << QByteArray("A\r\n") << "A (clear the alarm latch)";
    QTest::newRow("clear timestamp") << QByteArray("C\r\n") << "C (clear the timestamp counter)";
    QTest::newRow("read back") << QByteArray("P\r\n") << "P (read back the parameters)";
    QTest::newRow("short read back") << QByteArray("P\n") << "P (read back the parameters)";
    QTest::newRow("sample size") << QByteArray("S0009\n") << "S0009 (averaging sample size 9)";
    QTest::newRow("threshold") << QByteArray("F40\n") << "F40 (coarse/fine threshold 64)";
    QTest::newRow("negate") << QByteArray("N02\n") << "N02 (negate threshold 2)";
    // The digits are hex: 012C is 300, and the DAC value shown is 16 times that, 4800.
    QTest::newRow("dac tune") << QByteArray("T012C\n") << "T012C (DAC tune 300, DAC 4800)";
    QTest::newRow("anything else shows its bytes") << QByteArray("Z\x01\r\n") << "Z\\x01\\x0d\\x0a";
    // A known letter is not enough: without valid digits the command is shown byte by byte, its
    // line end included.
    QTest::newRow("letter with bad digits") << QByteArray("SXYZ\n") << "SXYZ\\x0a";
}

void TestEventLog::commands() {
    QFETCH(QByteArray, command);
    QFETCH(QString, text);
    QCOMPARE(EventLog::describeCommand(command), text);
    EventLog log;
    log.commandSent(command, true);
    log.commandSent(command, false);
    QCOMPARE(events(log),
             (QStringList{"Command sent: " + text, "Command not sent, the port is not open: " + text}));
}

void TestEventLog::notifications() {
    EventLog log;
    log.programStarted(QStringLiteral("1.0.0"));
    log.portOpened(QStringLiteral("COM5 (/dev/pts/3)"));
    log.portLost(QStringLiteral("COM5 (/dev/pts/3)"));
    log.portBack(QStringLiteral("COM5 (/dev/pts/4)"));
    log.currentStatisticsCleared();
    log.accumulatedStatisticsCleared();
    log.loggingStarted(QStringLiteral("/data/run 1.txt"));
    log.loggingStopped(QStringLiteral("/data/run 1.txt"));
    log.programEnded();
    QCOMPARE(events(log), (QStringList{"Orvanel Tavelin 1.0.0 started", "Port COM5 (/dev/pts/3) opened",
                                       "Port COM5 (/dev/pts/3) lost", "Port COM5 (/dev/pts/4) back",
                                       "Current statistics cleared", "Accumulated statistics cleared",
                                       "Logging started: /data/run 1.txt", "Logging stopped: /data/run 1.txt",
                                       "Orvanel Tavelin ended"}));
}

void TestEventLog::fileGetsEveryLineFlushed() {
    QTemporaryDir dir;
    const QString path = dir.filePath(EventLog::defaultFileName());
    // Text from an earlier run has to survive, so opening the file must append to it and not
    // truncate it.
    QVERIFY(writeFile(path, "earlier run\r\n"));
    EventLog log;
    log.portOpened(QStringLiteral("COM1"));  // before the file: written when it opens
    log.openFile(path);
    QVERIFY(log.fileOpen());
    QCOMPARE(readFile(path), "earlier run\r\n" + log.lines()[0].toUtf8() + "\r\n");
    log.statusLine(status(QStringLiteral("L. 1")));
    // On disk at once, while the file is still open.
    QByteArray expected = "earlier run\r\n";
    for (const QString& line : log.lines()) expected += line.toUtf8() + "\r\n";
    QCOMPARE(readFile(path), expected);
    log.closeFile();
    log.portLost(QStringLiteral("COM1"));
    // The line logged after closing stays in memory only; the file must still be what it was.
    QCOMPARE(readFile(path), expected);
}

void TestEventLog::reopeningDoesNotRepeat() {
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("a.txt"));
    const QString second = dir.filePath(QStringLiteral("b.txt"));
    EventLog log;
    log.portOpened(QStringLiteral("COM1"));
    log.openFile(first);
    log.closeFile();
    log.portLost(QStringLiteral("COM1"));
    log.openFile(first);  // only what it missed
    log.portBack(QStringLiteral("COM1"));
    // Opened without closing the first file, so this also covers switching. The first file must
    // hold the three lines once each, though it was opened twice.
    log.openFile(second);  // another file gets the whole run
    const QByteArray all =
        (log.lines()[0] + "\r\n" + log.lines()[1] + "\r\n" + log.lines()[2] + "\r\n").toUtf8();
    QCOMPARE(readFile(first), all);
    QCOMPARE(readFile(second), all);
}

void TestEventLog::fileThatCannotBeOpened() {
    QTemporaryDir dir;
    EventLog log;
    log.portOpened(QStringLiteral("COM1"));
    // The failed opening must leave the log usable: the line count at the end includes an event
    // logged after both failures.
    QVERIFY_THROWS_EXCEPTION(InOutError, log.openFile(dir.path()));  // a folder
    QVERIFY(!log.fileOpen());
#ifdef Q_OS_WIN
    const QString device = QStringLiteral("NUL");
#else
    const QString device = QStringLiteral("/dev/null");
#endif
    QVERIFY_THROWS_EXCEPTION(Error, log.openFile(device));  // no regular file
    QVERIFY(!log.fileOpen());
    log.portLost(QStringLiteral("COM1"));
    QCOMPARE(log.lines().size(), std::size_t(2));
}

void TestEventLog::fileThatFailsToWrite() {
#ifdef Q_OS_WIN
    QSKIP("needs a file size limit (setrlimit) to fill the disk; Windows has none");
#else
    // A disk that fills up: files may grow no further than the first line.
    QTemporaryDir dir;
    const QString path = dir.filePath(EventLog::defaultFileName());
    EventLog log;
    QSignalSpy failed(&log, &EventLog::fileFailed);
    log.openFile(path);
    log.portOpened(QStringLiteral("COM1"));
    // Read while the file is open, this is the exact content the file must be back to after the
    // failed write.
    const QByteArray first = readFile(path);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    // Ten more bytes are fewer than the next line needs, so the write can begin but not finish,
    // the case that could leave half a line. Only the soft limit is lowered, which lets the
    // process raise it again afterwards.
    limit.rlim_cur = static_cast<rlim_t>(first.size() + 10);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG. Limit and
    // handler hold for the whole process and are put back before the first QCOMPARE, which returns
    // from the function when it fails.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    log.portLost(QStringLiteral("COM1"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed.at(0).at(0).toString(),
        QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), systemErrorText(EFBIG)));
    QVERIFY(!log.fileOpen());
    QCOMPARE(readFile(path), first);       // no torn line
    log.portBack(QStringLiteral("COM1"));  // the log goes on without the file
    QCOMPARE(log.lines().size(), std::size_t(3));
    QCOMPARE(readFile(path), first);
    // Opened again, the file gets what it missed.
    log.openFile(path);
    // Neither the line whose write failed nor the one logged without a file is lost: both follow
    // the first line, once each.
    QCOMPARE(readFile(path), first + (log.lines()[1] + "\r\n" + log.lines()[2] + "\r\n").toUtf8());
#endif
}

void TestEventLog::keepsABoundedNumberOfLines() {
    EventLog log;
    // Five lines more than are kept: COM0 to COM4 have to drop out, oldest first, leaving COM5 at
    // the front.
    for (int i = 0; i < EventLog::kKeptLines + 5; ++i) log.portOpened(QStringLiteral("COM%1").arg(i));
    QCOMPARE(log.lines().size(), std::size_t(EventLog::kKeptLines));
    QCOMPARE(log.lines().front().section(QLatin1Char(' '), 1), QStringLiteral("Port COM5 opened"));
}

// Makes a main with a QCoreApplication, so the test needs no display. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEventLog)
#include "test_event_log.moc"
