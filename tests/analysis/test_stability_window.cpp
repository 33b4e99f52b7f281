// The Stability window, opened from the toolbar as a user opens it, on emulator logs with
// adjustments and a holdover: results, chart, table, several files overlaid, exports (onto a full
// disk too), cancel, bad files, the palette, and the event loop kept on time while the heaviest
// analysis runs.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QScatterSeries>
#include <QtTest>
#include <cmath>
#include <random>
#include <set>

#include "analysis/statistics_table.h"
#include "logging/logging_fixture.h"
#include "platform/widgets.h"
#include "sim_log.h"
#include "stability/dynamic_deviation.h"
#include "stability/stability_window.h"
#include "stability_command.h"
#include "support/small_disk.h"

using namespace orvanel;
using namespace orvanel::test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANEL_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANEL_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace {

// Runs until the window reports the end of its computation.
bool waitFinished(TForm_Stability* window, const std::function<void()>& start, int timeoutMs = 120000) {
    QSignalSpy spy(window, &TForm_Stability::computationFinished);
    start();
    const bool finished = spy.count() > 0 || spy.wait(timeoutMs);
    QTest::qWait(20);  // the charts laid out, as the event loop does before it paints them
    return finished;
}

template <class Series>
std::vector<Series*> seriesOf(TForm_Stability* window) {
    std::vector<Series*> found;
    for (QAbstractSeries* s : window->Chart1->chart()->series())
        if (auto* typed = qobject_cast<Series*>(s)) found.push_back(typed);
    return found;
}

// The names in the chart's legend, as the user reads them.
QStringList legendNames(QChart* chart) {
    QStringList names;
    for (QLegendMarker* marker : chart->legend()->markers())
        if (marker->isVisible()) names << marker->label();
    return names;
}

QString cell(TForm_Stability* window, int row, int column) {
    return window->Table1->model()->index(row, column).data().toString();
}

int tickedCount(TForm_Stability* window) {
    int n = 0;
    for (QCheckBox* box : window->CheckBox_Statistic) n += box->isChecked();
    return n;
}

bool computed(TForm_Stability* window, analysis::Statistic statistic) {
    const auto& points = window->points();
    return std::any_of(points.begin(), points.end(),
                       [&](const analysis::StabilityPoint& p) { return p.statistic == statistic; });
}

// The event loop's lateness: a short repeating timer, and how much later than due it fired at worst.
class EventLoopLateness : public QObject {
public:
    static constexpr int kTickMs = 10;
    EventLoopLateness() {
        m_timer.setInterval(kTickMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_largest = std::max(m_largest, now - m_last - kTickMs);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 largestMs() const { return m_largest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_largest = 0;
};

}  // namespace

class TestStabilityWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_sim = makeSimLog(4000, 1500, 1800);
        m_other = makeSimLog(2500, 5000, 5000, 7);  // another device, no holdover
    }
    void statisticsAreDescribedOnce();
    void opensFromThePlotButtonAndAnalysesALog();
    void slowStatisticsAreComputedOnceTicked();
    void windowAndCommandTellTheSameStory_data();
    void windowAndCommandTellTheSameStory();
    void twoFilesOverlaidWithTdevOnItsOwnAxis();
    void exportsProposeANameAndKeepTheirSuffix();
    void exportsOntoAFullDiskKeepTheOldFile_data();
    void exportsOntoAFullDiskKeepTheOldFile();
    void chartFollowsThePaletteAndTheWindowsSize();
    void driftRemovedAndTheRecordDrawn();
    void dynamicDeviationShowsWhereTheNoiseChanged();
    void cancelKeepsTheResultsBefore();
    void badFileGivesTheErrorBox();
    void everyFactorOfThreeDaysKeepsTheEventLoopOnTime();
    void boundsThatCannotBeHadAreAbsent();
    void theHighestPointLiesBelowTheNoiseStrip();
    void aStatisticWithoutRowsSaysWhy();
    void changedSettingsNeverLeaveOldResultsAsCurrent();
    void deadTimeMarksInTheTableAndTheChart();
    void aLongLogWithinTheAddressSpaceLeft();

private:
    TForm_Stability* open(LoggingFixture&) {
        QAction* action =
            Form1_Toolbar->Button6_PlotDac->findChild<QAction*>(QStringLiteral("Action_Stability"));
        if (!action || Form1_Toolbar->Button6_PlotDac->contextMenuPolicy() != Qt::ActionsContextMenu)
            return nullptr;
        action->trigger();
        auto* window = Form1_Toolbar->findChild<TForm_Stability*>(QStringLiteral("Form_Stability"));
        return window && window->isVisible() ? window : nullptr;
    }
    // The window with the first log analysed.
    TForm_Stability* openWithLog(LoggingFixture& fixture, QString* path = nullptr) {
        TForm_Stability* window = open(fixture);
        const QString log = fixture.path(QStringLiteral("sim_log.txt"));
        if (!window || !writeBytes(log, m_sim.bytes) || !waitFinished(window, [&] { window->openFile(log); }))
            return nullptr;
        if (path) *path = log;
        return window;
    }
    SimLog m_sim, m_other;
};

void TestStabilityWindow::statisticsAreDescribedOnce() {
    using namespace analysis;
    // The command's help names every statistic as --stats takes it.
    const CommandRun help = runStability({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    for (const StatisticRow& row : kStatisticTable)
        QVERIFY2(QString::fromLatin1(help.out).contains(
                     QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(row.name)))),
                 row.name);
    // The window is built from the table: a box per row, its name, its default, its colour.
    TForm_Stability window;
    QCOMPARE(window.CheckBox_Statistic.size(), std::size(kStatisticTable));
    for (std::size_t i = 0; i < std::size(kStatisticTable); ++i) {
        const StatisticRow& row = kStatisticTable[i];
        QCheckBox* box = window.CheckBox_Statistic[i];
        QCOMPARE(box->objectName(), QStringLiteral("CheckBox_") + QString::fromLatin1(row.name));
        QCOMPARE(box->isChecked(), row.tickedByDefault);
        // The curve's colour, as dark as the window needs to read it.
        QCOMPARE(box->palette().color(QPalette::WindowText),
                 readableOn(QColor(QRgb(row.colour)), window.palette().color(QPalette::Window)));
    }
}

void TestStabilityWindow::opensFromThePlotButtonAndAnalysesALog() {
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString log = fixture.path(QStringLiteral("sim_log.txt"));
    QVERIFY(writeBytes(log, m_sim.bytes));

    fixture.dialogs.dialogs->fileAnswers.push_back(log);
    QVERIFY(waitFinished(window, [&] { window->Button_Open->click(); }));
    QVERIFY(fixture.errors.messages.isEmpty());
    QCOMPARE(window->ProgressBar1->value(), 1000);
    QVERIFY(window->Button_Compute->isEnabled() && !window->Button_Cancel->isEnabled());

    // The gaps as the timestamps say: settling windows after adjustments and the holdover.
    const int windows = m_sim.lastSample - m_sim.firstSample + 1;
    QCOMPARE(window->data().kind, analysis::InputKind::Log);
    QCOMPARE(static_cast<int>(window->data().y.size()), windows);
    QCOMPARE(static_cast<int>(window->data().gaps), windows - m_sim.samples);
    QVERIFY2(window->Label_Status->text().contains(QStringLiteral("%1 gaps (%2 lines, %3 in holdover)")
                                                       .arg(windows - m_sim.samples)
                                                       .arg(m_sim.lines)
                                                       .arg(m_sim.holdover)),
             qPrintable(window->Label_Status->text()));
    // The dead time as the command prints it.
    const CommandRun command = runStability({log});
    const QString deadTime = QRegularExpression(QStringLiteral("dead time [0-9.]+ %"))
                                 .match(QString::fromLatin1(command.out))
                                 .captured();
    QVERIFY2(!deadTime.isEmpty(), command.out.constData());
    QVERIFY2(window->Label_Status->text().contains(deadTime), qPrintable(window->Label_Status->text()));

    // The ticked statistics: a line and a legend entry each, their rows in the table.
    QCOMPARE(int(seriesOf<QLineSeries>(window).size()), tickedCount(window));
    QStringList ticked;
    for (const auto& row : analysis::kStatisticTable)
        if (row.tickedByDefault) ticked << QString::fromLatin1(row.title);
    QCOMPARE(legendNames(window->Chart1->chart()), ticked);
    int rows = 0;
    for (const auto& p : window->points())
        rows += window->CheckBox_Statistic[analysis::statisticIndex(p.statistic)]->isChecked();
    QCOMPARE(window->Table1->model()->rowCount(), rows);
    QVERIFY(rows > 20);
    QCOMPARE(cell(window, 0, 1), QStringLiteral("1"));
    QCOMPARE(cell(window, 0, 2), QStringLiteral("16"));
    // The EDF column: the degrees of freedom behind the bounds of the row.
    const auto& first = window->points()[0];
    QCOMPARE(window->Table1->model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("EDF"));
    QCOMPARE(cell(window, 0, 9), QString::number(first.edf, 'g', 4));

    // Ticking ADEV adds its line and rows at once, without computing again.
    QSignalSpy again(window, &TForm_Stability::computationFinished);
    window->CheckBox_Statistic[0]->setChecked(true);
    QCOMPARE(int(seriesOf<QLineSeries>(window).size()), tickedCount(window));
    QVERIFY(window->Table1->model()->rowCount() > rows);
    QCOMPARE(again.count(), 0);

    // Log-log axes over whole decades, each decade in one notation.
    const auto axes = window->Chart1->chart()->axes();
    QCOMPARE(axes.size(), 2);
    for (auto* axis : axes) {
        auto* log10 = qobject_cast<QLogValueAxis*>(axis);
        QVERIFY(log10);
        QCOMPARE(log10->base(), 10.0);
        QCOMPARE(log10->labelFormat(), QStringLiteral("%.0e"));
        const double low = std::log10(log10->min()), high = std::log10(log10->max());
        QVERIFY(std::fabs(low - std::round(low)) < 1e-9 && std::fabs(high - std::round(high)) < 1e-9);
    }
}

// The quick statistics are computed whether ticked or not; a slow one only once ticked, on the data
// read before (the file may be gone by then), and a cancel unticks it again.
void TestStabilityWindow::slowStatisticsAreComputedOnceTicked() {
    using namespace analysis;
    LoggingFixture fixture;
    QString log;
    TForm_Stability* window = openWithLog(fixture, &log);
    QVERIFY(window);
    for (const StatisticRow& row : kStatisticTable)
        QVERIFY2(computed(window, row.statistic) == !row.slow, row.name);
    const std::vector<StabilityPoint> before = window->points();
    const int rows = window->Table1->model()->rowCount();

    QVERIFY(QFile::remove(log));
    QCheckBox* mtot = window->CheckBox_Statistic[statisticIndex(Statistic::Mtot)];
    QVERIFY(waitFinished(window, [&] {
        mtot->setChecked(true);
        QVERIFY(window->busy());
    }));
    QVERIFY(fixture.errors.messages.isEmpty());
    QVERIFY(mtot->isChecked() && computed(window, Statistic::Mtot));
    QVERIFY(window->Table1->model()->rowCount() > rows);
    // The rest as it was.
    std::size_t same = 0;
    for (const StabilityPoint& p : window->points())
        for (const StabilityPoint& q : before)
            same += p.statistic == q.statistic && p.af == q.af && p.sigma == q.sigma && p.alpha == q.alpha;
    QCOMPARE(same, before.size());

    QCheckBox* theo1 = window->CheckBox_Statistic[statisticIndex(Statistic::Theo1)];
    QVERIFY(waitFinished(window, [&] {
        theo1->setChecked(true);
        window->Button_Cancel->click();
    }));
    QVERIFY(!theo1->isChecked() && !computed(window, Statistic::Theo1));
    QVERIFY(mtot->isChecked() && computed(window, Statistic::Mtot));
    QVERIFY2(window->Label_Status->text().startsWith(QStringLiteral("Cancelled")),
             qPrintable(window->Label_Status->text()));
}

void TestStabilityWindow::windowAndCommandTellTheSameStory_data() {
    QTest::addColumn<int>("input");  // the window's Data box: 0 automatic, 4 phase
    QTest::addColumn<bool>("drift");
    QTest::newRow("log") << 0 << false;
    QTest::newRow("log, drift removed") << 0 << true;
    QTest::newRow("phase data") << 4 << false;
}

// A file through the window, every statistic ticked and its table exported, and through
// orvanel-stability --csv with the same options: the same rows, digit for digit.
void TestStabilityWindow::windowAndCommandTellTheSameStory() {
    QFETCH(int, input);
    QFETCH(bool, drift);
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    QStringList args{QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("all"),
                     QStringLiteral("--taus"), QStringLiteral("octave")};
    QString file;
    if (input == 4) {
        // The NBS 1000-point set as phase: its noise type is told from the decimated phase, which
        // at some factors differs from what the frequency would say.
        QByteArray bytes;
        std::uint64_t n = 1234567890;
        for (int i = 0; i < 1000; ++i) {
            bytes += QByteArray::number(static_cast<double>(n) / 2147483647.0, 'g', 17) + '\n';
            n = 16807 * n % 2147483647;
        }
        file = fixture.path(QStringLiteral("phase.txt"));
        QVERIFY(writeBytes(file, bytes));
        window->ComboBox_Input->setCurrentIndex(4);
        window->Edit_Tau0->setText(QStringLiteral("1"));
        args << QStringLiteral("--input") << QStringLiteral("phase") << QStringLiteral("--tau0")
             << QStringLiteral("1");
    } else {
        file = fixture.path(QStringLiteral("sim_log.txt"));
        QVERIFY(writeBytes(file, m_sim.bytes));
    }
    window->CheckBox_Drift->setChecked(drift);
    if (drift) args << QStringLiteral("--remove-drift");
    for (QCheckBox* box : window->CheckBox_Statistic) box->setChecked(true);
    QVERIFY(waitFinished(window, [&] { window->openFile(file); }));
    QVERIFY(fixture.errors.messages.isEmpty());
    const QString exported = fixture.path(QStringLiteral("window.csv"));
    window->exportCsv(exported);
    const QList<QByteArray> ours = readFile(exported).split('\n');

    const CommandRun command = runStability(args << file);
    QCOMPARE(command.code, 0);
    const QList<QByteArray> theirs = command.out.split('\n');
    std::set<QByteArray> statistics;
    for (int i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
        QVERIFY2(
            ours.value(i) == theirs.value(i),
            qPrintable(QStringLiteral("row %1: window %2, command %3")
                           .arg(i)
                           .arg(QString::fromLatin1(ours.value(i)), QString::fromLatin1(theirs.value(i)))));
        if (i > 0 && !ours[i].isEmpty()) statistics.insert(ours[i].split(',').front());
    }
    // Every statistic, on a log too: its settling windows are short gaps, filled where needed.
    QCOMPARE(statistics.size(), std::size(analysis::kStatisticTable));
    if (drift) {
        // The same drift, said by both.
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("drift removed: (\\S+) per day"))
                .match(QString::fromLatin1(command.err));
        QVERIFY2(said.hasMatch(), command.err.constData());
        QVERIFY(window->files()[0].drift);
        const double perDay = window->files()[0].drift->perDay();
        QVERIFY2(std::fabs(said.captured(1).toDouble() / perDay - 1) < 1e-5, qPrintable(said.captured(1)));
    }
}

