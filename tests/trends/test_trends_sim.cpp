// The trends and the event log over a run of the device emulator that loses its reference and
// gets it back: the event file tells the story in order, at the emulator's times.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "app/live_views.h"
#include "logging/events_window.h"
#include "monitor/program_fixture.h"
#include "monitor/trends_window.h"
#include "platform/colors.h"
#include "support/emulator.h"
#include "support/files.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 100;  // real milliseconds per 16-second window
constexpr int kTickMs = 20;
constexpr int kLong = 60000;
constexpr double kLoseAt = 700, kRestoreAt = 1300;  // emulated seconds

struct Event {
    QDateTime time;
    QString text;
    int deviceTimestamp = -1;
};

QList<Event> parse(const QByteArray& file) {
    QList<Event> events;
    static const QRegularExpression stamp(QStringLiteral(R"(\(device timestamp (\d+)\)$)"));
    for (const QByteArray& raw : file.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        Event e;
        e.time = QDateTime::fromString(line.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        e.text = line.section(QLatin1Char(' '), 1);
        if (const auto m = stamp.match(e.text); m.hasMatch()) e.deviceTimestamp = m.captured(1).toInt();
        events << e;
    }
    return events;
}

// The first event at or after `from` whose text matches.
int find(const QList<Event>& events, const QString& pattern, int from = 0) {
    const QRegularExpression re(pattern);
    for (int i = from; i < events.size(); ++i)
        if (re.match(events[i].text).hasMatch()) return i;
    return -1;
}
}  // namespace

class TestTrendsSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lossAndReturnOfTheReference();
};

void TestTrendsSim::initTestCase() {
    if (qEnvironmentVariable("ORVANEL_SIM").isEmpty()) QSKIP("the emulator is not built");
}

void TestTrendsSim::lossAndReturnOfTheReference() {
    ProgramFixture f;
    ErrorRecorder errors;
    EventsWindow& eventsWindow = f.program->liveViews().eventsWindow();
    const QString eventFile = eventsWindow.defaultFilePath();
    eventsWindow.WriteToFile->click();
    QVERIFY(f.program->liveViews().events().fileOpen());

    const QDateTime started = QDateTime::currentDateTimeUtc();
    Emulator sim;
    QVERIFY(sim.start({QStringLiteral("--link"),
                       f.ports.path() + QStringLiteral("/COM%1").arg(ProgramFixture::kPort),
                       QStringLiteral("--window-ms"), QString::number(kWindowMs), QStringLiteral("--seed"),
                       QStringLiteral("1"), QStringLiteral("--lose-reference-at"), QString::number(kLoseAt),
                       QStringLiteral("--restore-reference-at"), QString::number(kRestoreAt)}));
    QVERIFY2(!sim.nextLine().isEmpty(), sim.err().constData());  // printed once the link is in place

    f.monitor().Timer1->setInterval(kTickMs);
    Form1_Toolbar->Button2_Monitor->click();
    f.monitor().TrendsAction->trigger();
    TrendsWindow& trends = f.program->liveViews().trendsWindow();

    // Until the loop has locked again after the holdover.
    QList<Event> events;
    int unlock = -1, start = -1, end = -1, relock = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            events = parse(readFile(eventFile));
            unlock =
                find(events, QStringLiteral("^FLL state (Unlocked at the first status line|.* -> Unlocked)"));
            start = find(events, QStringLiteral("^Holdover started"), unlock + 1);
            end = find(events, QStringLiteral("^Holdover ended"), start + 1);
            relock = find(events, QStringLiteral("^FLL state .* -> Locked"), end + 1);
            return unlock >= 0 && start > unlock && end > start && relock > end;
        }(),
        kLong);
    QCOMPARE(sim.stop(), 0);

    // The holdover starts at the first line after the reference went, and ends at the first
    // line after it came back (a line may be lost to a late tick, so allow a few windows).
    const int lost = events[start].deviceTimestamp, back = events[end].deviceTimestamp;
    QVERIFY2(lost * 16 >= kLoseAt && lost * 16 <= kLoseAt + 5 * 16, qPrintable(events[start].text));
    QVERIFY2(back * 16 >= kRestoreAt && back * 16 <= kRestoreAt + 5 * 16, qPrintable(events[end].text));
    QVERIFY(events[end].text.contains(QStringLiteral(", %1 windows (device timestamp ").arg(back - lost)));

    // Every event of a status line came when the emulator sent it: the line with timestamp k at
    // k windows after the emulator started, give or take the start of the process, a tick and
    // what a loaded machine delays (half a second: five windows of this run).
    qint64 lead = LLONG_MAX;
    QList<qint64> lateness;
    for (const Event& e : events) {
        if (e.deviceTimestamp < 0) continue;
        const qint64 late = started.msecsTo(e.time) - qint64(e.deviceTimestamp) * kWindowMs;
        QVERIFY2(late >= 0, qPrintable(e.text));
        lead = std::min(lead, late);
        lateness << late;
    }
    QVERIFY2(lead < 2000, "the emulator took too long to start");
    constexpr qint64 kJitterMs = 500;
    for (qint64 late : lateness) QVERIFY2(late - lead <= kJitterMs, qPrintable(QString::number(late - lead)));
    // The length of the holdover by the clock matches the device's count of windows.
    const qint64 heldMs = events[start].time.msecsTo(events[end].time);
    QVERIFY(qAbs(heldMs - qint64(back - lost) * kWindowMs) <= kJitterMs);

    // The trends hold the run, and the band shows locked and holdover.
    QVERIFY(f.program->liveViews().trends().size() >= 40);
    QTRY_VERIFY(trends.StabilityWorker->completed() >= 2);
    TrendChart& chart = *trends.Chart;
    const QImage image = chart.grab().toImage();
    const QRect band = chart.bandRect();
    bool yellow = false, lime = false;
    for (int x = band.left(); x <= band.right(); ++x) {
        const QColor c = image.pixel(x, band.bottom() - 3);  // every state's bar reaches down here
        yellow = yellow || c == colors::clYellow;
        lime = lime || c == colors::clLime;
    }
    QVERIFY(yellow && lime);
    QVERIFY(errors.messages.isEmpty());
}

QTEST_MAIN(TestTrendsSim)
#include "test_trends_sim.moc"
