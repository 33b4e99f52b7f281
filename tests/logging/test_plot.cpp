// The DAC plot through the toolbar's Plot button: the dialog, the scratch copy, the chart calls in
// their order with the values read back from the chart, the bounds, and what a failure leaves.
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QLineSeries>
#include <QSvgRenderer>
#include <QValueAxis>
#include <algorithm>

#include "logging_fixture.h"
#include "records/dac_trend.h"
#include "support/small_disk.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// Joins status lines into a log, stamped 1, 2, 3 and so on. Each pair is the value in hexadecimal
// and the change mark; a line marked '.' had no adjustment and is not plotted, though it still
// counts for the bounds.
QByteArray lines(std::initializer_list<std::pair<const char*, char>> values) {
    QByteArray bytes;
    int stamp = 0;
    for (const auto& [dac, change] : values) bytes += statusLine(dac, change, ++stamp);
    return bytes;
}

// The calls a plot makes, rows 1 to 16, for `count` points and the given bounds.
QStringList plotCalls(int count, int lower, int upper) {
    // The chart is expected to record a whole run of values as one ThisValue entry with their
    // number, so the list has the same length for 4 points as for 300,000. The order matters,
    // since the tests compare the lists entry by entry.
    QStringList calls{"AutoIncrement(true)",
                      "Decimals(0)",
                      "LineColor(255)",
                      "PointType(1)",
                      "LineWidth(2)",
                      "ChartType(1)",
                      "ThisSerie(0)",
                      "Margin(2, 30)",
                      "LegendWidth(100)",
                      "Title(2, Oscillator DAC value Trend)",
                      QStringLiteral("OpenDataEx(1, 1, %1)").arg(count),
                      "ThisPoint(0)"};
    // Without points no value is handed over, but the data is still opened, scaled and closed.
    if (count > 0) calls << QStringLiteral("ThisValue(%1)").arg(count);
    calls << QStringLiteral("Scale(0, %1)").arg(lower) << QStringLiteral("Scale(1, %1)").arg(upper)
          << "CloseData(1)";
    return calls;
}

// Whether any descriptor of this process is open on the file. Linux tells it in /proc; Windows
// cannot remove a file that is open, which the test checks next.
bool openInThisProcess(const QString& path) {
#if !defined(Q_OS_LINUX)
    Q_UNUSED(path);
    return false;
#endif
    const QString target = QFileInfo(path).canonicalFilePath();
    // A file that is gone has no canonical path, which a descriptor on no file (a pipe under Wine)
    // would match; whether it is gone is asked apart.
    if (target.isEmpty()) return false;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) return true;
    return false;
}

// Pixels of the chart in the plotted line's colour (pure red), as the chart paints itself.
int redPixels(QWidget* chart) {
    // grab() paints the widget into an image whether or not it is on screen. In RGB32 an opaque
    // red pixel equals qRgb(255, 0, 0) exactly; blended pixels at the edge of the line do not
    // count.
    const QImage image = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(255, 0, 0)) ++n;
    return n;
}

// A log whose plotted values are `values`, with a line without adjustment (and the same value)
// after every third one.
QByteArray logOf(const std::vector<int>& values) {
    // The values are written as four hexadecimal digits, 255 as 00ff. Seven values give nine
    // lines, with unadjusted ones after the third and the sixth; as these repeat the value before
    // them, they change neither the bounds nor the points expected.
    QByteArray bytes;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QByteArray dac = QByteArray::number(values[i], 16).rightJustified(4, '0');
        bytes += statusLine(dac.constData(), '+');
        if (i % 3 == 2) bytes += statusLine(dac.constData(), '.');
    }
    return bytes;
}

// The points handed to the line series, which may be fewer than the values the chart keeps.
// Without a series the list is empty, so a comparison fails instead of reading through a null
// pointer.
QList<QPointF> drawnPoints() {
    const auto* series = qobject_cast<QLineSeries*>(Form_Graph->Graph1->chart()->series().value(0));
    return series ? series->points() : QList<QPointF>{};
}
}  // namespace

class TestPlot : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void plotOfALog_data();
    void plotOfALog();
    void logWrittenByLoggingPlotsInFull();
    void plottingAgainReappliesEverything();
    void logIsReadBesideTheEventLoop();
    void cancelledDialogDoesNothing();
    void copyThatFailsLeavesTheChart();
    void plantedLinkIsNotFollowed();
    void logInAFolderThatCannotBeWritten();
    void yearOfLogsIsDrawnReduced();
    void lonePointIsDrawn();
    void followsThePalette();
    void wheelBoxDragAndReset();
    void pointUnderThePointer();
    void zoomedInDrawsThePartInView();
    void exportWritesWhatIsPlotted();
    void exportThatFailsReportsAndLeavesNoFile();
    void exportOntoAFullDisk_data();
    void exportOntoAFullDisk();