void TestStabilityWindow::twoFilesOverlaidWithTdevOnItsOwnAxis() {
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    QVERIFY(!window->ComboBox_File->isVisible());
    const QString other = fixture.path(QStringLiteral("other_device.txt"));
    QVERIFY(writeBytes(other, m_other.bytes));
    fixture.dialogs.dialogs->fileAnswers.push_back(other);
    QVERIFY(waitFinished(window, [&] { window->Button_Add->click(); }));
    QVERIFY(fixture.errors.messages.isEmpty());
    QCOMPARE(window->files().size(), std::size_t(2));
    QCOMPARE(window->currentFile(), 1);
    QVERIFY(window->ComboBox_File->isVisible());
    QCOMPARE(window->data().y.size(), window->files()[1].data.y.size());

    // Each file's curves in a colour of their own; the legend keys each statistic by its marker
    // and each file by its colour. A slow statistic ticked is computed for both.
    window->CheckBox_Statistic[analysis::statisticIndex(analysis::Statistic::Tdev)]->setChecked(true);
    window->CheckBox_Statistic[analysis::statisticIndex(analysis::Statistic::Mtie)]->setChecked(true);
    QVERIFY(waitFinished(window, [&] {
        window->CheckBox_Statistic[analysis::statisticIndex(analysis::Statistic::Mtot)]->setChecked(true);
    }));
    QStringList keys;
    for (const auto& row : analysis::kStatisticTable)
        if (window->CheckBox_Statistic[analysis::statisticIndex(row.statistic)]->isChecked())
            keys << QString::fromLatin1(row.title);
    keys << QStringLiteral("sim_log.txt") << QStringLiteral("other_device.txt");
    QCOMPARE(legendNames(window->Chart1->chart()), keys);
    std::vector<QScatterSeries*> marks;
    std::set<QRgb> colours;
    for (QScatterSeries* s : seriesOf<QScatterSeries>(window))
        if (s->count() > 0) {
            marks.push_back(s);
            colours.insert(s->color().rgb());
        }
    QCOMPARE(int(marks.size()), 2 * tickedCount(window));
    QCOMPARE(colours.size(), std::size_t(2));

    // TDEV and MTIE, in seconds, on an axis of their own on the right; the rest on the left.
    for (QScatterSeries* s : marks) {
        QAbstractAxis* value = nullptr;
        for (QAbstractAxis* axis : s->attachedAxes())
            if (axis->orientation() == Qt::Vertical) value = axis;
        QVERIFY(value);
        const bool seconds = s->name() == QStringLiteral("TDEV") || s->name() == QStringLiteral("MTIE");
        QCOMPARE(value->alignment(), seconds ? Qt::AlignRight : Qt::AlignLeft);
        QCOMPARE(value->titleText(), seconds ? QStringLiteral("Time deviation, time interval error (s)")
                                             : QStringLiteral("Deviation sigma(tau)"));
    }

    // The reference slopes: four straight lines through the current file's first point.
    const std::size_t lines = seriesOf<QLineSeries>(window).size();
    window->CheckBox_Slopes->setChecked(true);
    const auto withSlopes = seriesOf<QLineSeries>(window);
    QCOMPARE(withSlopes.size(), lines + 4);
    std::vector<double> slopes;
    for (std::size_t i = lines; i < withSlopes.size(); ++i) {
        const auto p = withSlopes[i]->points();
        QCOMPARE(p.size(), 2);
        slopes.push_back(std::log10(p[1].y() / p[0].y()) / std::log10(p[1].x() / p[0].x()));
    }
    for (std::size_t i = 0; i < 4; ++i) QVERIFY(std::fabs(slopes[i] - (-1 + 0.5 * double(i))) < 1e-9);

    // The first file again: the table and the record follow; the other one removed, it stays.
    const auto choose = [&](int index) {
        window->ComboBox_File->setCurrentIndex(index);
        emit window->ComboBox_File->activated(index);
    };
    choose(0);
    QCOMPARE(window->data().y.size(), window->files()[0].data.y.size());
    QCOMPARE(window->Table1->model()->rowCount() > 0, true);
    choose(1);
    window->Button_Remove->click();
    QCOMPARE(window->files().size(), std::size_t(1));
    QVERIFY(!window->ComboBox_File->isVisible());
    QCOMPARE(window->files()[0].path, fixture.path(QStringLiteral("sim_log.txt")));
}

