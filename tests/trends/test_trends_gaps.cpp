// What the trends draw where there is no line: a port loss, a silence of the device and the time
// after the newest line while the next is overdue are no data in the band, the strips' lines break
// there and the readout says why; a view drawn as means tells the mean its curve shows; the live
// stability is of the view's locked lines.
#include <QSet>
#include <QtTest>
#include <cmath>

#include "app/device_session.h"
#include "device/report_lines.h"
#include "monitor/trends_window.h"
#include "platform/colors.h"

using namespace orvanel;

namespace {
constexpr qint64 kWindow = 16000;

StatusLine status(char state, int counts, int stamp, int dac = 8000) {
    const auto hex = [](int v, int digits) {
        return QByteArray::number(v, 16).toUpper().rightJustified(digits, '0');
    };
    return StatusLine(state + QByteArray(" .  ") + hex(dac, 4) + " . . " + hex(26624 + counts, 4) +
                      " 0001 0000 " + hex(stamp, 4) + " 00\r\n");
}

// A device session on emulated clocks: 20 locked lines a window apart; the port lost for 30 s, and
// a device unlocked at +150 counts (a new one: its timestamp starts again) back; 20 of its lines;
// 57 s without a line while the port is read; 10 lines more.
struct Scene {
    const QDateTime start{QDate(2027, 1, 15), QTime(8, 0), QTimeZone::utc()};
    qint64 elapsed = 0;
    DeviceSession session{{[this] { return start.addMSecs(elapsed); }, [this] { return elapsed; }}};
    qint64 lostFrom = 0, lostTo = 0, silentFrom = 0, silentTo = 0;

    qint64 at(qint64 ms) const { return start.toMSecsSinceEpoch() + ms; }
    Scene() {
        int stamp = 100;
        for (int i = 0; i < 20; ++i, elapsed += kWindow) session.statusLine(status('L', i % 2, stamp++));
        elapsed -= kWindow;
        lostFrom = elapsed;
        elapsed += 5000;
        session.portLost(QStringLiteral("COM1"));
        elapsed += 30000;
        session.portBack(QStringLiteral("COM1"));
        elapsed += 13000;
        lostTo = elapsed;
        stamp = 1;
        for (int i = 0; i < 20; ++i, elapsed += kWindow) session.statusLine(status('U', 150, stamp++));
        elapsed -= kWindow;
        silentFrom = elapsed;
        elapsed += 57000;
        silentTo = elapsed;
        stamp += 3;
        for (int i = 0; i < 10; ++i, elapsed += kWindow) session.statusLine(status('U', 150, stamp++));
        elapsed -= kWindow;
    }
};

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colours of the band's pixels in the column at x, inside its frame.
QSet<QRgb> bandColours(const TrendChart& chart, const QImage& image, int x) {
    QSet<QRgb> colours;
    const QRect band = chart.bandRect().adjusted(1, 1, -1, -1);
    for (int y = band.top(); y <= band.bottom(); ++y) colours.insert(QColor(image.pixel(x, y)).rgb());
    return colours;
}

// Whether the column at x of a strip has a pixel of the strip's line colour.
bool lineIn(const TrendChart& chart, const QImage& image, TrendSeries series, int x, const QColor& colour) {
    const QRect r = chart.stripRect(series).adjusted(1, 1, -1, -1);
    for (int y = r.top(); y <= r.bottom(); ++y)
        if (distance(QColor(image.pixel(x, y)), colour) < 60) return true;
    return false;
}
}  // namespace

class TestTrendsGaps : public QObject {
    Q_OBJECT
private slots:
    void storeBreaksAtThePortLossAndTheSilence();
    void chartDrawsNoDataThere();
    void readoutSaysWhy();
    void overdueLineReachesToNow();
    void chosenTimeShowsNoFuture();
    void meanReadoutTellsTheCurve();
    void stabilityIsOfTheViewsLockedLines();
};

void TestTrendsGaps::storeBreaksAtThePortLossAndTheSilence() {
    Scene scene;
    const TrendStore& store = scene.session.trends();
    QCOMPARE(store.size(), 50);
    QCOMPARE(store.breakBefore(20), TrendBreak::PortLost);
    QCOMPARE(store.breakBefore(40), TrendBreak::NoLine);
    int breaks = 0;
    for (int i = 1; i < store.size(); ++i) breaks += !store.joinsPrevious(i);
    QCOMPARE(breaks, 2);
}

