// The trends and events windows: what the receive cycle publishes reaches them, the monitor's
// context menu opens them, and the charts zoom, pan and reset as the user drives them.
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QWheelEvent>
#include <QtTest>

#include "app/live_views.h"
#include "control/Control.h"
#include "logging/events_window.h"
#include "logging/serial_log.h"
#include "monitor/Stats.h"
#include "monitor/program_fixture.h"
#include "monitor/trends_window.h"
#include "platform/application.h"
#include "platform/colors.h"
#include "platform/errors.h"
#include "platform/text_file.h"
#include "support/files.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr qint64 kT0 = 1'800'000'000'000;
constexpr qint64 kLineMs = 16000;
constexpr qint64 kHour = 3600000;

// Two hours of lines, every 16 s: locked, then holdover from 60 to 90 minutes, then unlocked.
void fillTwoHours(TrendStore& store) {
    for (qint64 t = 0; t <= 2 * kHour; t += kLineMs) {
        const bool holdover = t >= kHour && t < kHour * 3 / 2;
        const char state = holdover ? 'H' : (t < kHour ? 'L' : 'U');
        store.append(kT0 + t, {state, 8000 + int(t / 60000), 26624 + int(t / kLineMs % 5) - 2,
                               int(t / kLineMs), holdover ? int((t - kHour) / kLineMs) : 0});
    }
}

// Two hours of lines (fillTwoHours) in a trends window of their own.
struct TwoHours {
    TrendStore store;
    TrendsWindow window;
    TwoHours() : window((fillTwoHours(store), store)) {}
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void wheel(QWidget* w, QPoint at, int delta) {
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}
}  // namespace

class TestTrendsWindow : public QObject {
    Q_OBJECT
private slots:
    void publishesWhatItDecoded();
    void contextMenuOpensTheWindows();
    void shortcutsInEveryWindow_data();
    void shortcutsInEveryWindow();
    void receiveCycleFeedsTheTrends();
    void liveStabilityFailureIsCarriedBack();
    void spans();
    void wheelBoxPanReset();
    void bandShowsTheStates();
    void bandReadsWithoutHue();
    void zoomedViewLetsGoOfTheSpan();
    void readoutAndCursor();
    void longViewsDrawMeans();
    void chartsFollowThePalette();
    void liveStabilityReadoutAndExport();
    void repaintIsCoalesced();
    void eventsWindowWritesTheFile();
    void eventsWindowNarrowerThanItsLines();
    void portOpenedLostAndBack();
    void runLeavesMarkers();
};

void TestTrendsWindow::publishesWhatItDecoded() {
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    QSignalSpy statuses(&f.session(), &DeviceSession::statusLineReceived);
    QSignalSpy parameterLines(&f.session(), &DeviceSession::parameterLineReceived);
    QVERIFY(f.take(Status{}.bytes()));
    QCOMPARE(statuses.size(), 1);
    Status bad;
    bad.dac = "1G40";  // fails at the DAC field: the window shows part of it, nothing is published
    QVERIFY(f.take(bad.bytes()));
    QCOMPARE(f.errors.messages.size(), 1);
    QCOMPARE(statuses.size(), 1);
    QVERIFY(f.take("garbage that is no line at all, forty bytes long.\r\n"));
    QVERIFY(f.take(Parameters{}.bytes()));
    QCOMPARE(parameterLines.size(), 1);
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(f.program->liveViews().trends().size(), 1);
    QCOMPARE(int(f.program->liveViews().trends().at(0).dac), 0x1F40);
}