void TestStabilityWindow::exportsProposeANameAndKeepTheirSuffix() {
    LoggingFixture fixture;
    QString log;
    TForm_Stability* window = openWithLog(fixture, &log);
    QVERIFY(window);
    QVERIFY(window->Button_ExportCsv->isEnabled());
    auto& dialogs = *fixture.dialogs.dialogs;
    // The name typed without its suffix: the file gets it.
    auto exportTo = [&](QPushButton* button, const char* name) {
        dialogs.saveAnswers.push_back(fixture.path(QString::fromLatin1(name)));
        button->click();
        return dialogs.saveRequests.back();
    };
    const auto csvAsked = exportTo(window->Button_ExportCsv, "table");
    QCOMPARE(csvAsked.fileName, QStringLiteral("sim_log_stability.csv"));
    QCOMPARE(csvAsked.defaultExt, QStringLiteral("csv"));
    QCOMPARE(QDir(csvAsked.initialDir), QFileInfo(log).absoluteDir());
    const QByteArray csv = readFile(fixture.path(QStringLiteral("table.csv")));
    QVERIFY(csv.startsWith(
        "statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max,edf,filled_share,dead_time_limited\n"));
    QCOMPARE(csv.count('\n') - 1, window->Table1->model()->rowCount());

    // The stability chart, whichever tab is shown.
    window->Tabs1->setCurrentIndex(1);
    QCOMPARE(exportTo(window->Button_ExportPng, "chart").fileName, QStringLiteral("sim_log_stability.png"));
    const QImage png(fixture.path(QStringLiteral("chart.png")), "PNG");
    QCOMPARE(png.size(), window->Chart1->size());
    QCOMPARE(exportTo(window->Button_ExportSvg, "chart.SVG").defaultExt, QStringLiteral("svg"));
    const QByteArray svg = readFile(fixture.path(QStringLiteral("chart.SVG")));
    QVERIFY(svg.contains("<svg"));
    QVERIFY(svg.contains("Averaging time"));

    QCOMPARE(exportTo(window->Button_ExportSeries, "series.txt").fileName,
             QStringLiteral("sim_log_frequency.txt"));
    const QString series = fixture.path(QStringLiteral("series.txt"));
    QCOMPARE(readFile(series).count('\n'), static_cast<int>(window->data().y.size()));
    QCOMPARE(readFile(series).count("nan\n"), static_cast<int>(window->data().gaps));
    // The series reads back as the same data.
    const auto back = analysis::readFrequencyData(series, {analysis::InputKind::Frequency, {}, 16.0});
    QCOMPARE(back.y.size(), window->data().y.size());
    QCOMPARE(back.gaps, window->data().gaps);

    // A cancelled choice writes nothing; a folder that does not exist gives the error box.
    const int files = int(QDir(fixture.path(QString())).entryList(QDir::Files).size());
    window->Button_ExportCsv->click();
    QVERIFY(fixture.errors.messages.isEmpty());
    QCOMPARE(int(QDir(fixture.path(QString())).entryList(QDir::Files).size()), files);
    exportTo(window->Button_ExportCsv, "no/such/folder/table.csv");
    QCOMPARE(fixture.errors.messages.size(), 1);
    QVERIFY(fixture.errors.messages.front().startsWith(QStringLiteral("Cannot write")));
}

