// Events on the trends: the event log's holdovers, commands, the port and the program's start and
// end as marks on the time axis, and a click on an event in the events window moves the trends to
// its time.
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>
#include <algorithm>

#include "app/desktop_alerts.h"
#include "app/event_marks.h"
#include "app/live_views.h"
#include "logging/events_window.h"
#include "monitor/program_fixture.h"
#include "monitor/trends_window.h"
#include "platform/utc_time.h"
#include "records/event_lines.h"

using namespace orvanel;
using namespace orvanel::test;

class TestEventMarks : public QObject {
    Q_OBJECT
private slots:
    void markOfALine_data();
    void markOfALine();
    void clickOnAnEventMovesTheTrends();
    void silencesAreLogged();
};

void TestEventMarks::markOfALine_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("kind");  // -1: no mark
    QTest::newRow("holdover started") << "Holdover started" << int(TrendMarkKind::HoldoverStarted);
    QTest::newRow("holdover ended") << "Holdover ended after 0:01:04" << int(TrendMarkKind::HoldoverEnded);
    QTest::newRow("command") << "Command sent: Set DAC to 8000 (D1F40)" << int(TrendMarkKind::Command);
    QTest::newRow("port lost") << "Port COM5 (/dev/pts/3) lost" << int(TrendMarkKind::PortLost);
    QTest::newRow("port back") << "Port COM5 (/dev/pts/3) back" << int(TrendMarkKind::PortBack);
    QTest::newRow("program started") << "Orvanel Tavelin 1.0 started" << int(TrendMarkKind::ProgramStarted);
    QTest::newRow("program ended") << "Orvanel Tavelin ended" << int(TrendMarkKind::ProgramEnded);
    // A kill is no clean end: a mark of its own.
    QTest::newRow("program stopped without ending")
        << "Orvanel Tavelin stopped without ending (killed, crashed or powered off): last seen"
        << int(TrendMarkKind::ProgramStopped);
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
    QTest::qWait(50);
    QVERIFY(f.take(locked.bytes()));
    LiveViews& views = f.program->liveViews();
    const auto& marks = views.marks().marks();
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
    const QPoint at = events.EventsView->cursorRect(cursor).center() + QPoint(20, 0);
    QTest::mouseClick(events.EventsView->viewport(), Qt::LeftButton, {}, at);
    TrendsWindow& trends = views.trendsWindow();
    QTRY_VERIFY(trends.isVisible());
    const qint64 eventMs = *parseUtcMs(block.text().left(kUtcTextLength).toLatin1());
    QCOMPARE(eventMs, started->timeMs);
    QCOMPARE(trends.Chart->chosenTime(), std::optional<qint64>(eventMs));
    QVERIFY(trends.Chart->viewFrom() <= eventMs && eventMs < trends.Chart->viewTo());
    // The view reaches little further than the newest line: no time to come without data.
    const qint64 width = trends.Chart->viewTo() - trends.Chart->viewFrom();
    QVERIFY(trends.Chart->viewTo() <= std::max(views.trends().lastTimeMs() + 1, eventMs + width / 20));
    // The line clicked is marked as the one chosen.
    QCOMPARE(events.EventsView->chosenLine(), std::optional<int>(block.position()));
    QCOMPARE(events.EventsView->extraSelections().size(), 1);
    QCOMPARE(events.EventsView->extraSelections().first().cursor.block().position(), block.position());

    // A click on the empty space below the last line chooses nothing: the trends stay.
    trends.Chart->reset();
    QSignalSpy chosen(events.EventsView, &TimedLinesView::timeChosen);
    const QRect viewport = events.EventsView->viewport()->rect();
    QTest::mouseClick(events.EventsView->viewport(), Qt::LeftButton, {}, QPoint(40, viewport.bottom() - 4));
    QCOMPARE(chosen.count(), 0);
    QVERIFY(trends.Chart->following());
    QCOMPARE(events.EventsView->chosenLine(), std::optional<int>(block.position()));
}

void TestEventMarks::silencesAreLogged() {
    // No status line for two windows and the lines again: in the event log, notified or not.
    ProgramFixture f;
    EventLog& log = f.program->liveViews().events();
    emit f.program->desktopAlerts().silenceChanged(
        true, QStringLiteral("The last one came at 2026-12-21 02:00:00 UTC."));
    emit f.program->desktopAlerts().silenceChanged(false, QStringLiteral("after 57 s without one"));
    const QString begun = log.lines()[log.lines().size() - 2], ended = log.lines().back();
    QVERIFY2(begun.endsWith(QLatin1String(
                 " No status line for two windows: the last one came at 2026-12-21 02:00:00 UTC")),
             qPrintable(begun));
    QVERIFY2(ended.endsWith(QLatin1String(" Status lines again, after 57 s without one")), qPrintable(ended));
    QCOMPARE(eventKind(begun), EventKind::Silence);
    QCOMPARE(eventKind(ended), EventKind::SilenceEnded);
}

QTEST_MAIN(TestEventMarks)
#include "test_event_marks.moc"