void TestTrendsGaps::chartDrawsNoDataThere() {
    Scene scene;
    TrendsWindow window(scene.session.trends());
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart& chart = *window.Chart;
    QVERIFY(!chart.drawsMeans());
    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor noData = TrendChart::noDataColor(chart.palette());
    const int lost = chart.xOf(scene.at((scene.lostFrom + scene.lostTo) / 2));
    const int silent = chart.xOf(scene.at((scene.silentFrom + scene.silentTo) / 2));
    QVERIFY(chart.xOf(scene.at(scene.lostTo)) - chart.xOf(scene.at(scene.lostFrom)) > 20);

    // The port loss: the band plain "No data", no colour of a state.
    QCOMPARE(bandColours(chart, image, lost), QSet<QRgb>{noData.rgb()});
    // The silence: "No status line", hatched on the same grey.
    const QSet<QRgb> hatched = bandColours(chart, image, silent);
    QVERIFY2(hatched.size() == 2 && hatched.contains(noData.rgb()),
             qPrintable(QString::number(hatched.size())));
    for (QRgb c : hatched) QVERIFY(distance(c, colors::clLime) > 100 && distance(c, colors::clRed) > 100);
    // A state's colour on either side.
    QVERIFY(
        bandColours(chart, image, chart.xOf(scene.at(scene.lostFrom)) - 3).contains(colors::clLime.rgb()));
    QVERIFY(bandColours(chart, image, chart.xOf(scene.at(scene.silentTo)) + 3).contains(colors::clRed.rgb()));

    // No line of the offset or the DAC across either: from 0 to 937 ppb is no ramp.
    for (int x : {lost, silent}) {
        QVERIFY(!lineIn(chart, image, TrendSeries::Offset, x, QColor(0, 0, 160)));
        QVERIFY(!lineIn(chart, image, TrendSeries::Dac, x, QColor(200, 0, 0)));
    }
    QVERIFY(lineIn(chart, image, TrendSeries::Offset, chart.xOf(scene.at(scene.lostTo + 5 * kWindow)),
                   QColor(0, 0, 160)));
}

void TestTrendsGaps::readoutSaysWhy() {
    Scene scene;
    TrendsWindow window(scene.session.trends());
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart& chart = *window.Chart;
    const int y = chart.stripRect(TrendSeries::Offset).center().y();
    const auto pointTo = [&](qint64 ms) {
        QTest::mouseMove(&chart, QPoint(chart.xOf(scene.at(ms)), y));
        return window.Readout->text();
    };
    QCOMPARE(pointTo((scene.lostFrom + scene.lostTo) / 2),
             QStringLiteral(
                 "No data from 2027-01-15T08:05:04Z to 2027-01-15T08:05:52Z (48 s): the port was lost"));
    QCOMPARE(pointTo((scene.silentFrom + scene.silentTo) / 2),
             QStringLiteral(
                 "No data from 2027-01-15T08:10:56Z to 2027-01-15T08:11:53Z (57 s): no status line came"));
    QVERIFY(!chart.cursorTime());
    QVERIFY(pointTo(scene.silentTo).startsWith(QStringLiteral("2027-01-15T08:11:53Z   offset 937.50 ppb")));
}