void TestTrendsWindow::contextMenuOpensTheWindows() {
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    TForm_Terminal& monitor = f.monitor();
    const QList<QAction*> both{monitor.TrendsAction, monitor.EventsAction};
    // Beside the text view, in the text view's own menu below its Copy, in the toolbar Monitor
    // button's menu.
    QCOMPARE(monitor.contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(monitor.actions(), both);
    std::unique_ptr<QMenu> textMenu(monitor.textViewMenu());
    const QList<QAction*> items = textMenu->actions();
    QVERIFY(std::any_of(items.begin(), items.end(),
                        [](QAction* a) { return a->text().contains(QStringLiteral("Copy")); }));
    QCOMPARE(items.mid(items.size() - 2), both);
    QCOMPARE(Form1_Toolbar->Button2_Monitor->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(Form1_Toolbar->Button2_Monitor->actions(), both);
    monitor.TrendsAction->trigger();
    TrendsWindow& trends = f.program->liveViews().trendsWindow();
    QVERIFY(trends.isVisible());
    monitor.EventsAction->trigger();
    QVERIFY(f.program->liveViews().eventsWindow().isVisible());
    // The monitor itself is as it was: its ten fields still wait for a line.
    QCOMPARE(monitor.Label1->text(), QStringLiteral("Wait"));
}

void TestTrendsWindow::shortcutsInEveryWindow_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QKeySequence>("keys");
    for (const char* window :
         {"Form1_Toolbar", "Form_Terminal", "Form4_Control", "Stats_Form", "Form_Graph"}) {
        QTest::addRow("Ctrl+T in %s", window)
            << QString::fromLatin1(window) << QKeySequence(Qt::CTRL | Qt::Key_T);
        QTest::addRow("Ctrl+E in %s", window)
            << QString::fromLatin1(window) << QKeySequence(Qt::CTRL | Qt::Key_E);
    }
}

void TestTrendsWindow::shortcutsInEveryWindow() {
    QFETCH(QString, window);
    QFETCH(QKeySequence, keys);
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    QWidget* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == window) shown = w;
    QVERIFY(shown);
    shown->show();
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown));
    QTest::keySequence(shown, keys);
    QWidget* opened = keys == QKeySequence(Qt::CTRL | Qt::Key_T)
                          ? static_cast<QWidget*>(&f.program->liveViews().trendsWindow())
                          : static_cast<QWidget*>(&f.program->liveViews().eventsWindow());
    QVERIFY(opened->isVisible());
}

void TestTrendsWindow::receiveCycleFeedsTheTrends() {
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    f.monitor().TrendsAction->trigger();
    TrendsWindow& window = f.program->liveViews().trendsWindow();
    const TrendStore& store = f.program->liveViews().trends();
    QTRY_COMPARE(window.StabilityWorker->completed(), 1);  // computed when shown
    for (int i = 0; i < 12; ++i) {
        Status line;
        line.timestamp = QByteArray::number(i + 1, 16).rightJustified(4, '0');
        line.frequency = QByteArray::number(26624 + i % 3, 16).toUpper();
        line.change = i % 4 == 3 ? '+' : '.';  // three averaging cycles end
        QVERIFY(f.take(line.bytes()));
    }
    QCOMPARE(store.size(), 12);
    QCOMPARE(store.at(11).offsetPpb(), 2 * 6.25);
    // Once per averaging cycle, off the user-interface thread; a request while one runs waits.
    // The overlapping ADEV at 16 s of offsets 0, 1, 2, 0, 1, 2, ... counts: of the eleven first
    // differences, 1 1 -2 repeating, the mean square is 20/11 counts squared.
    const double expected = std::sqrt(0.5 * 20.0 / 11.0) / 160e6;
    QTRY_VERIFY(!window.Stability->curve().empty() &&
                qAbs(window.Stability->curve().front().deviation - expected) <= expected * 1e-9);
    QCOMPARE(window.Stability->curve().front().tau, 16.0);
    QVERIFY(window.StabilityWorker->completed() >= 2 && window.StabilityWorker->completed() <= 4);
    QVERIFY(window.Stability->caption().contains(QStringLiteral(" 12 samples of 16 s")));
    QTRY_VERIFY(window.LinesLabel->text().startsWith(QStringLiteral("12 lines")));
}

void TestTrendsWindow::liveStabilityFailureIsCarriedBack() {
    // A computation that runs out of memory is told, on this thread, and the next one runs: the
    // program goes on (it used to end there), the samples' buffer taken from the store each time.
    TwoHours shown;
    int calls = 0;
    std::size_t samples = 0;
    LiveStability live(shown.store, nullptr, [&](const std::vector<double>& y, double tau0, const std::atomic<bool>*) {
        ++calls;
        samples = y.size();
        if (calls == 1) throw std::bad_alloc();
        return StabilityResult{{{tau0, 1e-11, 0, 0}}, 1};
    });
    QSignalSpy failed(&live, &LiveStability::failed);
    QSignalSpy updated(&live, &LiveStability::updated);
    live.request();
    live.request();  // while the first runs: remembered, run once it has failed
    QTRY_COMPARE(live.completed(), 2);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("not enough memory"));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(samples, std::size_t(2 * kHour / kLineMs + 1));

    // The window says so under the last curve it drew.
    QVERIFY(shown.show());
    QTRY_VERIFY(!shown.window.Stability->curve().empty());
    emit shown.window.StabilityWorker->failed(QStringLiteral("not enough memory"));
    QVERIFY2(shown.window.Stability->caption().contains(QStringLiteral(": not computed ")) &&
                 shown.window.Stability->caption().endsWith(QStringLiteral("Z (not enough memory)")),
             qPrintable(shown.window.Stability->caption()));
    QVERIFY(!shown.window.Stability->curve().empty());
}

