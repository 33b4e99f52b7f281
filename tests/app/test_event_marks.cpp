// Events on the trends: the event log's holdovers, commands, the port and the program's start and
// end as marks on the time axis, and a click on an event in the events window moves the trends to
// its time.
#include <QTextBlock>
#include <QtTest>
#include <algorithm>

#include "app/event_marks.h"
#include "app/live_views.h"
#include "logging/events_window.h"
#include "monitor/program_fixture.h"
#include "monitor/trends_window.h"
#include "platform/utc_time.h"

using namespace orvanel;
using namespace orvanel::test;

class TestEventMarks : public QObject {
    Q_OBJECT
private slots:
    void markOfALine_data();
    void markOfALine();
    void clickOnAnEventMovesTheTrends();
};

void TestEventMarks::markOfALine_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("kind");  // -1: no mark
    // The kinds travel as int so that -1 can stand beside the enum's values in one column.
    QTest::newRow("holdover started") << "Holdover started" << int(TrendMarkKind::HoldoverStarted);
    QTest::newRow("holdover ended") << "Holdover ended after 0:01:04" << int(TrendMarkKind::HoldoverEnded);
    QTest::newRow("command") << "Command sent: Set DAC to 8000 (D1F40)" << int(TrendMarkKind::Command);
    QTest::newRow("port lost") << "Port COM5 (/dev/pts/3) lost" << int(TrendMarkKind::PortLost);
    QTest::newRow("port back") << "Port COM5 (/dev/pts/3) back" << int(TrendMarkKind::PortBack);
    QTest::newRow("program started") << "Orvanel Tavelin 1.0 started" << int(TrendMarkKind::ProgramStarted);
    QTest::newRow("program ended") << "Orvanel Tavelin ended" << int(TrendMarkKind::ProgramEnded);
    QTest::newRow("logging, no mark") << "Logging started: /tmp/log.txt" << -1;
}

void TestEventMarks::markOfALine() {
    QFETCH(QString, event);
    QFETCH(int, kind);
    // A log line is its UTC time, a blank and the event's text. The time used here is exactly
    // 1,800,000,000 s after the epoch, which gives the round number of milliseconds compared
    // below.
    const auto mark = markOf(QStringLiteral("2027-01-15T08:00:00.000Z ") + event);
    QCOMPARE(mark.has_value(), kind >= 0);
    // The row without a mark ends here, as reading through an empty optional is undefined.
    if (!mark) return;
    QCOMPARE(int(mark->kind), kind);
    QCOMPARE(mark->timeMs, qint64(1'800'000'000'000));
    QVERIFY(!markOf(event));  // a line without its time marks nothing
}

void TestEventMarks::clickOnAnEventMovesTheTrends() {
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    Status locked, holdover;
    holdover.fll = 'H';
    holdover.holdover = "01";
    QVERIFY(f.take(locked.bytes()));
    QVERIFY(f.take(holdover.bytes()));
    // Real time passes between the holdover line and the locked line, so that the start and the
    // end of the holdover can carry different milliseconds.
    QTest::qWait(50);
    QVERIFY(f.take(locked.bytes()));
    LiveViews& views = f.program->liveViews();
    const auto& marks = views.marks().marks();
    // The iterator points into the program's own list of marks and is used again after the click,
    // so take no further status line in between: a new mark could invalidate it.
    const auto started = std::find_if(marks.begin(), marks.end(),
                                      [](const TrendMark& m) { return m.kind == TrendMarkKind::HoldoverStarted; });
    QVERIFY(started != marks.end());
    QVERIFY(std::any_of(marks.begin(), marks.end(),
                        [](const TrendMark& m) { return m.kind == TrendMarkKind::HoldoverEnded; }));

    EventsWindow& events = views.eventsWindow();
    events.show();
    QVERIFY(QTest::qWaitForWindowExposed(&events));
    const QTextBlock block = events.EventsView->document()->find(QStringLiteral("Holdover started")).block();
    QVERIFY(block.isValid());
    QTextCursor cursor(block);
    // cursorRect() answers in the viewport's coordinates, which is why the click goes to the
    // viewport and not to the view. The cursor stands at the start of the line, and 20 pixels to
    // the right puts the click inside its text.
    const QPoint at = events.EventsView->cursorRect(cursor).center() + QPoint(20, 0);
    QTest::mouseClick(events.EventsView->viewport(), Qt::LeftButton, {}, at);
    TrendsWindow& trends = views.trendsWindow();
    QTRY_VERIFY(trends.isVisible());
    // The time is cut from the front of the clicked line itself, so log line, mark and chart are
    // all compared by one value.
    const qint64 eventMs = *parseUtcMs(block.text().left(kUtcTextLength).toLatin1());
    QCOMPARE(eventMs, started->timeMs);
    QCOMPARE(trends.Chart->chosenTime(), std::optional<qint64>(eventMs));
    // The view is taken as half open: its first millisecond belongs to it, its end does not.
    QVERIFY(trends.Chart->viewFrom() <= eventMs && eventMs < trends.Chart->viewTo());
}

QTEST_MAIN(TestEventMarks)
#include "test_event_marks.moc"