private:
    std::unique_ptr<LoggingFixture> m_f;
};

void TestPlot::init() {
    m_f = std::make_unique<LoggingFixture>();
}
// No log needs closing here: the one test that starts logging presses Stop itself before it plots.
void TestPlot::cleanup() {
    m_f.reset();
}

void TestPlot::plotOfALog_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<QString>("error");  // empty: the plot is drawn; %1: the log's path
    QTest::newRow("maximum 55") << lines({{"0020", '.'}, {"0037", '+'}}) << QList<int>{55} << 28 << 61
                                << QString();
    QTest::newRow("maximum 65, minimum 10")
        << lines({{"000A", '+'}, {"0041", '-'}}) << QList<int>{10, 65} << 9 << 73 << QString();
    QTest::newRow("minimum 11") << lines({{"000b", 'F'}}) << QList<int>{11} << 9 << 13 << QString();
    QTest::newRow("all zero") << lines({{"0000", '+'}, {"0000", '.'}, {"0000", '='}}) << QList<int>{0, 0} << 0
                              << 1 << QString();
    QTest::newRow("every line without adjustment")
        << lines({{"0100", '.'}, {"0200", '.'}}) << QList<int>{} << 230 << 564 << QString();
    QTest::newRow("5 lines, 2 without adjustment")
        << lines({{"1F40", '+'}, {"1F41", '.'}, {"1F3F", '-'}, {"1F3E", '.'}, {"1F3E", '='}})
        << QList<int>{0x1F40, 0x1F3F, 0x1F3E} << 7198 << 8802 << QString();
    QTest::newRow("values above 65000 keep the starting minimum")
        << lines({{"FFFF", '+'}, {"FDE9", '-'}}) << QList<int>{0xFFFF, 0xFDE9} << 58500 << 72089 << QString();
    QTest::newRow("short lines count as plotted")
        << QByteArray("L .  12\r\nL .  0034 .\r\n") << QList<int>{0x12} << 16 << 58 << QString();
    // A log copied through a tool that changed its line ends, or put a byte order mark first: read
    // as the Stability window reads it.
    QByteArray lfOnly = lines({{"0100", '+'}, {"0110", '.'}, {"0120", '-'}});
    lfOnly.replace("\r\n", "\n");
    QTest::newRow("LF alone ends a line") << lfOnly << QList<int>{256, 288} << 230 << 318 << QString();
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + lines({{"0100", '+'}, {"0120", '-'}})
                                     << QList<int>{256, 288} << 230 << 318 << QString();
    QTest::newRow("Ctrl-Z ends the file") << lines({{"0100", '+'}}) + "\x1A" + "garbage\r\n"
                                          << QList<int>{256} << 230 << 283 << QString();
    QTest::newRow("empty file") << QByteArray() << QList<int>{} << 0 << 0
                                << QStringLiteral("'$' is not a valid integer value.\nLine 1 of %1");
    QTest::newRow("bad digit") << lines({{"0100", '+'}, {"01G0", '+'}}) << QList<int>{} << 0 << 0
                               << QStringLiteral("'$01G0' is not a valid integer value.\nLine 2 of %1");
    QTest::newRow("empty last line") << lines({{"0100", '+'}}) + "\r\n"
                                     << QList<int>{} << 0 << 0
                                     << QStringLiteral("'$' is not a valid integer value.\nLine 2 of %1");
    // The start of a compressed file: its bytes shown as they are, and where they are.
    static const char compressed[] = "\x1f\x8b\x08\x00u\x9dl\xe4\x02\x03\r\n\xed\x9d";
    QTest::newRow("binary garbage") << lines({{"0100", '+'}, {"0101", '-'}}) +
                                           QByteArray(compressed, sizeof compressed - 1)
                                    << QList<int>{} << 0 << 0
                                    << QString::fromLatin1("'$\x9dl\xe4\x02' is not a valid integer value.\nLine 3 of %1");
}

