// Which moments become desktop notifications, once each, with the switches and the two-window
// silence on a clock of the test's own; what the tray shows; the switch file.
#include <QtGlobal>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/notification_rules.h"
#include "app/notification_switches.h"
#include "device/report_lines.h"
#include "platform/errors.h"
#include "platform/utc_time.h"
#include "support/small_disk.h"

using namespace orvanel;

namespace {

// Zero point of the test clock, in UTC. Run adds its milliseconds to this, so something that
// happens at ms = 5000 must appear as 02:00:05 in the texts checked below.
const QDateTime kStart = utcDateTime(QDate(2026, 12, 21), QTime(2, 0));

// A status line of the given FLL state and alarm latch; adjusted: the DAC was changed.
StatusLine line(char state, char latch, bool adjusted = false) {
    // The columns are fixed: state at index 0, latch at 2, the DAC in hex at 5 to 8, and the two
    // marks of a changed DAC at 10 and 12. The indexes below hold only while the blanks stay as
    // they are. The DAC of 2000 hex is the 8192 that the text and tray checks expect.
    QByteArray text = "L .  2000 . . 6800 0001 0000 0001 00\r\n";
    text[0] = state;
    text[2] = latch;
    if (adjusted) {
        text[10] = '+';
        text[12] = 'F';
    }
    return StatusLine(text);
}

// Turns a key from a test's step into its kind by searching the table. An unknown key ends the
// whole program through qFatal, so a misspelt step cannot pass as a switch that had no effect.
NotificationKind kindNamed(const QString& key) {
    for (const NotificationKindInfo& info : kNotificationKindInfo)
        if (key == QLatin1String(info.key)) return info.kind;
    qFatal("no kind %s", qPrintable(key));
}

// The opposite way to kindNamed, but without a search: the kind's number is the index into the
// table, so the table's entries must stand in the order of the enumerators.
QString keyOf(NotificationKind kind) {
    return QString::fromLatin1(kNotificationKindInfo[static_cast<std::size_t>(kind)].key);
}

// The program around the rules: a clock, the once-a-second tick, the monitor and the port.
struct Run {
    // Milliseconds since kStart. Only the steps move it, so a run takes no real waiting and gives
    // the same times whenever it is started.
    qint64 ms = 0;
    bool receiving = false;
    bool portLost = false;
    // Both clocks, the one for durations and the one for UTC times, read the same ms and so cannot
    // drift apart. They capture this: a Run must stay where it was made, since a copy's rules
    // would go on reading the first object's ms.
    NotificationRules rules{[this] { return ms; }, [this] { return kStart.addMSecs(ms); }};
    // All notifications so far, oldest first. Later calls of play add to them, so a test can play
    // some steps, check, and play on.
    std::vector<Notification> out;

    void take(std::vector<Notification> notifications) {
        for (Notification& n : notifications) out.push_back(std::move(n));
    }
    void tick() { take(rules.tick(receiving, portLost)); }
    // Lets time pass in ticks of one second, with a shorter last one if needed: advance(2500) from
    // 0 ticks at 1000, 2000 and 2500. A single jump would give the rules just one look at the
    // clock, and what falls due on the way would be told at the wrong time. With 0 there is no
    // tick.
    void advance(qint64 by) {
        for (const qint64 end = ms + by; ms < end;) {
            ms = std::min(end, ms + 1000);
            tick();
        }
    }