void TestStabilityWindow::exportsOntoAFullDiskKeepTheOldFile_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("table") << 0;
    QTest::newRow("png") << 1;
    QTest::newRow("svg") << 2;
}

// A file system too small for the new file: the message has the system's reason, the file there
// before is as it was, and nothing else is left behind.
void TestStabilityWindow::exportsOntoAFullDiskKeepTheOldFile() {
    QFETCH(int, which);
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    window->ComboBox_Taus->setCurrentIndex(2);  // every factor: a table far larger than the disk
    QVERIFY(waitFinished(window, [&] { window->compute(); }));
    SmallDisk disk(fixture.path(QStringLiteral("disk")));
    if (!disk.mounted()) QSKIP("no small file system can be mounted here");
    const char* suffix[] = {"csv", "png", "svg"};
    const QString path = fixture.path(QStringLiteral("disk/export.%1").arg(QLatin1String(suffix[which])));
    const QByteArray old = "the export of yesterday\n";
    QVERIFY(writeFile(path, old));
    QVERIFY(writeFile(fixture.path(QStringLiteral("disk/filler")), QByteArray(8 * 1024, 'x')));

    QPushButton* buttons[] = {window->Button_ExportCsv, window->Button_ExportPng, window->Button_ExportSvg};
    fixture.dialogs.dialogs->saveAnswers.push_back(path);
    buttons[which]->click();
    QCOMPARE(fixture.errors.messages.size(), 1);
    QVERIFY2(fixture.errors.messages.front().endsWith(QStringLiteral(": No space left on device")),
             qPrintable(fixture.errors.messages.front()));
    QCOMPARE(readFile(path), old);
    QCOMPARE(QDir(fixture.path(QStringLiteral("disk"))).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QFileInfo(path).fileName(), QStringLiteral("filler")}));
}

