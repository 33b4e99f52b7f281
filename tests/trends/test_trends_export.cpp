// The trends window's File menu exports: the view as PNG and SVG, and the lines in view as CSV
// (UTC, offset, DAC, holdover counter, state); a file that cannot be written is said and leaves
// nothing behind.
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "monitor/summary_window.h"
#include "monitor/trends_window.h"
#include "support/files.h"
#include "support/recorders.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr qint64 kT0 = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
constexpr qint64 kHour = 3600000;

// Three hours of lines, one a window (675): locked, holdover in the second hour, then unlocked.
constexpr int kLinesAnHour = 225;
void fill(TrendStore& store) {
    for (int i = 0; i < 3 * kLinesAnHour; ++i) {
        const char state = i < kLinesAnHour ? 'L' : i < 2 * kLinesAnHour ? 'H' : 'U';
        store.append(kT0 + i * 16000,
                     {state, 8000 + i, 26624 + 8, i, state == 'H' ? (i - kLinesAnHour + 1) % 256 : 0});
    }
}

// Three hours in a trends window on the screen.
struct Shown {
    TrendStore store;
    TrendsWindow window;
    Shown() : window((fill(store), store)) { window.resize(900, 700); }
    bool exposed() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};
}  // namespace

class TestTrendsExport : public QObject {
    Q_OBJECT
private slots:
    void linesInViewAsCsv();
    void viewAsPngAndSvg();
    void unwritableFileSaid();
    void summaryOfTheViewAndOfATypedRange();
};

void TestTrendsExport::linesInViewAsCsv() {
    Shown shown;
    QVERIFY(shown.exposed());
    const TrendStore& store = shown.store;
    TrendsWindow& window = shown.window;
    window.Chart->setSpan(kHour);  // the last hour: unlocked lines only
    QTemporaryDir dir;
    DialogScope dialogs;
    const QString path = dir.filePath(QStringLiteral("view.csv"));
    dialogs.dialogs->saveAnswers.push_back(path);
    window.ExportCsvAction->trigger();
    const QList<QByteArray> rows = readFile(path).split('\n');
    QCOMPARE(rows.first(), QByteArray("time_utc,offset_ppb,dac,holdover_counter,fll_state\r"));
    const qint64 firstInView = window.Chart->viewFrom();
    QCOMPARE(rows.size() - 2, store.size() - store.lowerBound(firstInView));  // header and the end's empty row

    // Zoomed back to every line: the holdover rows have no offset.
    window.Chart->setSpan(0);
    dialogs.dialogs->saveAnswers.push_back(path);
    window.ExportCsvAction->trigger();
    const QList<QByteArray> all = readFile(path).split('\n');
    QCOMPARE(all.size(), 3 * kLinesAnHour + 2);
    QCOMPARE(all[1], QByteArray("2027-01-15T08:00:00.000Z,") + QByteArray::number(store.at(0).offsetPpb(), 'f', 2) +
                         ",8000,0,Locked\r");
    QCOMPARE(all[227], QByteArray("2027-01-15T09:00:16.000Z,,8226,2,Holdover\r"));
    QVERIFY(all[675].endsWith(",8674,0,Unlocked\r"));
}

void TestTrendsExport::viewAsPngAndSvg() {
    Shown shown;
    QVERIFY(shown.exposed());
    TrendsWindow& window = shown.window;
    QTemporaryDir dir;
    DialogScope dialogs;
    const QString png = dir.filePath(QStringLiteral("view.png")), svg = dir.filePath(QStringLiteral("view.svg"));
    dialogs.dialogs->saveAnswers = {png, svg};
    window.ExportPngAction->trigger();
    window.ExportSvgAction->trigger();
    const QImage image(png);
    QCOMPARE(image.size() / image.devicePixelRatio(), window.Chart->size());
    const QByteArray drawing = readFile(svg);
    QVERIFY(drawing.contains("<svg"));
    QVERIFY2(drawing.contains("Orvanel trends, 2027-01-15") && drawing.contains("(UTC)"), drawing.left(600).constData());
    QVERIFY(drawing.contains("<path") || drawing.contains("<polyline"));
}

void TestTrendsExport::unwritableFileSaid() {
    TrendStore store;
    fill(store);
    TrendsWindow window(store);
    QTemporaryDir dir;
    DialogScope dialogs;
    ErrorRecorder errors;
    const QString path = dir.filePath(QStringLiteral("no folder/view.csv"));
    dialogs.dialogs->saveAnswers.push_back(path);
    window.ExportCsvAction->trigger();
    QCOMPARE(errors.messages.size(), 1);
    QVERIFY2(errors.messages.first().contains(QDir::toNativeSeparators(path)) ||
                 errors.messages.first().contains(path),
             qPrintable(errors.messages.first()));
    QVERIFY(!QFile::exists(path));
}

// The Summary button summarises the view on a worker; a typed range is summarised in its turn, a
// bad one is said in the status line; the CSV export holds what the report says.
void TestTrendsExport::summaryOfTheViewAndOfATypedRange() {
    Shown shown;
    QVERIFY(shown.exposed());
    shown.window.SummaryButton->click();
    SummaryWindow& summary = shown.window.summaryWindow();
    QTRY_VERIFY(summary.summary().has_value());
    QCOMPARE(summary.summary()->holdovers, 1);
    QCOMPARE(summary.summary()->unlocks, 1);
    QVERIFY(summary.Report->toPlainText().contains(QLatin1String("Holdovers                  1, 1:00:00 in all")));
    // Read at the window's own width: nothing to scroll sideways.
    QVERIFY(summary.isVisible());
    QTRY_COMPARE(summary.Report->horizontalScrollBar()->maximum(), 0);

    summary.FromEdit->setText(QStringLiteral("2027-01-15 10:00"));
    summary.ToEdit->setText(QStringLiteral("2027-01-15T11:00:00Z"));
    summary.ComputeButton->click();
    QTRY_VERIFY(!summary.computing() && summary.summary()->fromMs == kT0 + 2 * kHour);
    QCOMPARE(summary.summary()->holdovers, 0);
    // Unlocked throughout: the last line's own window reaches the end.
    QCOMPARE(summary.summary()->stateMs[1], kHour);
    QCOMPARE(summary.summary()->noDataMs, 0);

    summary.ToEdit->setText(QStringLiteral("2027-01-15 09:00"));
    summary.ComputeButton->click();
    QCOMPARE(summary.Status->text(), QStringLiteral("The period ends before it begins"));
    summary.ToEdit->setText(QStringLiteral("yesterday"));
    summary.ComputeButton->click();
    QVERIFY(summary.Status->text().startsWith(QLatin1String("To is no UTC time")));

    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("summary.csv"));
    summary.saveCsv(csv);
    QVERIFY(readFile(csv).contains("holdovers,0,"));
}

QTEST_MAIN(TestTrendsExport)
#include "test_trends_export.moc"