    // Space-separated steps: "L." a status line of state L and latch "." ("L.+" adjusted),
    // "+N" N ms pass, "open"/"close" the monitor, "lost"/"back" the port, "gone" the lost port
    // closed, "off:KIND"/"on:KIND" a switch.
    void play(const QString& steps) {
        for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step.startsWith(QLatin1Char('+'))) {
                // A number that cannot be read becomes 0 here, and then no time passes and no tick
                // is made.
                advance(step.mid(1).toLongLong());
            } else if (step == QLatin1String("open") || step == QLatin1String("close")) {
                // The tick follows at once, at the same ms, because the rules learn of the monitor
                // only through tick's arguments.
                receiving = step == QLatin1String("open");
                tick();
            } else if (step == QLatin1String("lost")) {
                // The flag stays set for the ticks that follow, while the call tells the rules of
                // the moment itself. A second "lost" calls portLost again, which is how the rows
                // check that a repeated call is told once.
                portLost = true;
                take(rules.portLost(QStringLiteral("COM1")));
            } else if (step == QLatin1String("back")) {
                portLost = false;
                take(rules.portBack(QStringLiteral("COM1")));
            } else if (step == QLatin1String("gone")) {
                // Unlike "back", this never calls portBack: the rules see only a tick with the
                // flag cleared, so no return of the port may be told.
                portLost = false;
                tick();
            } else if (step.startsWith(QLatin1String("off:")) || step.startsWith(QLatin1String("on:"))) {
                // The present switches are taken, one is changed and the whole set is handed back,
                // so that several "off:" steps in one run add up.
                NotificationSwitches switches = rules.switches();
                switches.set(kindNamed(step.section(QLatin1Char(':'), 1)),
                             step.startsWith(QLatin1String("on:")));
                rules.setSwitches(switches);
            } else {
                const QByteArray letters = step.toLatin1();
                // The check must come before letters[0] and letters[1] are read. On failure it
                // leaves play, not the test function, so the test is marked as failed but its
                // later checks still run.
                QVERIFY2(letters.size() >= 2, qPrintable(step));
                // Each status line costs 100 ms, which gives neighbouring lines different times:
                // after "open L. H." the first line came at 100 ms and the second at 200 ms. There
                // is no tick here, so whatever comes out was caused by the line itself.
                ms += 100;
                take(rules.statusLine(line(letters[0], letters[1], letters.size() > 2)));
            }
        }
    }

    // The kinds in the order they came, as one string, so that a failed comparison shows the whole
    // sequence. A run without notifications gives an empty string.
    QString kinds() const {
        QStringList keys;
        for (const Notification& n : out) keys << keyOf(n.kind);
        return keys.join(QLatin1Char(' '));
    }
};

}  // namespace

// Qt Test calls the private slots in the order they are declared, and runs a slot that has a
// partner ending in _data once for each of its rows. The class has no fields: each test makes its
// own Run or its own temporary folder, so none depends on what another left behind.
class TestNotifications : public QObject {
    Q_OBJECT
private slots:
    void whichMomentsNotify_data();
    void whichMomentsNotify();
    void textsTopicsAndUrgency();
    void trayLook();
    void flappingIsCoalesced();
    void silencesReachTheObserver();

    void switchFileRead_data();
    void switchFileRead();
    void switchFileWrittenAndReadBack();
    void switchFileThatIsNoFileIsNotWaitedFor();
    void switchFileKeptWhenTheDiskIsFull();
};