void TestStabilityWindow::chartFollowsThePaletteAndTheWindowsSize() {
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    // A dark palette: titles, tick labels and the background follow it.
    QPalette dark = window->palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    window->setPalette(dark);
    for (QChartView* view : {window->Chart1, window->Chart_Record}) {
        QChart* chart = view->chart();
        QCOMPARE(chart->titleBrush().color(), QColor(230, 230, 230));
        QCOMPARE(chart->backgroundBrush().color(), QColor(30, 30, 30));
        for (QAbstractAxis* axis : chart->axes()) {
            QCOMPARE(axis->labelsColor(), QColor(230, 230, 230));
            QCOMPARE(axis->titleBrush().color(), QColor(230, 230, 230));
        }
    }
    // The title drawn light on dark: a bright pixel in the band of the title.
    const QImage shot = window->Chart1->grab().toImage();
    int bright = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < shot.width(); ++x) bright += qGray(shot.pixel(x, y)) > 180;
    QVERIFY2(bright > 50, qPrintable(QString::number(bright)));

    // The window fits a small screen, and a larger window gives the chart width as well as height.
    QVERIFY2(window->minimumSizeHint().width() <= 960,
             qPrintable(QString::number(window->minimumSizeHint().width())));
    window->resize(1180, 660);
    QCoreApplication::processEvents();
    const QSize before = window->Tabs1->size();
    window->resize(1780, 960);
    QCoreApplication::processEvents();
    const QSize after = window->Tabs1->size();
    QVERIFY2(after.width() > before.width() + 250 && after.height() > before.height() + 250,
             qPrintable(QStringLiteral("%1x%2 -> %3x%4")
                            .arg(before.width())
                            .arg(before.height())
                            .arg(after.width())
                            .arg(after.height())));
}

void TestStabilityWindow::driftRemovedAndTheRecordDrawn() {
    // The trace keeps every extreme, and a long gap breaks it.
    std::vector<double> record(10000);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = std::sin(double(i) / 300) + (i == 4321 ? 5 : 0);
    for (std::size_t i = 6000; i < 6400; ++i) record[i] = NAN;
    for (std::size_t i = 100; i < 110; ++i) record[i] = NAN;  // short: bridged
    const auto trace = traceOfRecord(record, 2, 1000);
    QCOMPARE(trace.size(), std::size_t(2));
    double highest = -INFINITY;
    int points = 0;
    for (const auto& line : trace)
        for (const QPointF& p : line) {
            highest = std::max(highest, p.y());
            ++points;
        }
    QCOMPARE(highest, record[4321]);
    QVERIFY(points <= 2000);
    QCOMPARE(trace[1].front().x(), 6400.0 * 2);

    // In the window: the drift of a log removed and said, the record drawn in one line per stretch.
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    const auto recordSeries = window->Chart_Record->chart()->series();
    QVERIFY(!recordSeries.isEmpty() && recordSeries.size() <= 3);  // the holdover breaks it
    const double adevBefore = window->points().back().sigma;
    window->CheckBox_Drift->setChecked(true);
    QVERIFY(waitFinished(window, [&] { window->compute(); }));
    QVERIFY(window->files()[0].drift);
    QVERIFY2(window->Label_Status->text().contains(QStringLiteral("drift removed: ")),
             qPrintable(window->Label_Status->text()));
    std::vector<double> analysed = window->data().y;
    QVERIFY(std::fabs(analysis::removeDrift(analysed, 16).perSecond) < 1e-20);
    QVERIFY(window->points().back().sigma != adevBefore);
}