void TestTrendsWindow::spans() {
    TwoHours shown;
    QVERIFY(shown.show());
    TrendsWindow& window = shown.window;
    TrendChart& chart = *window.Chart;
    QVERIFY(window.SpanAll->isChecked());
    QCOMPARE(chart.viewFrom(), kT0);
    QCOMPARE(chart.viewTo(), kT0 + 2 * kHour + 1);
    window.SpanHour->click();
    QCOMPARE(chart.viewTo() - chart.viewFrom(), kHour);
    QCOMPARE(chart.viewTo(), kT0 + 2 * kHour + 1);
    // The view follows the newest line.
    shown.store.append(kT0 + 2 * kHour + kLineMs, {'L', 9000, 26624, 999, 0});
    QCOMPARE(chart.viewTo(), kT0 + 2 * kHour + kLineMs + 1);
    window.Span6Hours->click();
    QCOMPARE(chart.viewTo() - chart.viewFrom(), 6 * kHour);
    window.Span7Days->click();
    QCOMPARE(chart.viewTo() - chart.viewFrom(), 7 * 24 * kHour);
    window.Span24Hours->click();
    QCOMPARE(chart.viewTo() - chart.viewFrom(), 24 * kHour);
    QVERIFY(window.Span24Hours->isChecked() && !window.SpanHour->isChecked());
}

void TestTrendsWindow::wheelBoxPanReset() {
    TwoHours shown;
    QVERIFY(shown.show());
    TrendsWindow& window = shown.window;
    TrendChart& chart = *window.Chart;
    const QRect area = chart.plotArea();
    const qint64 from = chart.viewFrom(), to = chart.viewTo();

    // Wheel up at the middle: 0.8 of the range, around the time under the pointer.
    const QPoint middle(area.left() + area.width() / 2, area.center().y());
    const qint64 pivot = chart.timeAt(middle.x());
    wheel(&chart, middle, 120);
    QVERIFY(!chart.following());
    QVERIFY(qAbs((chart.viewTo() - chart.viewFrom()) - qint64((to - from) * 0.8)) <= 2);
    QVERIFY(qAbs(chart.timeAt(middle.x()) - pivot) <= (to - from) / area.width());
    wheel(&chart, middle, -120);
    QVERIFY(qAbs((chart.viewTo() - chart.viewFrom()) - (to - from)) <= 4);

    // A box in the DAC strip: its times and its DAC values.
    chart.reset();
    const QRect dacStrip = chart.stripRect(TrendSeries::Dac);
    const auto [dacLow, dacHigh] = chart.valueRange(TrendSeries::Dac);
    const QPoint a(area.left() + area.width() / 4, dacStrip.top() + dacStrip.height() / 4);
    const QPoint b(area.left() + area.width() / 2, dacStrip.top() + dacStrip.height() * 3 / 4);
    const qint64 boxFrom = chart.timeAt(a.x()), boxTo = chart.timeAt(b.x() + 1);
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(&chart, b);
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, b);
    QCOMPARE(chart.viewFrom(), boxFrom);
    QCOMPARE(chart.viewTo(), boxTo);
    const auto [zoomLow, zoomHigh] = chart.valueRange(TrendSeries::Dac);
    const double perPixel = (dacHigh - dacLow) / (dacStrip.height() - 1);
    QVERIFY(qAbs(zoomHigh - (dacHigh - (a.y() - dacStrip.top()) * perPixel)) <= perPixel);
    QVERIFY(qAbs(zoomLow - (dacHigh - (b.y() - dacStrip.top()) * perPixel)) <= perPixel);
    // The other strips keep their own scale.
    QVERIFY(chart.valueRange(TrendSeries::Holdover).first <= 0);

    // Right drag pans by the pixels dragged; a click without a box changes nothing.
    const qint64 width = chart.viewTo() - chart.viewFrom();
    const qint64 before = chart.viewFrom();
    QTest::mousePress(&chart, Qt::RightButton, Qt::NoModifier, middle);
    QTest::mouseMove(&chart, middle - QPoint(100, 0));
    QTest::mouseRelease(&chart, Qt::RightButton, Qt::NoModifier, middle - QPoint(100, 0));
    QVERIFY(qAbs(chart.viewFrom() - before - width * 100 / area.width()) <= 2);
    QCOMPARE(chart.viewTo() - chart.viewFrom(), width);
    const qint64 panned = chart.viewFrom();
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier, middle);
    QCOMPARE(chart.viewFrom(), panned);
    QTest::keyClick(&chart, Qt::Key_Left);
    QVERIFY(qAbs(chart.viewFrom() - (panned - width / 10)) <= 1);

    window.ResetButton->click();
    QVERIFY(chart.following());
    QCOMPARE(chart.viewFrom(), from);
    QCOMPARE(chart.valueRange(TrendSeries::Dac), std::make_pair(dacLow, dacHigh));
    // Zooming in stops at ten seconds.
    for (int i = 0; i < 80; ++i) wheel(&chart, middle, 120);
    QCOMPARE(chart.viewTo() - chart.viewFrom(), TrendChart::kMinimumRangeMs);
    QTest::keyClick(&chart, Qt::Key_Home);
    QCOMPARE(chart.viewFrom(), from);
}