// Each row holds the steps for Run::play and the keys expected from Run::kinds, in order. An empty
// second column means that nothing may be told.
void TestNotifications::whichMomentsNotify_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("kinds");
    // FLL state and alarm latch.
    QTest::newRow("lock held") << "open U. L. L. L."
                               << "";
    QTest::newRow("holdover start and end") << "open L. H. H. H. L."
                                            << "holdover-started holdover-ended";
    // There was no lock before this holdover, yet it is told: a start needs no earlier line.
    QTest::newRow("holdover at the first line") << "open H. H. L."
                                                << "holdover-started holdover-ended";
    // U follows H here, not L, so only the end of the holdover is told.
    QTest::newRow("holdover ending unlocked is no unlock") << "open L. H. U."
                                                           << "holdover-started holdover-ended";
    QTest::newRow("unlock after lock, once") << "open L. U. U. U."
                                             << "unlocked-after-lock";
    QTest::newRow("unlocked from the start") << "open U. U. U."
                                             << "";
    // The D between them breaks the pair: U counts as an unlock only if the last known state was
    // L.
    QTest::newRow("disabled and resumed unlocked") << "open L. D. U."
                                                   << "";
    QTest::newRow("lock, unlock, lock, unlock") << "open L. U. L. U."
                                                << "unlocked-after-lock unlocked-after-lock";
    // X is passed over and L stays the last known state, so the U after it still counts as an
    // unlock.
    QTest::newRow("unknown state letter changes nothing") << "open L. X. U."
                                                          << "unlocked-after-lock";
    QTest::newRow("alarm latched once while it stays") << "open L. LB LB LB"
                                                       << "alarm-latched";
    // A U latch that is already there on the first line is not told, nor is it later while it
    // stays, even when the state changes to L.
    QTest::newRow("power-up U latch is no news") << "open UU UU LU"
                                                 << "";
    // In contrast to U, an H latch is told even on the first line.
    QTest::newRow("holdover latch at the first line") << "open LH"
                                                      << "alarm-latched";
    // One line may bring two notifications. The unlock comes before the latch, and the row fixes
    // that order.
    QTest::newRow("unlock latches U") << "open L. UU"
                                      << "unlocked-after-lock alarm-latched";
    QTest::newRow("a worse alarm latched over U") << "open UU LU LH"
                                                  << "alarm-latched";
    // The U on the first line is no news; each of the two that follow a cleared latch is, which
    // makes two notifications out of three latches.
    QTest::newRow("cleared and latched again") << "open LU L. LU L. LU"
                                               << "alarm-latched alarm-latched";
    // The unknown letter is not taken as a cleared latch; otherwise the second LB would be told as
    // a new alarm.
    QTest::newRow("unknown latch letter changes nothing") << "open LB L? LB"
                                                          << "alarm-latched";
    // The port.
    QTest::newRow("port lost and back, once each") << "open L. lost lost back back"
                                                   << "port-lost port-back";
    // "gone" ends the loss without a return, so the second loss counts as new.
    QTest::newRow("a lost port closed, then lost again") << "open L. lost gone lost"
                                                         << "port-lost port-lost";
    // Two windows without a line.
    QTest::newRow("a line at every window") << "open L. +15000 L. +15000 L. +15000 L."
                                            << "";
    QTest::newRow("a line a window late") << "open L. +31000 L."
                                          << "";
    // The line comes at 100 ms and the last tick at 32100 ms, exactly 32 s later, so the limit
    // itself already counts as a silence.
    QTest::newRow("two windows without a line, at 32 s") << "open L. +32000"
                                                         << "no-status-line";
    // The silence is told once however long it goes on. The first line after it brings a second
    // notification of the same kind, which tells its end, and the second line brings none.
    QTest::newRow("two windows missed, once, then lines again") << "open L. +35000 +60000 L. L."
                                                                << "no-status-line no-status-line";
    // After an adjustment the line due after the settling window is awaited, a little late too.
    QTest::newRow("the settling window is no missing line") << "open L.+ +33000 L."
                                                            << "";
    // A changed DAC moves the limit: the row before stays quiet at 33 s, and here the silence is
    // told by 35 s.
    QTest::newRow("the line after the settling window late") << "open L.+ +35000"
                                                             << "no-status-line";
    // Without any line, the silence is counted from the opening of the monitor.
    QTest::newRow("no line since the monitor opened") << "open +35000"
                                                      << "no-status-line";
    QTest::newRow("the monitor closed is no silence") << "open L. close +100000"
                                                      << "";
    // Some 40 s lie between the line and the end, but only 20 s since the monitor was opened
    // again, and it is the latter that counts.
    QTest::newRow("the monitor opened again counts anew") << "open L. +20000 close open +20000"
                                                          << "";
    QTest::newRow("a lost port is no silence too") << "open L. lost +100000"
                                                   << "port-lost";
    // Neither the 100 s of the loss nor the time of the old line counts: the 30 s since the return
    // are under the limit. The next row goes on to 35 s and passes it.
    QTest::newRow("after the port's return, counted anew") << "open L. lost +100000 back +30000"
                                                           << "port-lost port-back";
    QTest::newRow("silent after the port's return") << "open L. lost +100000 back +35000"
                                                    << "port-lost port-back no-status-line";
    // The switches.
    QTest::newRow("holdover start switched off") << "off:holdover-started open L. H. L."
                                                 << "holdover-ended";
    QTest::newRow("every port kind off") << "off:port-lost off:port-back open L. lost back"
                                         << "";
    QTest::newRow("silence off: no return either") << "off:no-status-line open L. +35000 L."
                                                   << "";
    // The first silence begins while its switch is off, so its end is not told although the switch
    // is on by then. The single notification expected is the start of the second silence, after
    // the last L.
    QTest::newRow("silence on during a silence: no return without its start")
        << "off:no-status-line open L. +35000 on:no-status-line L. +35000"
        << "no-status-line";
    QTest::newRow("switched on again") << "off:unlocked-after-lock open L. U. on:unlocked-after-lock L. U."
                                       << "unlocked-after-lock";
}