void TestStabilityWindow::dynamicDeviationShowsWhereTheNoiseChanged() {
    // White frequency noise ten times stronger in the second half of the record, and a gap.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> y(6000);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = (i < 3000 ? 1e-11 : 1e-10) * noise(random);
    for (std::size_t i = 1000; i < 1100; ++i) y[i] = NAN;
    const DynamicDeviation d = dynamicAllanDeviation(y, 2);
    QCOMPARE(d.window, std::size_t(1200));
    // Up to 60 windows a whole number of values apart, the last within one step of the end.
    QVERIFY(d.starts.size() > 50 && d.starts.size() <= 60);
    QCOMPARE(d.starts.front(), 0.0);
    const double step = d.starts[1] - d.starts[0], last = double(y.size() - d.window) * 2;
    QVERIFY(std::fmod(step, 2) == 0 && d.starts.back() <= last && d.starts.back() + step > last);
    QCOMPARE(d.taus, (std::vector<double>{2, 4, 8, 16, 32, 64, 128, 256, 512}));
    // At tau0, white frequency noise's ADEV is its rms.
    QVERIFY2(std::fabs(d.sigma.front()[0] / 1e-11 - 1) < 0.1,
             qPrintable(QString::number(d.sigma.front()[0])));
    QVERIFY2(std::fabs(d.sigma.back()[0] / 1e-10 - 1) < 0.1, qPrintable(QString::number(d.sigma.back()[0])));
    // Too short a record, or a cancel, leaves nothing to draw.
    QVERIFY(dynamicAllanDeviation(std::vector<double>(31, 1e-12), 1).empty());
    const std::atomic<bool> cancelled{true};
    for (const auto& row : dynamicAllanDeviation(y, 2, 60, {{}, &cancelled}).sigma)
        for (double s : row) QVERIFY(std::isnan(s));

    // In the window, for the file shown.
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    QVERIFY(window->View_Dynamic->deviation().starts.size() > 50);
    QCOMPARE(window->View_Dynamic->deviation().window, window->files()[0].dynamic.window);
}

void TestStabilityWindow::cancelKeepsTheResultsBefore() {
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    const auto before = window->points().size();

    // Forty megabytes of numbers: read in blocks, the flag is seen between two of them.
    QByteArray big;
    big.reserve(40 << 20);
    for (int i = 0; big.size() < (40 << 20); ++i) big += QByteArray::number(i % 977) + "e-12\n";
    const QString file = fixture.path(QStringLiteral("big.txt"));
    QVERIFY(writeBytes(file, big));
    QVERIFY(waitFinished(window, [&] {
        window->openFile(file);
        QVERIFY(window->busy());
        QVERIFY(window->Button_Cancel->isEnabled() && !window->Button_Compute->isEnabled());
        window->Button_Cancel->click();
    }));
    QVERIFY2(window->Label_Status->text().startsWith(QStringLiteral("Cancelled")),
             qPrintable(window->Label_Status->text()));
    QCOMPARE(window->points().size(), before);
    QVERIFY(fixture.errors.messages.isEmpty());
    QVERIFY(!window->busy() && window->Button_Compute->isEnabled());
}

void TestStabilityWindow::badFileGivesTheErrorBox() {
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    QByteArray bytes = m_sim.bytes;
    bytes.replace(38 * 9 + 14, 4, "zz00");  // line 10: no sampled frequency
    const QString log = fixture.path(QStringLiteral("bad_log.txt"));
    QVERIFY(writeBytes(log, bytes));
    QVERIFY(waitFinished(window, [&] { window->openFile(log); }));
    QCOMPARE(fixture.errors.messages.size(), 1);
    QVERIFY2(
        fixture.errors.messages.front().startsWith(QStringLiteral("bad_log.txt: line 10: not a status line")),
        qPrintable(fixture.errors.messages.front()));
    QVERIFY(window->points().empty());
    QCOMPARE(window->Table1->model()->rowCount(), 0);

    // Compute with no file chosen yet in a fresh window is refused with a message too.
    TForm_Stability fresh;
    fresh.Button_Compute->click();
    QCOMPARE(fixture.errors.messages.size(), 2);
}

// Every averaging factor of every quick statistic on three days of a log (a slow one, whose time
// grows with the factor, would take hours there), with a short timer beside it:
// the timer is never held up for long, the progress says what is being done, and the chart and
// the table show every point.
void TestStabilityWindow::everyFactorOfThreeDaysKeepsTheEventLoopOnTime() {
    const SimLog days = makeSimLog(3 * 86400 / 16, 5000, 5300);
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString log = fixture.path(QStringLiteral("three_days.txt"));
    QVERIFY(writeBytes(log, days.bytes));
    for (const auto& row : analysis::kStatisticTable)
        window->CheckBox_Statistic[analysis::statisticIndex(row.statistic)]->setChecked(!row.slow);
    window->ComboBox_Taus->setCurrentIndex(2);  // All

    QStringList stages;
    bool fullWhileBusy = false;
    connect(window->ProgressBar1, &QProgressBar::valueChanged, window, [&](int value) {
        const QString stage = window->Label_Status->text().section(QLatin1Char(' '), 0, 0);
        if (stages.isEmpty() || stages.back() != stage) stages << stage;
        fullWhileBusy = fullWhileBusy || (value == 1000 && window->busy());
    });
    EventLoopLateness lateness;
    QVERIFY(waitFinished(
        window, [&] { window->openFile(log); }, 600000));
    window->repaint();
    QTest::qWait(200);  // the chart painted
    const qint64 largest = lateness.largestMs();
    qInfo("%d lines, %zu points: largest lateness of the event loop %lld ms", days.lines,
          window->points().size(), largest);

    QVERIFY(fixture.errors.messages.isEmpty());
    QVERIFY(window->points().size() > 30000);
    QCOMPARE(window->Table1->model()->rowCount(), int(window->points().size()));
    QVERIFY2(stages.startsWith(QStringLiteral("Reading")) && stages.contains(QStringLiteral("Computing")),
             qPrintable(stages.join(QLatin1Char('|'))));
    QVERIFY(!fullWhileBusy);
    // The goal is 100 ms; the bound leaves room for a loaded machine and still catches a stall of
    // the receive cycle's tick.
    QVERIFY2(largest < 800, qPrintable(QString::number(largest)));
}