void TestTrendsWindow::bandShowsTheStates() {
    TwoHours shown;
    QVERIFY(shown.show());
    TrendsWindow& window = shown.window;
    TrendChart& chart = *window.Chart;
    const QImage image = chart.grab().toImage();
    const QRect band = chart.bandRect();
    const int y = band.bottom() - 3;  // every state's bar reaches down here
    const auto colourAt = [&](qint64 t) { return QColor(image.pixel(chart.xOf(kT0 + t), y)); };
    QCOMPARE(colourAt(kHour / 4), colors::clLime);  // away from the runs' letters
    QCOMPARE(colourAt(kHour * 13 / 8), colors::clRed);
    // Holdover is yellow, hatched: some of its pixels are.
    int yellow = 0;
    for (int x = chart.xOf(kT0 + kHour * 9 / 8); x < chart.xOf(kT0 + kHour * 11 / 8); ++x)
        yellow += QColor(image.pixel(x, y)) == colors::clYellow;
    QVERIFY(yellow > 10);
    // Each strip has its line in it: some pixel of the line's colour in the middle third.
    const QRect dac = chart.stripRect(TrendSeries::Dac);
    bool drawn = false;
    for (int py = dac.top() + 1; py < dac.bottom() && !drawn; ++py)
        drawn = QColor(image.pixel(dac.center().x(), py)) == QColor(200, 0, 0);
    QVERIFY(drawn);
}

namespace {
// A colour as a viewer with deuteranopia (no green-sensitive cones) sees it: the simulation of
// Machado, Oliveira and Fernandes (2009) at full severity, in linear RGB.
QColor deuteranopia(const QColor& c) {
    const auto linear = [](int v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const auto encoded = [](double x) {
        x = std::clamp(x, 0.0, 1.0);
        return int(std::lround(255 * (x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055)));
    };
    const double r = linear(c.red()), g = linear(c.green()), b = linear(c.blue());
    return QColor(encoded(0.367322 * r + 0.860646 * g - 0.227968 * b),
                  encoded(0.280085 * r + 0.672501 * g + 0.047413 * b),
                  encoded(-0.011820 * r + 0.042940 * g + 0.968881 * b));
}

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
}  // namespace

void TestTrendsWindow::bandReadsWithoutHue() {
    // A screenshot of the band as a viewer with deuteranopia sees it: Locked and Holdover have
    // nearly the same colour there, so the band tells them apart by the height of the bar and by
    // the hatching of holdover; the letters name each run that is wide enough.
    TwoHours shown;
    QVERIFY(shown.show());
    TrendsWindow& window = shown.window;
    TrendChart& chart = *window.Chart;
    QImage seen = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x) seen.setPixel(x, y, deuteranopia(seen.pixel(x, y)).rgb());
    QVERIFY(distance(deuteranopia(colors::clLime), deuteranopia(colors::clYellow)) < 80);