void TestPlot::plotOfALog() {
    QFETCH(QByteArray, log);
    QFETCH(QList<int>, values);
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(QString, error);
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("log.txt"), log));
    f.plot(f.path("log.txt"));

    RecordingChart& chart = *m_f->chart;
    QVERIFY(!openInThisProcess(f.path(kScratchCopyName)));  // closed however the plot ended
    QVERIFY(!QFileInfo::exists(f.path(kScratchCopyName)));  // and removed
    if (!error.isEmpty()) {
        QCOMPARE(f.errors.messages, QStringList{error.arg(QDir::toNativeSeparators(f.path("log.txt")))});
        QVERIFY(chart.calls().isEmpty());
        QVERIFY(!Form_Graph->isVisible());
        return;
    }
    QVERIFY(f.errors.messages.isEmpty());
    QCOMPARE(chart.calls(), plotCalls(int(values.size()), lower, upper));
    QCOMPARE(chart.values(), std::vector<double>(values.begin(), values.end()));
    QCOMPARE(chart.drawnValueCount(), int(values.size()));
    const auto* axisY = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
    QVERIFY(axisY);
    QCOMPARE(axisY->min(), double(lower));
    QCOMPARE(axisY->max(), double(upper));
    QVERIFY(Form_Graph->isVisible());
}

void TestPlot::logWrittenByLoggingPlotsInFull() {
    LoggingFixture& f = *m_f;
    const QString log = f.path("own.txt");
    f.start(log);
    const QList<std::pair<const char*, char>> received{{"1F40", '.'}, {"1F48", '+'}, {"1F44", '-'},
                                                       {"1F44", '.'}, {"1F45", '+'}, {"1f43", '-'}};
    int stamp = 0;
    for (const auto& [dac, change] : received) f.receive(statusLine(dac, change, ++stamp));
    Form1_Toolbar->Button5_Stop->click();
    QCOMPARE(QFileInfo(log).size(), 6 * 38);

    f.plot(log);
    QVERIFY(f.errors.messages.isEmpty());
    const OpenFileRequest& request = f.dialogs.dialogs->fileRequests.back();
    QCOMPARE(request.title, QStringLiteral("Open Log File"));
    QCOMPARE(request.fileName, QStringLiteral("Orvanel_Log_X"));  // the Plot dialog keeps its own
    QCOMPARE(request.defaultExt, QStringLiteral("txt"));
    QCOMPARE(request.filter, QStringLiteral("*.*"));
    QCOMPARE(request.initialDir, QDir::toNativeSeparators(QDir::currentPath()));

    RecordingChart& chart = *m_f->chart;
    // 0x1F40 = 8000 is the minimum, 0x1F48 = 8008 the maximum: 7200 and 8808.8 -> 8809, + 1.
    QCOMPARE(chart.calls(), plotCalls(4, 7200, 8810));
    QCOMPARE(chart.values(), (std::vector<double>{0x1F48, 0x1F44, 0x1F45, 0x1F43}));
    QVERIFY(!QFileInfo::exists(f.path(kScratchCopyName)));

    // What is drawn.
    QVERIFY(Form_Graph->isVisible());
    QCOMPARE(Form_Graph->windowTitle(), QStringLiteral("DAC Plot"));
    QCOMPARE(Form_Graph->frameGeometry(), QRect(184, 212, 596, 378));
    QCOMPARE(chart.geometry(), QRect(8, 7, 573, 334));
    QCOMPARE(chart.chart()->title(), QStringLiteral("Oscillator DAC value Trend"));
    const auto* axisY = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
    const auto* axisX = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(axisY && axisX);
    QCOMPARE(axisY->titleText(), QStringLiteral("DAC value (Decimal)"));
    QCOMPARE(axisX->titleText(), QStringLiteral("Frequency Adjustment Point"));
    QCOMPARE(axisY->labelFormat(), QStringLiteral("%.0f"));
    QCOMPARE(axisY->min(), 7200.0);
    QCOMPARE(axisY->max(), 8810.0);
    const auto* series = qobject_cast<QLineSeries*>(chart.chart()->series().value(0));
    QVERIFY(series);
    QCOMPARE(series->pen().color(), QColor(255, 0, 0));
    QCOMPARE(series->pen().width(), 2);
    QVERIFY(!series->pointsVisible());
    QCOMPARE(drawnPoints(), (QList<QPointF>{{1, 0x1F48}, {2, 0x1F44}, {3, 0x1F45}, {4, 0x1F43}}));
    QTRY_VERIFY(chart.paintCount() > 0);
}