void TestNotifications::whichMomentsNotify() {
    QFETCH(QString, steps);
    QFETCH(QString, kinds);
    Run run;
    run.play(steps);
    QCOMPARE(run.kinds(), kinds);
}

// Checks the wording, with times that follow from the steps: 100 ms for each line plus the waits
// between them.
void TestNotifications::textsTopicsAndUrgency() {
    Run run;
    run.play(
        QStringLiteral("open L. H. +15000 H. +15000 H. +15000 H. +15000 H. +4000 L. U. +35000 +60000 L."));
    QCOMPARE(
        run.kinds(),
        QStringLiteral("holdover-started holdover-ended unlocked-after-lock no-status-line no-status-line"));
    // Only a reference into run.out, so nothing may be played on run while it is in use. The
    // comparison of the kinds above has made sure that n[0] to n[4] exist.
    const std::vector<Notification>& n = run.out;
    QCOMPARE(n[0].summary, QStringLiteral("Holdover started"));
    QVERIFY2(
        n[0].body.contains(QLatin1String("DAC at 8192")) && n[0].body.contains(QLatin1String("02:00:00 UTC")),
        qPrintable(n[0].body));
    // The holdover runs from the H line at 200 ms to the L line at 64700 ms. That is 64.5 s, which
    // is rounded to 1 min 05 s.
    QVERIFY2(n[1].body.startsWith(QLatin1String("After 1 min 05 s the FLL is Locked")),
             qPrintable(n[1].body));
    QCOMPARE(n[2].summary, QStringLiteral("FLL unlocked"));
    QCOMPARE(n[3].summary, QStringLiteral("No status line for two windows"));
    // The U line came at 64800 ms. A time of day is cut to the second, not rounded, hence
    // 02:01:04.
    QCOMPARE(n[3].body, QStringLiteral("The last one came at 2026-12-21 02:01:04 UTC."));
    // From the U line at 64800 ms to the L line at 159900 ms it is 95.1 s, so 1 min 35 s.
    QVERIFY2(n[4].body.contains(QLatin1String("after 1 min 35 s without one")), qPrintable(n[4].body));
    // The end of a matter replaces its start on screen, and is no alarm itself.
    QCOMPARE(n[0].topic, n[1].topic);
    QCOMPARE(n[3].topic, n[4].topic);
    QVERIFY(n[0].urgent && !n[1].urgent && n[2].urgent && n[3].urgent && !n[4].urgent);

    // The silence counted from the monitor's start and from the port's return says so.
    Run start;
    // The monitor opens at 5000 ms and the port returns at 40000 ms, which gives the 02:00:05 and
    // 02:00:40 expected below. No line ever comes, so the text has to name another starting point.
    start.play(QStringLiteral("+5000 open +35000 lost back +35000"));
    QCOMPARE(start.kinds(), QStringLiteral("no-status-line port-lost port-back no-status-line"));
    QVERIFY2(start.out[0].body.startsWith(
                 QLatin1String("None since the monitor started at 2026-12-21 02:00:05 UTC")),
             qPrintable(start.out[0].body));
    QCOMPARE(start.out[3].body, QStringLiteral("None since the port was back at 2026-12-21 02:00:40 UTC."));

    Run first;
    // The first line is already in holdover, so its true start is unknown: the summary says "under
    // way" and the length, 600.1 s since that line, is given as "at least". With the silence
    // switched off, the long wait adds no notification of its own.
    first.play(QStringLiteral("off:no-status-line open H. +600000 L."));
    QCOMPARE(first.out.front().summary, QStringLiteral("Holdover under way"));
    QVERIFY2(first.out.back().body.startsWith(QLatin1String("After at least 10 min 00 s")),
             qPrintable(first.out.back().body));
}