    const QRect band = chart.bandRect().adjusted(1, 1, -1, -1);  // inside its frame
    const QColor noData = deuteranopia(TrendChart::noDataColor(chart.palette()));
    // Eight columns near the start of a run (away from its letter): how tall the bar is, and how
    // many colours its pixels have.
    struct Look {
        int height;
        int colours;
    };
    const auto look = [&](qint64 t) {
        const int from = chart.xOf(kT0 + t) + 3;
        Look result{0, 0};
        QSet<QRgb> colours;
        for (int x = from; x < from + 8; ++x) {
            int top = band.bottom() + 1;
            for (int y = band.top(); y <= band.bottom(); ++y) {
                const QColor c = seen.pixel(x, y);
                if (distance(c, noData) > 30) {
                    top = std::min(top, y);
                    colours.insert(c.rgb());
                }
            }
            result.height = std::max(result.height, band.bottom() + 1 - top);
        }
        result.colours = int(colours.size());
        return result;
    };
    const Look locked = look(0), holdover = look(kHour), unlocked = look(kHour * 3 / 2);
    QVERIFY2(locked.height < holdover.height * 3 / 4,
             qPrintable(QStringLiteral("%1 %2").arg(locked.height).arg(holdover.height)));
    QCOMPARE(unlocked.height, holdover.height);
    QCOMPARE(locked.colours, 1);
    QCOMPARE(unlocked.colours, 1);
    QVERIFY(holdover.colours >= 2);  // hatched
    // The legend names every state and the band without data, read or not.
    QCOMPARE(BandLegend::names(), (QStringList{"Locked", "Unlocked", "Disabled", "Holdover", "Unknown",
                                               "No data", "No status line"}));
}

void TestTrendsWindow::zoomedViewLetsGoOfTheSpan() {
    TwoHours shown;
    QVERIFY(shown.show());
    TrendsWindow& window = shown.window;
    window.SpanHour->click();
    QVERIFY(window.SpanHour->isChecked() && !window.ZoomedLabel->isVisible());
    wheel(window.Chart, window.Chart->plotArea().center(), 120);
    QVERIFY(window.ZoomedLabel->isVisible());
    for (QToolButton* span :
         {window.SpanHour, window.Span6Hours, window.Span24Hours, window.Span7Days, window.SpanAll})
        QVERIFY(!span->isChecked());
    QTest::keyClick(window.Chart, Qt::Key_Home);
    QVERIFY(window.SpanHour->isChecked() && !window.ZoomedLabel->isVisible());
    window.Chart->pan(-0.5);
    QVERIFY(window.ZoomedLabel->isVisible() && !window.SpanHour->isChecked());
    window.Span24Hours->click();
    QVERIFY(window.Span24Hours->isChecked() && !window.ZoomedLabel->isVisible());
}

void TestTrendsWindow::readoutAndCursor() {
    TwoHours shown;
    QVERIFY(shown.show());
    TrendsWindow& window = shown.window;
    TrendChart& chart = *window.Chart;
    const QRect offsetStrip = chart.stripRect(TrendSeries::Offset);
    const auto pointTo = [&](qint64 t) {
        QTest::mouseMove(&chart, QPoint(chart.xOf(kT0 + t), offsetStrip.center().y()));
        return window.Readout->text();
    };
    // In holdover the count reads nominal: the readout says holdover instead of a 0.00 ppb offset.
    const qint64 held = kHour + 20 * kLineMs;
    QCOMPARE(pointTo(held),
             QStringLiteral(
                 "2027-01-15T09:05:20Z   offset: holdover   DAC 8065   holdover counter 20   Holdover"));
    QCOMPARE(chart.cursorTime(), std::optional<qint64>(kT0 + held));
    // The cursor line runs through the strips at the line's time.
    const QImage image = chart.grab().toImage();
    const QColor plot = chart.palette().color(QPalette::Base);
    int marked = 0;
    for (int y = offsetStrip.top() + 20; y < offsetStrip.bottom(); ++y)
        marked += QColor(image.pixel(chart.xOf(kT0 + held), y)) != plot;
    QVERIFY(marked > 10);
    QVERIFY(pointTo(10 * kLineMs).contains(QStringLiteral("   offset -12.50 ppb   DAC 8002   ")));
    QTest::mouseMove(window.Readout);
    QTRY_VERIFY(window.Readout->text().isEmpty());
    QVERIFY(!chart.cursorTime());
}