void TestPlot::plottingAgainReappliesEverything() {
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("a.txt"), lines({{"0100", '+'}, {"0200", '-'}, {"0300", '+'}})));
    QVERIFY(writeFile(f.path("b.txt"), lines({{"0050", '+'}, {"0060", '.'}, {"0040", '-'}})));
    f.plot(f.path("a.txt"));
    f.plot(f.path("b.txt"));
    QVERIFY(f.errors.messages.isEmpty());
    RecordingChart& chart = *m_f->chart;
    QCOMPARE(chart.calls(), plotCalls(3, 230, 846) + plotCalls(2, 57, 107));
    QCOMPARE(chart.values(), (std::vector<double>{0x50, 0x40}));
    QCOMPARE(drawnPoints(), (QList<QPointF>{{1, 0x50}, {2, 0x40}}));
    QVERIFY(!QFileInfo::exists(f.path(kScratchCopyName)));
}

void TestPlot::logIsReadBesideTheEventLoop() {
    // The click returns before the log is read: the receive cycle's timer keeps its time while a
    // large log is copied and read. A Plot meanwhile reads the newer choice once the first is in,
    // and only the newer one is drawn.
    LoggingFixture& f = *m_f;
    QByteArray big;
    for (int i = 0; i < 200000; ++i) big += statusLine(i % 2 ? "0100" : "0200", '+');
    QVERIFY(writeFile(f.path("big.txt"), big));
    QVERIFY(writeFile(f.path("small.txt"), lines({{"0050", '+'}, {"0040", '-'}})));
    RecordingChart& chart = *m_f->chart;
    f.dialogs.dialogs->fileAnswers.push_back(f.path("big.txt"));
    Form1_Toolbar->Button6_PlotDac->click();
    QVERIFY(f.program->logging().plotReading());
    QVERIFY(chart.calls().isEmpty());
    f.plot(f.path("small.txt"));
    QVERIFY(f.errors.messages.isEmpty());
    QCOMPARE(chart.calls(), plotCalls(2, 57, 89));
    QCOMPARE(chart.values(), (std::vector<double>{0x50, 0x40}));
    QVERIFY(!QFileInfo::exists(f.path(kScratchCopyName)));
    QVERIFY(Form_Graph->isVisible());
}

void TestPlot::cancelledDialogDoesNothing() {
    LoggingFixture& f = *m_f;
    f.plot(std::nullopt);
    QCOMPARE(f.dialogs.dialogs->fileRequests.size(), size_t(1));
    QVERIFY(m_f->chart->calls().isEmpty());
    QVERIFY(!Form_Graph->isVisible());
    // The scratch copy is made only once a file has been chosen.
    QVERIFY(!QFile::exists(f.path(kScratchCopyName)));
    QVERIFY(f.errors.messages.isEmpty());
}

void TestPlot::copyThatFailsLeavesTheChart() {
    // A stale scratch copy must not be shown as the chosen file.
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("a.txt"), lines({{"0100", '+'}, {"0200", '-'}})));
    f.plot(f.path("a.txt"));
    Form_Graph->hide();
    RecordingChart& chart = *m_f->chart;
    const QStringList calls = chart.calls();
    const std::vector<double> values = chart.values();

    const QString missing = QDir::toNativeSeparators(f.path("missing.txt"));
    f.plot(missing);
    QCOMPARE(f.errors.messages,
             QStringList{QStringLiteral("Cannot copy %1 to %2: %3")
                             .arg(missing, QDir::toNativeSeparators(f.path(kScratchCopyName)),
                                  missingFileText())});
    QCOMPARE(chart.calls(), calls);
    QCOMPARE(chart.values(), values);
    QVERIFY(!Form_Graph->isVisible());
    QVERIFY(!QFileInfo::exists(f.path(kScratchCopyName)));
}

void TestPlot::plantedLinkIsNotFollowed() {
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut there, which Wine's shell writes past its own heap in a folder
    // past 260 characters (glibc stops it).
    if (underWine() && qEnvironmentVariableIsSet("ORVANEL_LONG_TEMP"))
        QSKIP("a shortcut in a folder past 260 characters breaks Wine's shell");
#endif
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("victim.cfg"), "someone else's file\r\n"));
    QVERIFY(QFile::link(f.path("victim.cfg"), f.path(kScratchCopyName)));
    QVERIFY(writeFile(f.path("a.txt"), lines({{"0100", '+'}})));
    f.plot(f.path("a.txt"));
    QVERIFY(f.errors.messages.isEmpty());
    QCOMPARE(readFile(f.path("victim.cfg")), QByteArray("someone else's file\r\n"));
    QVERIFY(!QFileInfo(f.path(kScratchCopyName)).isSymLink());
    QCOMPARE(Form_Graph->Graph1->values(), std::vector<double>{256});
}