// A state that flaps every 3 s: the first two changes at once, then one notification at the end
// of the coalescing time that says how often it came; a matter of its own is not held back by it.
void TestNotifications::flappingIsCoalesced() {
    Run run;
    QString steps = QStringLiteral("open L.");
    // One round takes 6200 ms, two waits of 3 s and two lines. The ten unlocks therefore fall
    // between 3200 ms and 59000 ms, and eight of them are still held back when the loop's steps
    // end.
    for (int i = 0; i < 10; ++i) steps += QStringLiteral(" +3000 U. +3000 L.");
    run.play(steps);
    QCOMPARE(run.kinds(), QStringLiteral("unlocked-after-lock unlocked-after-lock"));
    // The lost port also keeps the long wait that follows from being told as a silence, which
    // would upset the list of kinds compared after it.
    run.play(QStringLiteral("lost"));  // another matter
    QCOMPARE(run.kinds(), QStringLiteral("unlocked-after-lock unlocked-after-lock port-lost"));
    run.play(QStringLiteral("+%1").arg(NotificationRules::kCoalesceMs));
    QCOMPARE(run.kinds(),
             QStringLiteral("unlocked-after-lock unlocked-after-lock port-lost unlocked-after-lock"));
    const Notification& told = run.out.back();
    QCOMPARE(told.summary, QStringLiteral("FLL unlocked"));
    QVERIFY(told.urgent);
    // The count covers all ten unlocks, including the two that were told at once.
    QVERIFY2(told.body.endsWith(QLatin1String("\nIn the last 2 min: Unlocked after lock 10 times.")),
             qPrintable(told.body));
    // Quiet for the coalescing time: the next comes at once again.
    run.play(QStringLiteral("back +%1 L.").arg(NotificationRules::kCoalesceMs));
    // The wait after the port's return can bring a silence and its end, which are notifications
    // too. The L line closes that, and the size is taken only afterwards, so the U line must add
    // exactly one.
    const std::size_t before = run.out.size();
    run.play(QStringLiteral("U."));
    QCOMPARE(run.out.size(), before + 1);
    QCOMPARE(run.out.back().kind, NotificationKind::UnlockedAfterLock);
}

// The event log hears of every silence, its notification switched on or off.
void TestNotifications::silencesReachTheObserver() {
    Run run;
    QStringList heard;
    // heard is captured by reference, so it has to live as long as steps are played on this run.
    run.rules.setSilenceObserver([&](bool begun, const QString& text) {
        heard << (begun ? QStringLiteral("begun: ") : QStringLiteral("ended: ")) + text;
    });
    run.play(QStringLiteral("off:no-status-line open L. +40000 L."));
    QCOMPARE(run.kinds(), QString());
    // The line came at 100 ms and the next one at 40200 ms, so the silence lasted 40.1 s and is
    // given as 40 s.
    QCOMPARE(heard, (QStringList{QStringLiteral("begun: The last one came at 2026-12-21 02:00:00 UTC."),
                                 QStringLiteral("ended: after 40 s without one")}));
}

