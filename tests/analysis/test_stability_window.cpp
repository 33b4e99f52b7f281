// The Stability window, opened from the toolbar as a user opens it, on an emulator log with
// adjustments and a holdover: results, chart, table, exports, cancel and bad files.
#include <QImage>
#include <QSignalSpy>
#include <QtCharts/QChart>
#include <QtCharts/QLogValueAxis>
#include <QtTest>

#include "logging/logging_fixture.h"
#include "logging/stability_window.h"
#include "sim_log.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {

// Runs until the window reports the end of its computation.
bool waitFinished(TForm_Stability* window, std::function<void()> start) {
    QSignalSpy spy(window, &TForm_Stability::computationFinished);
    start();
    return spy.count() > 0 || spy.wait(60000);
}

int lineSeriesCount(TForm_Stability* window) {
    int n = 0;
    for (auto* s : window->Chart1->chart()->series()) n += s->type() == QAbstractSeries::SeriesTypeLine;
    return n;
}

}  // namespace

class TestStabilityWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_sim = makeSimLog(4000, 1500, 1800); }
    void opensFromThePlotButtonAndAnalysesALog();
    void exports();
    void cancelKeepsTheResultsBefore();
    void badFileGivesTheErrorBox();

private:
    TForm_Stability* open(LoggingFixture& fixture) {
        QAction* action =
            Form1_Toolbar->Button6_PlotDac->findChild<QAction*>(QStringLiteral("Action_Stability"));
        if (!action || Form1_Toolbar->Button6_PlotDac->contextMenuPolicy() != Qt::ActionsContextMenu)
            return nullptr;
        action->trigger();
        auto* window = Form1_Toolbar->findChild<TForm_Stability*>(QStringLiteral("Form_Stability"));
        (void)fixture;
        return window && window->isVisible() ? window : nullptr;
    }
    SimLog m_sim;
};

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

    // Four statistics ticked at first: as many lines on the chart, their rows in the table.
    auto ticked = [&] {
        int n = 0;
        for (auto* box : window->CheckBox_Statistic) n += box->isChecked();
        return n;
    };
    QCOMPARE(lineSeriesCount(window), ticked());
    int rows = 0;
    for (const auto& p : window->points())
        if (window->CheckBox_Statistic[static_cast<std::size_t>(static_cast<int>(p.statistic))]->isChecked())
            ++rows;
    QCOMPARE(window->Table1->rowCount(), rows);
    QVERIFY(rows > 20);
    QCOMPARE(window->Table1->item(0, 1)->text(), QStringLiteral("1"));
    QCOMPARE(window->Table1->item(0, 2)->text(), QStringLiteral("16"));

    // Ticking ADEV adds its line and rows at once, without computing again.
    QSignalSpy again(window, &TForm_Stability::computationFinished);
    window->CheckBox_Statistic[0]->setChecked(true);
    QCOMPARE(lineSeriesCount(window), ticked());
    QVERIFY(window->Table1->rowCount() > rows);
    QCOMPARE(again.count(), 0);

    // Log-log axes over whole decades.
    const auto axes = window->Chart1->chart()->axes();
    QCOMPARE(axes.size(), 2);
    for (auto* axis : axes) {
        auto* log10 = qobject_cast<QLogValueAxis*>(axis);
        QVERIFY(log10);
        QCOMPARE(log10->base(), 10.0);
        const double low = std::log10(log10->min()), high = std::log10(log10->max());
        QVERIFY(std::fabs(low - std::round(low)) < 1e-9 && std::fabs(high - std::round(high)) < 1e-9);
    }
}

void TestStabilityWindow::exports() {
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString log = fixture.path(QStringLiteral("sim_log.txt"));
    QVERIFY(writeBytes(log, m_sim.bytes));
    QVERIFY(waitFinished(window, [&] { window->openFile(log); }));
    QVERIFY(window->Button_ExportCsv->isEnabled());

    QStringList asked;
    QString answer;
    window->chooseSaveFile = [&](const QString& title, const QString& filter) {
        asked << title + QLatin1Char('|') + filter;
        return answer;
    };
    auto exportTo = [&](QPushButton* button, const char* name) {
        answer = fixture.path(QString::fromLatin1(name));
        button->click();
        return answer;
    };
    const QByteArray csv = readFile(exportTo(window->Button_ExportCsv, "table.csv"));
    QVERIFY(csv.startsWith("statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max\n"));
    QCOMPARE(csv.count('\n') - 1, window->Table1->rowCount());

    const QImage png(exportTo(window->Button_ExportPng, "chart.png"));
    QCOMPARE(png.size(), window->Chart1->size());
    const QByteArray svg = readFile(exportTo(window->Button_ExportSvg, "chart.svg"));
    QVERIFY(svg.contains("<svg"));
    QVERIFY(svg.contains("Averaging time"));

    const QByteArray series = readFile(exportTo(window->Button_ExportSeries, "series.txt"));
    QCOMPARE(series.count('\n'), static_cast<int>(window->data().y.size()));
    QCOMPARE(series.count("nan\n"), static_cast<int>(window->data().gaps));
    // The series reads back as the same data.
    const auto back = analysis::readFrequencyData(answer, {analysis::InputKind::Frequency, {}, 16.0});
    QCOMPARE(back.y.size(), window->data().y.size());
    QCOMPARE(back.gaps, window->data().gaps);

    // A cancelled choice writes nothing; a folder that does not exist gives the error box.
    answer.clear();
    window->Button_ExportCsv->click();
    QVERIFY(fixture.errors.messages.isEmpty());
    answer = fixture.path(QStringLiteral("no/such/folder/table.csv"));
    window->Button_ExportCsv->click();
    QCOMPARE(fixture.errors.messages.size(), 1);
    QVERIFY(fixture.errors.messages.front().startsWith(QStringLiteral("Cannot write")));
    QCOMPARE(asked.size(), 6);
}

void TestStabilityWindow::cancelKeepsTheResultsBefore() {
    LoggingFixture fixture;
    TForm_Stability* window = open(fixture);
    QVERIFY(window);
    const QString log = fixture.path(QStringLiteral("sim_log.txt"));
    QVERIFY(writeBytes(log, m_sim.bytes));
    QVERIFY(waitFinished(window, [&] { window->openFile(log); }));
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
    QCOMPARE(window->Table1->rowCount(), 0);

    // Compute with no file chosen yet in a fresh window is refused with a message too.
    TForm_Stability fresh;
    fresh.Button_Compute->click();
    QCOMPARE(fixture.errors.messages.size(), 2);
}

QTEST_MAIN(TestStabilityWindow)
#include "test_stability_window.moc"