// A log in a folder this user may only read (the recorder's logs, a share): the plot's copy is made
// in the program's own folder, not beside the log (where it cannot be, and where a year of logging
// would get a copy as large beside it), and removed once read.
void TestPlot::logInAFolderThatCannotBeWritten() {
    LoggingFixture& f = *m_f;
    QVERIFY(QDir().mkdir(f.path("logs")));
    const QString log = f.path("logs/recorder.txt");
    QVERIFY(writeFile(log, lines({{"0100", '+'}, {"0120", '-'}})));
    const ReadOnlyFolder readOnly(f.path("logs"));
    if (!readOnly.refusesNewFiles()) QSKIP("this file system lets this user write in any folder");
    f.plot(log);  // the dialog leaves the current folder at the log's
    QVERIFY2(f.errors.messages.isEmpty(), qPrintable(f.errors.messages.join('\n')));
    QCOMPARE(Form_Graph->Graph1->values(), (std::vector<double>{256, 288}));
    QCOMPARE(QDir(f.path("logs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"recorder.txt"});
    QVERIFY(!QFileInfo::exists(f.path(kScratchCopyName)));
}

void TestPlot::yearOfLogsIsDrawnReduced() {
    // 300,000 plotted values with one spike up and one down: every value is kept, the drawing
    // holds about two points per pixel column and still shows both extremes.
    LoggingFixture& f = *m_f;
    QByteArray log;
    log.reserve(300000 * 38);
    for (int i = 0; i < 300000; ++i) {
        // Apart from the two spikes the values stay between 7936 and 7999, one step up every 1000
        // lines, so 16383 and 256 are the sole extremes and losing either in the reduction would
        // show.
        const int dac = i == 123457 ? 0x3FFF : i == 234567 ? 0x0100 : 0x1F00 + (i / 1000) % 64;
        log += statusLine(QByteArray::number(dac, 16).rightJustified(4, '0').constData(), '+');
    }
    QVERIFY(writeFile(f.path("year.txt"), log));
    f.plot(f.path("year.txt"));
    QVERIFY(f.errors.messages.isEmpty());
    RecordingChart& chart = *m_f->chart;
    QCOMPARE(chart.values().size(), size_t(300000));
    QCOMPARE(chart.values()[123457], double(0x3FFF));
    QCOMPARE(chart.calls().filter("ThisValue"), QStringList{"ThisValue(300000)"});

    const QList<QPointF> points = drawnPoints();
    // Counted in device pixels, so a screen with a higher scale may hold more points. Two a column
    // are enough for the lowest and the highest value in it.
    const int columns = int(std::ceil(chart.chart()->plotArea().width() * chart.devicePixelRatioF()));
    QVERIFY2(points.size() > 0 && points.size() <= 2 * columns, qPrintable(QString::number(points.size())));
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    QCOMPARE(high->y(), double(0x3FFF));
    QCOMPARE(high->x(), 123458.0);  // points are numbered from 1
    QCOMPARE(low->y(), double(0x0100));
    // The two points of a column must keep their order along the x axis, or the line would run
    // backwards.
    QVERIFY(std::is_sorted(points.begin(), points.end(),
                           [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    QTRY_VERIFY(chart.paintCount() > 0);
}

void TestPlot::followsThePalette() {
    // On a dark palette the chart's background is dark, its title and tick labels light.
    LoggingFixture& f = *m_f;
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    // Set on the window and not on the chart, which inherits it as its child.
    Form_Graph->setPalette(dark);
    QVERIFY(writeFile(f.path("a.txt"), lines({{"0100", '+'}, {"0200", '-'}, {"0300", '+'}})));
    f.plot(f.path("a.txt"));
    QVERIFY(QTest::qWaitForWindowExposed(Form_Graph));
    const QImage image = Form_Graph->Graph1->grab().toImage();
    int light = 0, black = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixel(x, y);
            // Near-grey bright pixels are text in the palette's 230; the red line is too strongly
            // coloured to be counted with it.
            light += c.lightness() > 170 && c.saturation() < 40;
            // The palette's darkest colour has a lightness of 20, so a pixel below 12 can only
            // come from something still painted in black, such as text that did not follow the
            // palette.
            black += c.lightness() < 12;
        }
    QVERIFY(QColor(image.pixel(3, 3)).lightness() < 60);
    QVERIFY(light > 200);  // the title, the axis titles and the tick labels
    QCOMPARE(black, 0);
}

void TestPlot::lonePointIsDrawn() {
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("one.txt"), lines({{"0100", '.'}, {"0200", '+'}, {"0300", '.'}})));
    f.plot(f.path("one.txt"));
    QVERIFY(f.errors.messages.isEmpty());
    RecordingChart& chart = *m_f->chart;
    QCOMPARE(chart.values(), std::vector<double>{0x200});
    // The plot area gets its size when the chart is laid out, so it is awaited before pixels are
    // counted.
    QTRY_VERIFY(chart.chart()->plotArea().width() > 0);
    // A line through one point has no length, so the point needs a mark of its own to be seen. At
    // least 12 pure red pixels are asked for.
    QVERIFY2(redPixels(&chart) >= 12, qPrintable(QString::number(redPixels(&chart))));
}

void TestPlot::wheelBoxDragAndReset() {
    LoggingFixture& f = *m_f;
    std::vector<int> ramp(1000);
    for (int i = 0; i < 1000; ++i) ramp[std::size_t(i)] = 1000 + i;
    QVERIFY(writeFile(f.path("ramp.txt"), logOf(ramp)));
    f.plot(f.path("ramp.txt"));
    RecordingChart& chart = *m_f->chart;
    QWidget* canvas = chart.view()->viewport();
    QTRY_VERIFY(chart.chart()->plotArea().width() > 0);
    const TChartfx::View first = chart.firstView();
    // The first view: every point across, the plot's bounds up (900 and 2200 + 1).
    QCOMPARE(chart.currentView(), (TChartfx::View{1, 1000, 900, 2200}));
    const QPoint middle = chart.chart()->plotArea().center().toPoint();

    // One notch of the wheel zooms in by a quarter about the pointer: the value there stays put.
    const QPointF anchor = chart.valueAt(middle);
    // An angle of 120 is one notch, as Qt counts in eighths of a degree and a usual wheel turns by
    // 15. The width of 999 shrinks to 799.2.
    QWheelEvent wheel(middle, canvas->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    TChartfx::View v = chart.currentView();
    QVERIFY(qAbs((v.right - v.left) - (first.right - first.left) / 1.25) < 1e-6);
    QVERIFY(qAbs(chart.valueAt(middle).x() - anchor.x()) < 1e-6);
    QVERIFY(qAbs(chart.valueAt(middle).y() - anchor.y()) < 1e-6);
    const auto* axisX = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Horizontal).value(0));
    QCOMPARE(axisX->min(), v.left);
    QCOMPARE(axisX->max(), v.right);

    // A box dragged with the left button becomes the view.
    const QPoint from = middle - QPoint(60, 40), to = middle + QPoint(20, 30);
    // Read before the drag, since the drag changes the view and with it what valueAt() returns for
    // the same pixels.
    const QPointF topLeft = chart.valueAt(from), bottomRight = chart.valueAt(to);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    v = chart.currentView();
    // Pixels count downwards but values upwards, so the lower bound comes from the bottom right
    // corner and the upper one from the top left.
    QCOMPARE(v, (TChartfx::View{topLeft.x(), bottomRight.x(), bottomRight.y(), topLeft.y()}));

    // The middle button drags the view with the pointer.
    const double across = v.right - v.left;
    const double perPixel = across / chart.chart()->plotArea().width();
    QTest::mousePress(canvas, Qt::MiddleButton, {}, middle);
    QTest::mouseMove(canvas, middle + QPoint(50, 0));
    QTest::mouseRelease(canvas, Qt::MiddleButton, {}, middle + QPoint(50, 0));
    // Pulling the content 50 pixels to the right brings smaller numbers into view, so the left
    // edge goes down by what 50 pixels span. The width must stay the same.
    QVERIFY(qAbs(chart.currentView().left - (v.left - 50 * perPixel)) < 1e-6);
    QCOMPARE(chart.currentView().right - chart.currentView().left, across);

    // A double click shows the first view again; zooming out stops there, and so does a drag.
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, middle);
    QCOMPARE(chart.currentView(), first);
    // Three notches outwards from the first view: it is the widest one, so nothing may change.
    QWheelEvent out(middle, canvas->mapToGlobal(middle), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &out);
    QCOMPARE(chart.currentView(), first);
    QTest::keyClick(chart.view(), Qt::Key_Plus);
    QTest::keyClick(chart.view(), Qt::Key_Right);
    // The width shows that the plus key zoomed in. Home must then undo the zoom and the move to
    // the right together.
    QVERIFY(chart.currentView().right - chart.currentView().left < first.right - first.left);
    QTest::keyClick(chart.view(), Qt::Key_Home);
    QCOMPARE(chart.currentView(), first);

    // A new plot shows its own first view, whatever was shown before.
    QTest::keyClick(chart.view(), Qt::Key_Plus);
    f.plot(f.path("ramp.txt"));
    QCOMPARE(chart.currentView(), first);
}

void TestPlot::pointUnderThePointer() {
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("few.txt"), logOf({0x100, 0x180, 0x120, 0x1F0, 0x110})));
    f.plot(f.path("few.txt"));
    RecordingChart& chart = *m_f->chart;
    QWidget* canvas = chart.view()->viewport();
    QTRY_VERIFY(chart.chart()->plotArea().width() > 0);
    QCOMPARE(chart.pointText(), QString());
    // On the line near point 4, a little to its left and below: that point.
    const QPointF four = chart.chart()->mapToPosition(QPointF(4, 0x1F0));
    // The point goes from values through the chart and the scene to pixels of the view, the units
    // pointAt() takes. The offset shows that a near miss still finds the point.
    const QPoint near = chart.view()->mapFromScene(chart.chart()->mapToScene(four)) + QPoint(-3, 2);
    // The event is sent straight to the canvas, so the test does not depend on where the real
    // pointer is.
    const auto moveTo = [canvas](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    };
    moveTo(near);
    QCOMPARE(chart.pointAt(near), std::optional<int>(4));
    QCOMPARE(chart.pointText(), QStringLiteral("Point 4   DAC 496"));
    // Outside the plot area nothing is named.
    moveTo(QPoint(2, 2));
    QCOMPARE(chart.pointText(), QString());
    QCOMPARE(chart.pointAt(QPoint(2, 2)), std::nullopt);
}