void TestTrendsWindow::longViewsDrawMeans() {
    // A week of lines whose offset flips between -1 and +1 count: raw, every column is one block
    // from -6.25 to +6.25 ppb; drawn as a mean, the line lies at 0 over the range shaded faintly.
    TrendStore store;
    for (qint64 i = 0; i < 7 * 24 * kHour / kLineMs; ++i)
        store.append(kT0 + i * kLineMs, {'L', 8000, 26624 + (i % 2 ? 1 : -1), int(i % 65536), 0});
    TrendsWindow window(store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart& chart = *window.Chart;
    const QRect strip = chart.stripRect(TrendSeries::Offset);
    const QColor line(0, 0, 160);
    // The most rows of the line's own colour in one column.
    const auto rowsOfTheLine = [&] {
        const QImage image = chart.grab().toImage();
        int most = 0;
        for (int x = strip.left() + strip.width() / 4; x < strip.right() - strip.width() / 4; ++x) {
            int rows = 0;
            for (int y = strip.top() + 20; y < strip.bottom(); ++y) rows += QColor(image.pixel(x, y)) == line;
            most = std::max(most, rows);
        }
        return most;
    };
    for (QToolButton* span : {window.Span6Hours, window.Span7Days}) {
        span->click();
        QVERIFY(chart.drawsMeans());
        QVERIFY2(rowsOfTheLine() <= 6, qPrintable(QString::number(rowsOfTheLine())));
    }
    // Below six hours, with two lines in many a column: the raw range.
    window.Span6Hours->click();
    chart.zoomTime(0.8, chart.plotArea().center().x());
    QVERIFY(!chart.drawsMeans());
    QVERIFY(rowsOfTheLine() > strip.height() / 2);
}

void TestTrendsWindow::chartsFollowThePalette() {
    // On a dark palette the titles and tick labels are light, the plot areas dark.
    TrendStore store;
    fillTwoHours(store);
    TrendsWindow window(store);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    window.setPalette(dark);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!window.Stability->curve().empty());
    const auto lightAndDark = [](const QImage& image, const QRect& area) {
        int light = 0, black = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixel(x, y);
                light += c.lightness() > 170;
                black += c.lightness() < 15;
            }
        return std::make_pair(light, black);
    };
    TrendChart& chart = *window.Chart;
    const QImage trends = chart.grab().toImage();
    const QRect dac = chart.stripRect(TrendSeries::Dac);
    // The DAC strip's tick labels, left of it, and its title, inside it.
    const auto [labelLight, labelBlack] =
        lightAndDark(trends, QRect(0, dac.top(), dac.left() - 2, dac.height()));
    QVERIFY(labelLight > 20);
    QCOMPARE(labelBlack, 0);
    QCOMPARE(QColor(trends.pixel(dac.left() + dac.width() * 3 / 4, dac.bottom() - 4)), QColor(20, 20, 20));
    const auto [titleLight, titleBlack] = lightAndDark(trends, QRect(dac.left() + 2, dac.top() + 2, 60, 12));
    QVERIFY(titleLight > 10);
    const QImage stability = window.Stability->grab().toImage();
    const auto [axisLight, axisBlack] =
        lightAndDark(stability, QRect(0, 0, stability.width(), stability.height()));
    QVERIFY(axisLight > 50);
    QCOMPARE(axisBlack, 0);
}