void TestNotifications::trayLook() {
    Run run;
    TrayLook look = run.rules.trayLook();
    QCOMPARE(look.band, FllBand::Other);
    QVERIFY(!look.current);
    QCOMPARE(look.toolTip, QStringLiteral("Orvanel Tavelin\nMonitor window closed"));

    run.play(QStringLiteral("open"));
    QCOMPARE(run.rules.trayLook().toolTip, QStringLiteral("Orvanel Tavelin\nNo status line yet"));
    // 2000 ms of waiting and 100 ms for the line put it at 2100 ms, hence 02:00:02 in the tool
    // tip.
    run.play(QStringLiteral("+2000 HB"));
    look = run.rules.trayLook();
    QCOMPARE(look.band, FllBand::Holdover);
    QVERIFY(look.current);
    QCOMPARE(look.toolTip,
             QStringLiteral("Orvanel Tavelin\nFLL state: Holdover\nAlarm latch: Bottom rail\nDAC: 8192\n"
                            "Last status line: 2026-12-21 02:00:02 UTC"));
    // Not current: grey, with what is wrong first and the last line's state after it.
    const struct {
        const char* steps;
        const char* firstLines;
    } stale[] = {
        {"lost", "Orvanel Tavelin\nPort COM1 lost\nFLL state: Holdover"},
        {"back +35000", "Orvanel Tavelin\nNo status line for two windows\nFLL state: Holdover"},
        {"close", "Orvanel Tavelin\nMonitor window closed\nFLL state: Holdover"},
    };
    // The steps are played one after another on the same run, so the order of the entries matters:
    // "back" needs the "lost" before it, and the holdover line played above is still the last line
    // in all three.
    for (const auto& s : stale) {
        run.play(QString::fromLatin1(s.steps));
        look = run.rules.trayLook();
        QVERIFY2(!look.current, s.steps);
        QVERIFY2(look.toolTip.startsWith(QLatin1String(s.firstLines)), qPrintable(look.toolTip));
    }
    // A new line after reopening makes the look current again, whatever was wrong before.
    run.play(QStringLiteral("open L."));
    look = run.rules.trayLook();
    QVERIFY(look.current);
    QCOMPARE(look.band, FllBand::Locked);
}

void TestNotifications::switchFileRead_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("off");
    QTest::addColumn<int>("problems");
    // An empty file leaves all kinds on and is no problem to report.
    QTest::newRow("empty") << QByteArray() << "" << 0;
    QTest::newRow("as written") << QByteArray(
                                       "# comment\nholdover-started=on\nport-back=off\nno-status-line=off\n")
                                << "port-back no-status-line" << 0;
    QTest::newRow("CR LF, blanks around, blank lines")
        << QByteArray("\r\n  port-lost = off \r\n\r\n") << "port-lost" << 0;
    QTest::newRow("the last line wins") << QByteArray("alarm-latched=off\nalarm-latched=on\n") << "" << 0;
    QTest::newRow("no final line end") << QByteArray("holdover-ended=off") << "holdover-ended" << 0;
    // Four lines are refused: an unknown key, a value other than on or off, a line without "=",
    // and one without a key. The fifth is still read, so a bad line costs only itself.
    QTest::newRow("bad lines skipped, good ones read")
        << QByteArray("port-lots=off\nport-lost=no\nport-lost\n=off\nunlocked-after-lock=off\n")
        << "unlocked-after-lock" << 4;
    // The length is given because the first byte is zero: without it, QByteArray would stop there
    // and be empty, the same as the first row.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x01=\x02\n", 6) << "" << 1;
}