void TestPlot::zoomedInDrawsThePartInView() {
    // 200,000 values with a spike: zoomed in about it, the drawing holds the points in view (and
    // one beyond each side), every one of them, and the spike.
    LoggingFixture& f = *m_f;
    std::vector<int> values(200000);
    // Index 150000 is point 150001, as points are numbered from 1. The other values stay between
    // 7936 and 7985, so the spike cannot be confused with them.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i == 150000 ? 0x3000 : 0x1F00 + int(i % 50);
    QVERIFY(writeFile(f.path("long.txt"), logOf(values)));
    f.plot(f.path("long.txt"));
    RecordingChart& chart = *m_f->chart;
    QTRY_VERIFY(chart.chart()->plotArea().width() > 0);
    // The edges lie between points: 149901 to 150200 are in view, 300 of them, and one more on
    // each side lets the line run out to the edges. That makes 302.
    chart.showView({149900.5, 150200.5, 0, 20000});
    const QList<QPointF> points = drawnPoints();
    QCOMPARE(points.size(), 302);  // points 149900 to 150201
    QCOMPARE(points.first().x(), 149900.0);
    QCOMPARE(points.last().x(), 150201.0);
    QVERIFY(std::find(points.begin(), points.end(), QPointF(150001, 0x3000)) != points.end());
    // Wider than the plot area: two points a column at most, the spike among them.
    chart.showView({100000, 190000, 0, 20000});
    const QList<QPointF> reduced = drawnPoints();
    const int columns = int(std::ceil(chart.chart()->plotArea().width() * chart.devicePixelRatioF()));
    QVERIFY(reduced.size() <= 2 * columns);
    QVERIFY(std::find(reduced.begin(), reduced.end(), QPointF(150001, 0x3000)) != reduced.end());
    QVERIFY(reduced.first().x() >= 99999 && reduced.last().x() <= 190001);
}