void TestTrendsGaps::overdueLineReachesToNow() {
    Scene scene;
    TrendsWindow window(scene.session.trends());
    window.resize(1000, 700);
    TrendBreak live = TrendBreak::None;
    qint64 now = scene.at(scene.elapsed + 10000);
    window.setLiveEdge([&] { return live; }, [&] { return now; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart& chart = *window.Chart;
    const qint64 last = scene.session.trends().lastTimeMs();
    QCOMPARE(chart.viewTo(), last + 1);  // the next line is not overdue yet

    live = TrendBreak::NoLine;
    now = last + 57000;
    QCOMPARE(chart.viewTo(), (now + 999) / 1000 * 1000);  // to now's next whole second
    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(bandColours(chart, image, chart.xOf(last + 40000)).size(), 2);  // hatched
    QTest::mouseMove(&chart, QPoint(chart.xOf(last + 40000), chart.stripRect(TrendSeries::Dac).center().y()));
    QCOMPARE(window.Readout->text(),
             QStringLiteral("No data since 2027-01-15T08:14:17Z (57 s so far): no status line came"));

    live = TrendBreak::PortLost;
    const QImage lost = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(bandColours(chart, lost, chart.xOf(last + 40000)),
             QSet<QRgb>{TrendChart::noDataColor(chart.palette()).rgb()});
}

void TestTrendsGaps::chosenTimeShowsNoFuture() {
    // An event at the newest line chosen while the view shows every line (hours): the view keeps
    // its width and ends at the newest line, not half of it in a future without data.
    Scene scene;
    TrendsWindow window(scene.session.trends());
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart& chart = *window.Chart;
    const qint64 width = chart.viewTo() - chart.viewFrom();
    const qint64 last = scene.session.trends().lastTimeMs();
    chart.showTime(last - 1000);
    QCOMPARE(chart.viewTo() - chart.viewFrom(), width);
    QCOMPARE(chart.viewTo(), last + 1);
    QCOMPARE(chart.chosenTime(), std::optional<qint64>(last - 1000));
    // One in the middle stays in the middle.
    const qint64 middle = chart.viewFrom() + width / 2 - 60000;
    chart.showTime(middle);
    QCOMPARE(chart.viewFrom() + width / 2, middle);
}

void TestTrendsGaps::meanReadoutTellsTheCurve() {
    // Two days of lines whose offset is +1 count on even lines and -1 on odd ones, the DAC rising
    // by one a line: drawn as means, the curve is at 0 ppb, and the readout says so (and over
    // which lines), not the one raw line of +6.25 or -6.25 under the pointer.
    TrendStore store;
    const qint64 t0 = 1'800'000'000'000;
    const int lines = 2 * 5400;
    for (int i = 0; i < lines; ++i)
        store.append(t0 + i * kWindow, {'L', 1000 + i, 26624 + (i % 2 ? -1 : 1), i, 0});
    TrendsWindow window(store);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart& chart = *window.Chart;
    QVERIFY(chart.drawsMeans());
    const int x = chart.plotArea().center().x();
    QTest::mouseMove(&chart, QPoint(x, chart.stripRect(TrendSeries::Offset).center().y()));
    const QString text = window.Readout->text();
    const QRegularExpression form(QStringLiteral(
        R"(^(\S+Z) to (\S+Z): mean of (\d+) lines   offset (-?[0-9.]+) ppb   DAC ([0-9.]+)   holdover counter 0\.0$)"));
    const QRegularExpressionMatch m = form.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    const int n = m.captured(3).toInt();
    QVERIFY2(n >= 32 && n <= 64, qPrintable(text));
    // The mean of n alternating counts is at most one count over n from zero.
    QVERIFY2(std::abs(m.captured(4).toDouble()) <= 6.25 / n + 0.005, qPrintable(text));
    // The DAC's mean is that of the lines the readout names: the middle of their span.
    const QDateTime from = QDateTime::fromString(m.captured(1), Qt::ISODate);
    const QDateTime to = QDateTime::fromString(m.captured(2), Qt::ISODate);
    const double middleLine = ((from.toMSecsSinceEpoch() + to.toMSecsSinceEpoch()) / 2.0 - t0) / kWindow;
    QVERIFY2(std::abs(m.captured(5).toDouble() - (1000 + middleLine)) <= 2 + n / 8.0, qPrintable(text));
    QVERIFY(chart.cursorTime().has_value());
}

void TestTrendsGaps::stabilityIsOfTheViewsLockedLines() {
    // An hour unlocked far off (the loop settling after a start), then four hours locked with a
    // white frequency noise of 1e-11 a window: the live stability of the whole view is that of
    // the locked lines (the unlocked hour would put 1e-7 into it), and zooming to the first two
    // hours of lock gives the stability of those alone, told in its caption.
    TrendStore store;
    const qint64 t0 = 1'800'000'000'000;
    int stamp = 0;
    const int unlocked = 225, locked = 4 * 225;
    for (int i = 0; i < unlocked; ++i, ++stamp)
        store.append(t0 + stamp * kWindow, {'U', 8000, 26624 + 150 - i / 2, stamp, 0});
    // Counts alternating by one: the overlapping ADEV at 16 s of +1, -1, ... counts is sqrt(2) counts.
    for (int i = 0; i < locked; ++i, ++stamp)
        store.append(t0 + stamp * kWindow, {'L', 8000, 26624 + (i % 2), stamp, 0});
    TrendsWindow window(store);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const double expected = std::sqrt(0.5) / 160e6;  // differences of +-1 count
    QTRY_VERIFY(!window.Stability->curve().empty());
    QVERIFY2(std::abs(window.Stability->curve().front().deviation - expected) < expected * 1e-6,
             qPrintable(QString::number(window.Stability->curve().front().deviation)));
    QVERIFY2(window.Stability->caption().contains(QStringLiteral("locked lines in view")) &&
                 window.Stability->caption().contains(QStringLiteral(": %1 samples of 16 s").arg(locked)),
             qPrintable(window.Stability->caption()));

    // The last hour: computed again once the view rests, of its lines alone.
    const int done = window.StabilityWorker->completed();
    window.SpanHour->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.StabilityWorker->completed() > done, 5000);
    const QString caption = window.Stability->caption();
    const int samples =
        QRegularExpression(QStringLiteral(": (\\d+) samples")).match(caption).captured(1).toInt();
    QVERIFY2(std::abs(samples - 225) <= 1, qPrintable(caption));
}

QTEST_MAIN(TestTrendsGaps)
#include "test_trends_gaps.moc"
