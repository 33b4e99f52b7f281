// The receive cycle's countdown and last line, ticked by hand on emulated clocks: no window, no
// timer, no waiting.
#include <QtTest>

#include "readings/receive_cycle.h"

using namespace orvanel;

class TestReceiveCycle : public QObject {
    Q_OBJECT
private slots:
    void countdownToTheNextLine_data();
    void countdownToTheNextLine();
    void aLineCutShortKeepsTheFullCycle();
    void lastLineOnTheClocks();
};

void TestReceiveCycle::countdownToTheNextLine_data() {
    QTest::addColumn<char>("change");
    QTest::addColumn<int>("seconds");
    QTest::newRow("no adjustment: the next window") << '.' << 16;
    QTest::newRow("increased: the settling window skipped") << '+' << 32;
    QTest::newRow("decreased") << '-' << 32;
    QTest::newRow("same") << '=' << 32;
    QTest::newRow("a letter without meaning") << '?' << 32;
}

void TestReceiveCycle::countdownToTheNextLine() {
    QFETCH(char, change);
    QFETCH(int, seconds);
    ReceiveCycle cycle([] { return QDateTime(); }, [] { return qint64(0); });
    // Before the first line the line is due.
    QCOMPARE(cycle.tick().text(), QStringLiteral("Wait"));
    QCOMPARE(cycle.countdown(), 0);

    cycle.lineArrived();
    cycle.frequencyChangeRead(change);
    QCOMPARE(cycle.countdown(), seconds);
    QCOMPARE(cycle.cycleSeconds(), seconds);
    QStringList texts;
    for (int i = 0; i < seconds + 2; ++i) {
        const ReceiveCycle::Tick tick = cycle.tick();
        QCOMPARE(tick.due, i >= seconds);
        texts << tick.text();
    }
    // Down to 0 shown for a second, then "Wait" until the next line; the pie stays full length.
    QCOMPARE(texts.first(), QString::number(seconds - 1));
    QCOMPARE(texts.mid(seconds - 2), (QStringList{QStringLiteral("1"), QStringLiteral("0"),
                                                  QStringLiteral("Wait"), QStringLiteral("Wait")}));
    QCOMPARE(cycle.countdown(), 0);
    QCOMPARE(cycle.cycleSeconds(), seconds);

    // The next line starts the count afresh, whatever was left of it.
    cycle.lineArrived();
    cycle.frequencyChangeRead('.');
    for (int i = 0; i < 5; ++i) cycle.tick();
    cycle.lineArrived();
    cycle.frequencyChangeRead(change);
    QCOMPARE(cycle.tick().secondsLeft, seconds - 1);
}

void TestReceiveCycle::aLineCutShortKeepsTheFullCycle() {
    // A line whose handling fails before its frequency change is read: the full cycle counts.
    ReceiveCycle cycle([] { return QDateTime(); }, [] { return qint64(0); });
    cycle.lineArrived();
    cycle.frequencyChangeRead('.');
    cycle.tick();
    cycle.lineArrived();
    QCOMPARE(cycle.countdown(), 32);
    QCOMPARE(cycle.cycleSeconds(), 32);
}

void TestReceiveCycle::lastLineOnTheClocks() {
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    qint64 elapsed = 0;
    ReceiveCycle cycle([&] { return start.addMSecs(elapsed); }, [&] { return elapsed; });
    QVERIFY(!cycle.lastLineAt());
    QVERIFY(!cycle.sinceLastLineMs());

    elapsed = 5000;
    cycle.lineArrived();
    elapsed = 21000;
    QCOMPARE(*cycle.lastLineAt(), start.addSecs(5));
    QCOMPARE(*cycle.sinceLastLineMs(), 16000);
    // Ticks are no lines.
    cycle.tick();
    QCOMPARE(*cycle.lastLineAt(), start.addSecs(5));
}

QTEST_GUILESS_MAIN(TestReceiveCycle)
#include "test_receive_cycle.moc"
