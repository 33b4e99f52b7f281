// The trends window's File menu exports: the view as PNG and SVG, and the lines in view as CSV
// (UTC, offset, DAC, holdover counter, state); a file that cannot be written is said and leaves
// nothing behind.
#include <QImage>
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

// Three hours of lines a minute apart: locked, holdover in the second hour, then unlocked.
void fill(TrendStore& store) {
    for (int m = 0; m < 180; ++m) {
        const char state = m < 60 ? 'L' : m < 120 ? 'H' : 'U';
        store.append(kT0 + m * 60000, {state, 8000 + m, 26624 + 8, m, state == 'H' ? m - 59 : 0});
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
    QCOMPARE(all.size(), 182);
    QCOMPARE(all[1], QByteArray("2027-01-15T08:00:00.000Z,") + QByteArray::number(store.at(0).offsetPpb(), 'f', 2) +
                         ",8000,0,Locked\r");
    QCOMPARE(all[62], QByteArray("2027-01-15T09:01:00.000Z,,8061,2,Holdover\r"));
    QVERIFY(all[180].endsWith(",8179,0,Unlocked\r"));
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

    summary.FromEdit->setText(QStringLiteral("2027-01-15 10:00"));
    summary.ToEdit->setText(QStringLiteral("2027-01-15T11:00:00Z"));
    summary.ComputeButton->click();
    QTRY_VERIFY(!summary.computing() && summary.summary()->fromMs == kT0 + 2 * kHour);
    QCOMPARE(summary.summary()->holdovers, 0);
    // Unlocked throughout, but for the time after the last line's own window.
    QCOMPARE(summary.summary()->stateMs[1], kHour - 44000);
    QCOMPARE(summary.summary()->noDataMs, 44000);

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