void TestNotifications::switchFileRead() {
    QFETCH(QByteArray, text);
    QFETCH(QString, off);
    QFETCH(int, problems);
    QTemporaryDir dir;
    NotificationSwitchFile file(dir.path());
    QFile f(file.path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    // Closing writes out what QFile still holds in its buffer; load opens the file by itself and
    // could otherwise find it empty.
    f.close();
    QStringList said;
    const NotificationSwitches switches = file.load(said);
    QStringList offKinds;
    // The keys are collected in the table's order, so a row has to name its kinds in that order
    // too, not in the order of its lines.
    for (const NotificationKindInfo& info : kNotificationKindInfo)
        if (!switches.on(info.kind)) offKinds << QString::fromLatin1(info.key);
    QCOMPARE(offKinds.join(QLatin1Char(' ')), off);
    QCOMPARE(said.size(), problems);
    for (const QString& problem : said)
        QVERIFY2(problem.contains(QLatin1String("line ")), qPrintable(problem));
}

void TestNotifications::switchFileWrittenAndReadBack() {
    QTemporaryDir dir;
    NotificationSwitchFile file(dir.path());
    QStringList said;
    QVERIFY(file.load(said) == NotificationSwitches());  // no file: every kind on
    QVERIFY(said.isEmpty());
    QVERIFY(!QFile::exists(file.path()));

    NotificationSwitches switches;
    switches.set(NotificationKind::HoldoverEnded, false);
    switches.set(NotificationKind::NoStatusLine, false);
    // All kinds are written, also those that are on, in the table's order and below a comment line
    // that load passes over.
    file.save(switches);
    QFile f(file.path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("# Desktop notifications of Orvanel Tavelin: on or off\n"
                                     "holdover-started=on\nholdover-ended=off\nunlocked-after-lock=on\n"
                                     "alarm-latched=on\nport-lost=on\nport-back=on\nno-status-line=off\n"));
    QVERIFY(file.load(said) == switches);
    QVERIFY(said.isEmpty());
    // Also checks that the save leaves no second file, such as a temporary one, next to the switch
    // file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{NotificationSwitchFile::kFileName});
}

void TestNotifications::switchFileThatIsNoFileIsNotWaitedFor() {
    QStringList said;
    QTemporaryDir big;
    NotificationSwitchFile large(big.path());
    QFile f(large.path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // One byte over the limit, and all of it one comment line that would be harmless if read: only
    // the size can be the reason for the problem reported.
    f.write(QByteArray(NotificationSwitchFile::kLargestFile + 1, '#'));
    f.close();
    QVERIFY(large.load(said) == NotificationSwitches());
    QCOMPARE(said.size(), 1);

#ifndef Q_OS_WIN  // no named pipes in the file system there
    QTemporaryDir dir;
    NotificationSwitchFile file(dir.path());
    // Opening a named pipe for reading normally blocks until somebody opens it for writing, and
    // nobody does here. A load that simply opened the path would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(file.path()).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    // Drops the problem of the large file, so that the one counted below belongs to the pipe.
    said.clear();
    QVERIFY(file.load(said) == NotificationSwitches());
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(QLatin1String("no regular file")), qPrintable(said[0]));
#endif
}

void TestNotifications::switchFileKeptWhenTheDiskIsFull() {
    QTemporaryDir dir;
    test::SmallDisk disk(dir.filePath(QStringLiteral("disk")));
    // Mounting a file system needs rights that many machines do not give a test, so it is skipped
    // there instead of failing.
    if (!disk.mounted()) QSKIP("no tmpfs can be mounted here");
    NotificationSwitchFile file(dir.filePath(QStringLiteral("disk")));
    NotificationSwitches before;
    before.set(NotificationKind::PortBack, false);
    file.save(before);
    QFile filler(dir.filePath(QStringLiteral("disk/filler")));
    // Unbuffered, so that each write reaches the disk and its result is the disk's own answer.
    // With a buffer, QFile would accept bytes that no longer fit.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // One byte at a time, to use up the last free one; larger pieces could fail while a little
    // room was left, enough for the small switch file.
    while (filler.write("x", 1) == 1) {
    }
    filler.close();

    NotificationSwitches after;
    after.set(NotificationKind::AlarmLatched, false);
    try {
        file.save(after);
        QFAIL("a save on a full disk reported success");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(file.path()) &&
                     e.message().endsWith(QLatin1String("No space left on device")),
                 qPrintable(e.message()));
    }
    QStringList said;
    // The two sets differ in two kinds, so the comparison would notice both the new switches and a
    // damaged file that falls back to all on.
    QVERIFY(file.load(said) == before);
}

// Runs with a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