void TestTrendsWindow::liveStabilityReadoutAndExport() {
    QTemporaryDir dir;
    DialogScope dialogs;
    ErrorRecorder errors;
    StabilityChart chart;
    chart.resize(500, 200);
    chart.setCurve({{16, 2e-11, 1.5e-11, 2.5e-11}, {32, 1e-11, 0.7e-11, 1.4e-11}, {64, 6e-12, 0, 0}});
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QSignalSpy readout(&chart, &StabilityChart::readoutChanged);
    const auto pointAt = [&](double tau) {
        for (int x = 0; x < chart.width(); ++x)
            if (const auto i = chart.pointAt(QPoint(x, 100)); i && chart.curve()[*i].tau == tau) return x;
        return -1;
    };
    QTest::mouseMove(&chart, QPoint(pointAt(32), 100));
    QCOMPARE(readout.last().at(0).toString(),
             QStringLiteral("tau 32 s   ADEV 1.000e-11   68.3 %: 7.000e-12 to 1.400e-11"));
    QTest::mouseMove(&chart, QPoint(pointAt(64), 100));
    QCOMPARE(readout.last().at(0).toString(), QStringLiteral("tau 64 s   ADEV 6.000e-12"));

    const QString csv = dir.filePath(QStringLiteral("adev.csv"));
    dialogs.dialogs->saveAnswers.push_back(csv);
    chart.exportCsv();
    QCOMPARE(dialogs.dialogs->saveRequests.back().fileName, QStringLiteral("Orvanel_Live_ADEV.csv"));
    QCOMPARE(readFile(csv), QByteArray("tau_s,oadev,low,high\r\n"
                                       "16,2.000000e-11,1.500000e-11,2.500000e-11\r\n"
                                       "32,1.000000e-11,7.000000e-12,1.400000e-11\r\n"
                                       "64,6.000000e-12,0.000000e+00,0.000000e+00\r\n"));
    const QString png = dir.filePath(QStringLiteral("adev.png"));
    dialogs.dialogs->saveAnswers.push_back(png);
    chart.exportPng();
    QCOMPARE(QImage(png).size(), chart.size());
    // A file that cannot be written: the old one stays, the message says why.
    QVERIFY_THROWS_EXCEPTION(Error, chart.saveCsv(dir.filePath(QStringLiteral("missing/adev.csv"))));
    try {
        chart.saveCsv(dir.filePath(QStringLiteral("missing/adev.csv")));
    } catch (const Error& e) {
        QVERIFY2(
            e.message().startsWith(QStringLiteral("Cannot write ") +
                                   QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing")))),
            qPrintable(e.message()));
    }
}

void TestTrendsWindow::repaintIsCoalesced() {
    TrendStore store;
    TrendsWindow window(store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    PaintCounter counter(window.Chart);
    for (int i = 0; i < 200; ++i) {
        store.append(kT0 + i * kLineMs, {'L', 8000 + i, 26624, i, 0});
        window.storeChanged();
    }
    QCOMPARE(counter.paints, 0);  // nothing drawn while the lines come in
    QTRY_VERIFY(counter.paints >= 1);
    QTest::qWait(2 * TrendsWindow::kRepaintMs);
    QVERIFY(counter.paints <= 2);
    QCOMPARE(window.LinesLabel->text(), QStringLiteral("200 lines"));
}

void TestTrendsWindow::eventsWindowWritesTheFile() {
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    f.monitor().EventsAction->trigger();
    EventsWindow& window = f.program->liveViews().eventsWindow();
    // The events so far (the port opened when the monitor was shown) are in the view already.
    QVERIFY(window.EventsView->toPlainText().contains(
        QStringLiteral(" Port %1 opened").arg(shownPortName(ProgramFixture::kPort, f.device.slavePath()))));
    const QString beside = QDir::current().filePath(EventLog::defaultFileName());
    QCOMPARE(QDir::fromNativeSeparators(window.FileLabel->text()), beside);
    window.WriteToFile->click();
    QVERIFY(f.program->liveViews().events().fileOpen());
    QVERIFY(f.take(Status{}.bytes()));
    f.control().Button2->click();  // clear the alarm latch
    Stats_Form->Button1->click();
    const QByteArray file = readFile(beside);
    QVERIFY(file.contains(" opened\r\n"));
    QVERIFY(file.contains(" FLL state Locked at the first status line (device timestamp 2)\r\n"));
    QVERIFY(file.contains(" Command sent: A (clear the alarm latch)\r\n"));
    QVERIFY(file.endsWith(" Current statistics cleared\r\n"));
    QCOMPARE(window.EventsView->document()->blockCount(),
             int(f.program->liveViews().events().lines().size()));

    // Logging in another folder: the events say so; a chosen file takes over at once.
    const QString log = QDir::current().filePath(QStringLiteral("run.txt"));
    f.dialogs.dialogs->fileAnswers.push_back(log);
    Form1_Toolbar->Button4_Start->click();
    QVERIFY(f.log().on());
    Form1_Toolbar->Button5_Stop->click();
    const QString chosen = QDir::current().filePath(QStringLiteral("chosen"));
    f.dialogs.dialogs->fileAnswers.push_back(chosen);
    window.ChooseFile->click();
    QCOMPARE(f.program->liveViews().events().filePath(), chosen + QStringLiteral(".txt"));
    const QByteArray second = readFile(chosen + QStringLiteral(".txt"));
    const QByteArray shownLog = QDir::toNativeSeparators(log).toUtf8();  // as the system writes paths
    QVERIFY(second.contains(" Logging started: " + shownLog + "\r\n"));
    QVERIFY(second.endsWith(" Logging stopped: " + shownLog + "\r\n"));
    window.WriteToFile->click();
    QVERIFY(!f.program->liveViews().events().fileOpen());
    QVERIFY(f.errors.messages.isEmpty());
}

void TestTrendsWindow::eventsWindowNarrowerThanItsLines() {
    // A line wider than the view wraps: the view never slides sideways, every line keeps its time
    // at the left edge.
    EventLog log;
    log.loggingStarted(QStringLiteral("/a/folder/with/a/rather/long/name/for/the/logs/of/the/lab/run.txt"));
    log.portOpened(QStringLiteral("COM5"));
    const TextFile logFile;
    EventsWindow window(log, logFile);
    window.resize(300, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit& view = *window.EventsView;
    QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
    const QTextBlock first = view.document()->firstBlock();
    QVERIFY(first.layout()->lineCount() > 1);
    QVERIFY(first.text().startsWith(log.lines().front().left(24)));
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view.horizontalScrollBar()->value(), 0);

    // An event file in a deep folder leaves the window as narrow as before: its path is shortened
    // in the middle, the whole of it shown as the tooltip.
    const int least = window.minimumSizeHint().width();
    QString deep = QStringLiteral("/lab");
    while (deep.size() < 400) deep += QStringLiteral("/a folder of forty-nine characters, for long paths");
    DialogScope dialogs;
    dialogs.dialogs->fileAnswers.push_back(deep + QStringLiteral("/events.txt"));
    window.ChooseFile->click();
    QCOMPARE(QDir::fromNativeSeparators(window.FileLabel->text()), deep + QStringLiteral("/events.txt"));
    QCOMPARE(window.FileLabel->toolTip(), window.FileLabel->text());
    QCOMPARE(window.minimumSizeHint().width(), least);
    QVERIFY(window.width() < 400);
}

void TestTrendsWindow::portOpenedLostAndBack() {
    ProgramFixture f;
    const EventLog& events = f.program->liveViews().events();
    QVERIFY(f.showMonitor());
    f.port().setReopenInterval(250);  // the quiet reopen comes sooner than the program's
    const QString port = shownPortName(ProgramFixture::kPort, f.device.slavePath());
    QCOMPARE(events.lines().back().section(QLatin1Char(' '), 1), QStringLiteral("Port %1 opened").arg(port));
    f.device.hangUp();  // unplugged
    QTRY_COMPARE_WITH_TIMEOUT(events.lines().back().section(QLatin1Char(' '), 1),
                              QStringLiteral("Port %1 lost").arg(port), 5000);
    QVERIFY(!f.port().Opened());
    // Plugged in again: the monitor reopens it quietly.
    PtyDevice replugged;
    f.ports.link(ProgramFixture::kPort, replugged.slavePath());
    QTRY_COMPARE_WITH_TIMEOUT(events.lines().back().section(QLatin1Char(' '), 1),
                              QStringLiteral("Port %1 back").arg(shownPortName(ProgramFixture::kPort, replugged.slavePath())),
                              5 * TQCCom32::kReopenIntervalMs);
    // The monitor's note tells the same time as the event, in the same zone.
    const QDateTime event =
        QDateTime::fromString(events.lines().back().section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
    const QString note = f.monitor().Label12_Port->text();
    QVERIFY2(note.endsWith(QStringLiteral(" UTC")), qPrintable(note));
    const QTime noted = QTime::fromString(note.section(QLatin1Char(' '), -2, -2), QStringLiteral("HH:mm:ss"));
    QVERIFY2(qAbs(noted.secsTo(event.time())) <= 1, qPrintable(note + QLatin1Char('|') + event.toString()));
}

void TestTrendsWindow::runLeavesMarkers() {
    // The event file shows where the run began and, once Quit is pressed, where it ended.
    ProgramFixture f;
    const QString file = QDir::current().filePath(QStringLiteral("events.txt"));
    f.program->liveViews().events().openFile(file);
    QVERIFY(readFile(file).contains(" Orvanel Tavelin " ORVANEL_VERSION " started\r\n"));
    QTimer::singleShot(0, Form1_Toolbar->BitBtn1, &QPushButton::click);
    QCoreApplication::exec();
    resetTerminationRequest();
    QVERIFY(readFile(file).endsWith(" Orvanel Tavelin ended\r\n"));
}

QTEST_MAIN(TestTrendsWindow)
#include "test_trends_window.moc"
