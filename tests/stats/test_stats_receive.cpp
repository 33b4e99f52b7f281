// Status lines from a device on a pseudo-terminal, through the monitor window's receive cycle,
// into the statistics window's labels.
#include <QtTest>

#include "monitor/Stats.h"
#include "monitor/program_fixture.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {

constexpr int kLineWaitMs = 5000;  // a line is taken on the receive cycle's next tick

QString caption(const char* name) {
    return Stats_Form->findChild<TLabel*>(QString::fromLatin1(name))->text();
}

QByteArray statusLine(char state, int sampledFrequency, char change) {
    return QStringLiteral("%1 .  2000 %2 F %3 0001 0000 0001 00\r\n")
        .arg(QLatin1Char(state))
        .arg(QLatin1Char(change))
        .arg(sampledFrequency, 4, 16, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

// The line shows as the newest in the monitor's text view once the receive cycle has taken it.
bool taken(const QByteArray& line) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kLineWaitMs) {
        if (Form_Terminal->Memo1->lines().value(99) == QString::fromLatin1(line.left(36))) return true;
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

class TestStatsReceive : public QObject {
    Q_OBJECT
private slots:
    void statusLinesReachTheStatisticsWindow();
};

void TestStatsReceive::statusLinesReachTheStatisticsWindow() {
    ProgramFixture fixture;  // the monitor's own timer ticks the receive cycle here
    PtyDevice& device = fixture.device;
    Form1_Toolbar->Button2_Monitor->click();
    Form_Terminal->Timer1->setInterval(50);  // faster than once a second, so that no line waits long
    Form1_Toolbar->Button_Stats->click();
    QVERIFY(Form_Terminal->isVisible() && Stats_Form->isVisible());

    // Offsets 16, 32, 48 and 64 counts; the "-" of the fourth ends the cycle, which keeps it.
    for (const int frequency : {26640, 26656, 26672}) {
        const QByteArray line = statusLine('L', frequency, '.');
        device.send(line);
        QVERIFY(taken(line));
    }
    QCOMPARE(caption("NumCurrSamples"), QStringLiteral("3"));
    QCOMPARE(caption("Curr_Offset"), QStringLiteral("2.00e-07"));
    const QByteArray adjusted = statusLine('U', 26688, '-');
    device.send(adjusted);
    QVERIFY(taken(adjusted));
    QCOMPARE(caption("NumPrevSamples"), QStringLiteral("4"));
    QCOMPARE(caption("Prev_Offset"), QStringLiteral("2.50e-07"));
    QCOMPARE(caption("Prev_SD"), QStringLiteral("9.35e-08"));
    QCOMPARE(caption("Prev_Min"), QStringLiteral("1.00e-07"));
    QCOMPARE(caption("Prev_Max"), QStringLiteral("4.00e-07"));
    QCOMPARE(caption("NumCurrSamples"), QStringLiteral("---"));
    QCOMPARE(caption("Curr_Offset"), QStringLiteral("---"));

    // In holdover nothing is counted and no cycle ends, though the line asks for a change.
    const QByteArray holdover = statusLine('H', 30000, '+');
    device.send(holdover);
    QVERIFY(taken(holdover));
    QCOMPARE(caption("NumAccumSamples"), QStringLiteral("4"));
    QCOMPARE(caption("Accumul_Max"), QStringLiteral("4.00e-07"));
    QCOMPARE(caption("NumPrevSamples"), QStringLiteral("4"));
    QCOMPARE(caption("NumCurrSamples"), QStringLiteral("---"));

    // Shown again, the monitor starts the extremes afresh: a sample of 40 counts, inside the
    // earlier range, becomes all four extremes while counts and means go on.
    Form_Terminal->close();
    QVERIFY(!Form_Terminal->isVisible());
    Form1_Toolbar->Button2_Monitor->click();
    const QByteArray after = statusLine('L', 26664, '.');
    device.send(after);
    QVERIFY(taken(after));
    QCOMPARE(caption("NumAccumSamples"), QStringLiteral("5"));
    QCOMPARE(caption("Accumul_Offset"), QStringLiteral("2.50e-07"));
    QCOMPARE(caption("Accumul_SD"), QStringLiteral("8.37e-08"));
    QCOMPARE(caption("Accumul_Min"), QStringLiteral("2.50e-07"));
    QCOMPARE(caption("Accumul_Max"), QStringLiteral("2.50e-07"));
    QCOMPARE(caption("Curr_Min"), QStringLiteral("2.50e-07"));
    QCOMPARE(caption("NumCurrSamples"), QStringLiteral("1"));
    QCOMPARE(caption("Prev_Max"), QStringLiteral("4.00e-07"));

    QCOMPARE(fixture.errors.messages, QStringList());
}

QTEST_MAIN(TestStatsReceive)
#include "test_stats_receive.moc"