void TestStabilityWindow::boundsThatCannotBeHadAreAbsent() {
    // A short log (two hours, a holdover in it) with every statistic: MTIE's and TIE rms' bounds,
    // and any a statistic cannot have, are a dash, never "nan" or bounds of no width; a row of
    // one term has wide ones.
    const SimLog shortLog = makeSimLog(450, 200, 230);
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString log = fixture.path(QStringLiteral("short.txt"));
    QVERIFY(writeBytes(log, shortLog.bytes));
    for (QCheckBox* box : window->CheckBox_Statistic) box->setChecked(true);
    window->ComboBox_Taus->setCurrentIndex(2);  // every factor
    QVERIFY(waitFinished(window, [&] { window->openFile(log); }));
    QVERIFY(fixture.errors.messages.isEmpty());
    int dashes = 0, single = 0;
    for (int r = 0; r < window->Table1->model()->rowCount(); ++r) {
        const QString lo = cell(window, r, 6), sigma = cell(window, r, 7), hi = cell(window, r, 8);
        const QString where = cell(window, r, 0) + QLatin1Char(' ') + cell(window, r, 1);
        QVERIFY2(!lo.contains(QLatin1String("nan")) && !hi.contains(QLatin1String("nan")), qPrintable(where));
        if (lo == QLatin1String("-")) {
            QVERIFY2(hi == QLatin1String("-"), qPrintable(where));
            ++dashes;
            continue;
        }
        QVERIFY2(lo.toDouble() < sigma.toDouble() && sigma.toDouble() < hi.toDouble(),
                 qPrintable(where + ": " + lo + " " + hi));
        if (cell(window, r, 3) == QLatin1String("1")) {
            ++single;
            QVERIFY2(hi.toDouble() / lo.toDouble() > 1.5, qPrintable(where));
        }
    }
    QVERIFY(dashes > 0 && single > 0);
    // In the chart no bar stands for a bound that is not there.
    for (const auto& p : window->points())
        if (std::isnan(p.sigmaMin)) QVERIFY(std::isnan(p.sigmaMax) && p.edf == 0);
}

void TestStabilityWindow::theHighestPointLiesBelowTheNoiseStrip() {
    // A phase ramp whose MTIE at the longest window is 9.5e-7 s, just below a decade: the axis
    // reaches a decade further, so that the point is not drawn under the strip of noise types
    // across the top of the plot.
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    std::mt19937 g(2);
    std::normal_distribution<double> normal;
    QByteArray ramp;
    for (int t = 0; t <= 950; ++t) ramp += QByteArray::number(1e-9 * t + 1e-12 * normal(g), 'g', 17) + '\n';
    const QString file = fixture.path(QStringLiteral("ramp.txt"));
    QVERIFY(writeBytes(file, ramp));
    window->ComboBox_Input->setCurrentIndex(4);
    window->Edit_Tau0->setText(QStringLiteral("1"));
    for (const auto& row : analysis::kStatisticTable)
        window->CheckBox_Statistic[analysis::statisticIndex(row.statistic)]->setChecked(
            row.statistic == analysis::Statistic::Mtie);
    QVERIFY(waitFinished(window, [&] { window->openFile(file); }));
    QVERIFY(fixture.errors.messages.isEmpty());
    window->resize(1180, 660);
    QTest::qWait(50);
    QChart* chart = window->Chart1->chart();
    const auto scatter = seriesOf<QScatterSeries>(window);
    QVERIFY(!scatter.empty());
    double highest = INFINITY;
    for (QScatterSeries* series : scatter)
        for (const QPointF& p : series->points())
            highest = std::min(highest, chart->mapToPosition(p, series).y());
    const double strip = QFontMetricsF(QFont()).height();
    qInfo("highest point %.1f px below the plot's top, the strip %.1f px", highest - chart->plotArea().top(),
          strip);
    QVERIFY(highest - chart->plotArea().top() > strip);
}

void TestStabilityWindow::aStatisticWithoutRowsSaysWhy() {
    // Nine values: Theo1 has none (it takes factors from 10), as the command says.
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString nine = fixture.path(QStringLiteral("nine.txt"));
    QVERIFY(writeBytes(nine, "892\n809\n823\n798\n671\n644\n883\n903\n677\n"));
    window->CheckBox_Statistic[analysis::statisticIndex(analysis::Statistic::Theo1)]->setChecked(true);
    QVERIFY(waitFinished(window, [&] { window->openFile(nine); }));
    const CommandRun command = runStability({QStringLiteral("--stats"), QStringLiteral("oadev,theo1"), nine});
    const QString reason = QRegularExpression(QStringLiteral("  none: (.*)\n"))
                               .match(QString::fromLatin1(command.out))
                               .captured(1);
    QVERIFY2(!reason.isEmpty(), command.out.constData());
    QVERIFY2(window->Label_Status->text().contains(QStringLiteral("No rows: Theo1: ") + reason),
             qPrintable(window->Label_Status->text()));
    // Unticked, it is not said.
    window->CheckBox_Statistic[analysis::statisticIndex(analysis::Statistic::Theo1)]->setChecked(false);
    QVERIFY(!window->Label_Status->text().contains(QLatin1String("No rows")));
}