void TestPlot::exportWritesWhatIsPlotted() {
    LoggingFixture& f = *m_f;
    const std::vector<int> values{0x100, 0x180, 0x120, 0x1F0, 0x110, 0x0FF, 0x101};
    QVERIFY(writeFile(f.path("few.txt"), logOf(values)));
    f.plot(f.path("few.txt"));
    RecordingChart& chart = *m_f->chart;
    QTRY_VERIFY(chart.chart()->plotArea().width() > 0);
    QTest::keyClick(chart.view(), Qt::Key_Plus);  // the images show the view, the CSV every point

    // The answers are used up in this order, one for each export below; the empty one stands for a
    // cancelled dialog.
    f.dialogs.dialogs->saveAnswers = {f.path("plot.csv"), f.path("plot.png"), f.path("plot.svg"), std::nullopt};
    Form_Graph->exportChart(TForm_Graph::ExportFormat::Csv);
    Form_Graph->exportChart(TForm_Graph::ExportFormat::Png);
    Form_Graph->exportChart(TForm_Graph::ExportFormat::Svg);
    Form_Graph->exportChart(TForm_Graph::ExportFormat::Csv);  // cancelled
    QVERIFY(f.errors.messages.isEmpty());

    // Lines end in LF and the index starts at 1, so the file goes on with 1,256 and 2,384. It
    // lists all seven points although the view is zoomed in.
    QByteArray csv = "index,DAC\n";
    for (std::size_t i = 0; i < values.size(); ++i)
        csv += QByteArray::number(qulonglong(i + 1)) + ',' + QByteArray::number(values[i]) + '\n';
    QCOMPARE(readFile(f.path("plot.csv")), csv);
    const QImage png(f.path("plot.png"), "PNG");
    QVERIFY(!png.isNull());
    // The image has the chart's size in device pixels, so on a scaled screen it is larger than the
    // widget's own measure.
    QCOMPARE(png.size(), chart.size() * chart.devicePixelRatioF());
    QVERIFY(QSvgRenderer(f.path("plot.svg")).isValid());
    // Found in the raw file, so the title is stored as text and not as outlines.
    QVERIFY(readFile(f.path("plot.svg")).contains("Oscillator DAC value Trend"));

    const auto& requests = f.dialogs.dialogs->saveRequests;
    QCOMPARE(requests.size(), std::size_t(4));
    QCOMPARE(requests[0].title, QStringLiteral("Export CSV"));
    QCOMPARE(requests[0].defaultExt, QStringLiteral("csv"));
    QCOMPARE(requests[1].title, QStringLiteral("Export PNG"));
    QCOMPARE(requests[2].filter, QStringLiteral("SVG drawing (*.svg)"));
    // One CSV file although two such exports were asked for: the cancelled one wrote nothing.
    QCOMPARE(QDir(f.path(".")).entryList({"*.csv"}), QStringList{"plot.csv"});
}