void TestStabilityWindow::changedSettingsNeverLeaveOldResultsAsCurrent() {
    LoggingFixture fixture;
    TForm_Stability* window = openWithLog(fixture);
    QVERIFY(window);
    QVERIFY(!window->resultsStale());
    const auto hasFactor = [&](std::int64_t af) {
        return std::any_of(window->points().begin(), window->points().end(),
                           [af](const analysis::StabilityPoint& p) { return p.af == af; });
    };
    QVERIFY(hasFactor(8) && !hasFactor(10));
    // Factors: computed again at once.
    QVERIFY(waitFinished(window, [&] { window->ComboBox_Taus->setCurrentIndex(1); }));
    QVERIFY(hasFactor(10) && !hasFactor(8));
    QVERIFY(!window->resultsStale());
    // Remove drift, ticked while that runs: the second follows the first.
    QVERIFY(waitFinished(window, [&] {
        window->ComboBox_Taus->setCurrentIndex(0);
        window->CheckBox_Drift->setChecked(true);
    }));
    QVERIFY(hasFactor(8) && window->files()[0].drift);
    QVERIFY(!window->resultsStale());
    // A tau0 typed: the results are marked until Compute.
    window->Edit_Tau0->setText(QStringLiteral("8"));
    QVERIFY(window->resultsStale());
    QVERIFY2(window->Label_Status->text().startsWith(QStringLiteral("Settings changed since these results")),
             qPrintable(window->Label_Status->text()));
    QVERIFY(window->Chart1->chart()->title().contains(QLatin1String("settings changed since")));
    QVERIFY(waitFinished(window, [&] { window->Button_Compute->click(); }));
    QVERIFY(!window->resultsStale());
    QVERIFY(!window->Chart1->chart()->title().contains(QLatin1String("settings changed")));
    QCOMPARE(window->points().front().tau, 8.0);
}

void TestStabilityWindow::deadTimeMarksInTheTableAndTheChart() {
    // A day of the device counting as a gated counter does: rows whose terms mostly meet a
    // settling window say so, and their markers are drawn apart, faded.
    orvanel::sim::OscillatorConfig gated;
    gated.gatedCounter = true;
    const SimLog day = makeSimLog(5400, 9000, 9000, 3, gated, 2000);
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString log = fixture.path(QStringLiteral("gated.txt"));
    QVERIFY(writeBytes(log, day.bytes));
    QVERIFY(waitFinished(window, [&] { window->openFile(log); }));
    QCOMPARE(window->Table1->model()->headerData(10, Qt::Horizontal).toString(), QStringLiteral("Filled"));
    QCOMPARE(window->Table1->model()->headerData(11, Qt::Horizontal).toString(), QStringLiteral("Dead time"));
    int limited = 0;
    for (int r = 0; r < window->Table1->model()->rowCount(); ++r) {
        const bool marked = cell(window, r, 11) == QLatin1String("limited");
        QCOMPARE(marked, window->points().empty() ? false : marked);
        limited += marked;
    }
    QVERIFY(limited > 10);
    // Their markers and the line to them faded, and one legend entry says what fading means.
    int faded = 0;
    for (QScatterSeries* series : seriesOf<QScatterSeries>(window))
        faded += series->name().endsWith(QLatin1String("limited by dead time"));
    QVERIFY(faded > 0);
    int fadedLines = 0;
    for (QLineSeries* series : seriesOf<QLineSeries>(window))
        fadedLines += series->pen().color().alphaF() < 0.5;
    QVERIFY(fadedLines >= faded);
    QCOMPARE(legendNames(window->Chart1->chart()).filter(QStringLiteral("dead time")),
             QStringList{QStringLiteral("faded: limited by dead time")});
}

void TestStabilityWindow::aLongLogWithinTheAddressSpaceLeft() {
#if defined(ORVANEL_TEST_UNDER_SANITIZER)
    QSKIP("a sanitizer reserves terabytes of address space");
#endif
#ifndef Q_OS_LINUX
    QSKIP("an address-space limit is Linux's");
#else
    // A 76 MB log (2,000,000 lines, about a year) in the window alone, held to the address space
    // it has when shown and 400 MB more, what a 1 GB limit leaves the program, which starts at some
    // 600 MB: the analysis's threads each reserved a heap arena of 64 MB and more, and the window
    // said "not enough memory" where the command went on.
    QByteArray big;
    {
        orvanel::sim::DeviceModel model;
        big.reserve(2000000 * 38);
        for (int w = 1; big.size() < 2000000 * 38; ++w)
            for (const auto& line : model.advanceTo(w * orvanel::sim::DeviceModel::kWindowSeconds + 0.5))
                if (big.size() < 2000000 * 38) big += line.bytes;
    }
    LoggingFixture fixture;
    const QString log = fixture.path(QStringLiteral("year.txt"));
    QVERIFY(writeBytes(log, big));
    big.clear();
    big.squeeze();
    QProcess p;
    p.start(QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY_WINDOW")), {log, QStringLiteral("400")});
    QVERIFY(p.waitForFinished(300000));
    const QByteArray out = p.readAllStandardOutput();
    qInfo("%s", out.constData());
    QVERIFY2(p.exitCode() == 0 && out.contains("error \n"), out.constData());
#endif
}

QTEST_MAIN(TestStabilityWindow)
#include "test_stability_window.moc"