void TestPlot::exportThatFailsReportsAndLeavesNoFile() {
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("few.txt"), logOf({0x100, 0x180})));
    f.plot(f.path("few.txt"));
    const QString inMissingFolder = f.path("no such folder/plot.csv");
    f.dialogs.dialogs->saveAnswers = {inMissingFolder};
    // As the chart's menu runs it: through the handler, which shows the error box.
    runHandler([] { Form_Graph->exportChart(TForm_Graph::ExportFormat::Csv); });
    QCOMPARE(f.errors.messages.size(), qsizetype(1));
    // Only the beginning is compared; the reason behind the colon is left open.
    QVERIFY2(f.errors.messages[0].startsWith(QStringLiteral("Cannot write %1: ").arg(QDir::toNativeSeparators(inMissingFolder))),
             qPrintable(f.errors.messages[0]));
    QVERIFY(!QFileInfo::exists(inMissingFolder));
}

// The format travels as an int, a type the data table knows by itself, and is turned back into the
// enum for the call.
void TestPlot::exportOntoAFullDisk_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("CSV") << int(TForm_Graph::ExportFormat::Csv) << "plot.csv";
    QTest::newRow("PNG") << int(TForm_Graph::ExportFormat::Png) << "plot.png";
    QTest::newRow("SVG") << int(TForm_Graph::ExportFormat::Svg) << "plot.svg";
}

// An export onto a disk that is full: the file it would replace stays as it was, the box says
// why in the system's words, and nothing else is left on the disk.
void TestPlot::exportOntoAFullDisk() {
    QFETCH(int, format);
    QFETCH(QString, name);
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("few.txt"), logOf({0x100, 0x180, 0x120})));
    f.plot(f.path("few.txt"));
    SmallDisk disk(f.path("disk"));
    if (!disk.mounted()) QSKIP("no small file system can be mounted here");
    const QString target = f.path("disk/" + name);
    // The old export must be written before the disk is filled, as there would be no room for it
    // afterwards.
    QVERIFY(writeFile(target, "the export before\n"));
    QVERIFY(SmallDisk::fill(f.path("disk/filler")));

    f.dialogs.dialogs->saveAnswers = {target};
    runHandler([format] { Form_Graph->exportChart(TForm_Graph::ExportFormat(format)); });
    QCOMPARE(f.errors.messages,
             QStringList{QStringLiteral("Cannot write %1: %2").arg(target, QString::fromLocal8Bit(strerror(ENOSPC)))});
    QCOMPARE(readFile(target), QByteArray("the export before\n"));
    // Hidden entries are listed too, so that a temporary file left by the failed export would show
    // up next to the filler and the target.
    QCOMPARE(QDir(f.path("disk")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"filler", name}));
}

QTEST_MAIN(TestPlot)
#include "test_plot.moc"
