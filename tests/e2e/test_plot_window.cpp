// The DAC plot window of the built program, in a real window under a window manager (openbox),
// driven by the mouse and keyboard: zoom with the wheel and a dragged box, the first view again,
// and export from the chart's menu through the save dialog. Checked from outside: screenshots of
// the window and the files written.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtTest>
#include <algorithm>

#include "desktop.h"

using namespace orvanel::e2e;

namespace {
const QString kToolbar = QStringLiteral("   Orvanel Tavelin Toolbar");
const QString kPlot = QStringLiteral("DAC Plot");
const QPoint kPlotButton{434, 28};
// The chart in the plot window's client area.
const QRect kChart{8, 7, 573, 334};

QByteArray statusLine(int dac, char change) {
    return "L .  " + QByteArray::number(dac, 16).toUpper().rightJustified(4, '0') + ' ' + change + " F 6800 0001 0000 0002 00\r\n";
}

// The row of the plotted line (pure red) in each column of the chart: the middle of its red pixels,
// -1 where the column has none.
std::vector<int> lineRows(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    std::vector<int> rows;
    for (int x = kChart.left(); x <= kChart.right() && x < image.width(); ++x) {
        int top = -1, bottom = -1;
        for (int y = kChart.top(); y <= kChart.bottom() && y < image.height(); ++y) {
            if (image.pixel(x, y) != qRgb(255, 0, 0)) continue;
            if (top < 0) top = y;
            bottom = y;
        }
        rows.push_back(top < 0 ? -1 : (top + bottom) / 2);
    }
    return rows;
}

// The first and last columns that show the line, and the row of the line in a few columns at each end.
struct Line {
    int from = -1, to = -1, leftRow = -1, rightRow = -1;
    int spread = 0;  // highest minus lowest row over all columns with the line
};
Line lineOf(const std::vector<int>& rows) {
    Line line;
    for (int x = 0; x < int(rows.size()); ++x)
        if (rows[std::size_t(x)] >= 0) {
            if (line.from < 0) line.from = x;
            line.to = x;
        }
    if (line.from < 0) return line;
    line.leftRow = rows[std::size_t(line.from + 3)];
    line.rightRow = rows[std::size_t(line.to - 3)];
    int low = 1 << 30, high = -1;
    for (int r : rows)
        if (r >= 0) low = std::min(low, r), high = std::max(high, r);
    line.spread = high - low;
    return line;
}
}  // namespace

class TestPlotWindow : public QObject {
    Q_OBJECT
private slots:
    void zoomResetAndExport();
};

void TestPlotWindow::zoomResetAndExport() {
    const Desktop desktop(Desktop::Framed);
    QVERIFY2(desktop.up(), qPrintable(desktop.failure()));
    const Xvfb& x = desktop.x();
    const User& user = desktop.user();
    Scene scene;
    const auto mouse = [&](const QString& window, QPoint at, const QStringList& then) {
        user.xdotool(QStringList{"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y())} + then);
        QTest::qWait(150);
    };

    // Two levels, 6000 and then 7000, with lines without adjustment among them: the plot's
    // bounds come from every line (5400 and 7701), the points from the adjusted ones.
    scene.writeSettings(1);
    QByteArray log, csv = "index,DAC\n";
    int points = 0;
    for (int i = 0; i < 300; ++i) {
        const int dac = i < 150 ? 6000 : 7000;
        log += statusLine(dac, i % 5 == 4 ? '.' : '+');
        if (i % 5 != 4) csv += QByteArray::number(++points) + ',' + QByteArray::number(dac) + '\n';
    }
    QFile file(QDir(scene.work()).filePath(QStringLiteral("levels.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(log) == log.size());
    file.close();

    auto app = scene.startApp(x);
    const QString bar = user.window(kToolbar);
    QVERIFY(!bar.isEmpty());
    user.click(bar, kPlotButton.x(), kPlotButton.y());
    const QString open = user.window(QStringLiteral("Open Log File"));
    QVERIFY(!open.isEmpty());
    user.key(open, QStringLiteral("ctrl+a BackSpace"));
    user.type(open, QStringLiteral("levels.txt"));
    user.key(open, QStringLiteral("Return"));
    const QString plot = user.window(kPlot);
    QVERIFY(!plot.isEmpty());
    user.xdotool({"mousemove", "1000", "740"});  // the pointer away: no point is named

    // The first view: the line across the chart, the second level higher (a smaller row).
    Line first;
    QVERIFY(waitFor([&] { return (first = lineOf(lineRows(user.screenshot(plot)))).from >= 0; }, kPatience));
    const std::vector<int> firstRows = lineRows(user.screenshot(plot));
    QVERIFY2(first.to - first.from > 400, qPrintable(QString::number(first.to - first.from)));
    const int levels = first.leftRow - first.rightRow;
    QVERIFY2(levels > 80, qPrintable(QString::number(levels)));

    // One notch of the wheel midway between the levels, at the step: the levels move apart by a
    // quarter, and the step stays under the pointer.
    const int stepColumn = int(std::find(firstRows.begin() + first.from, firstRows.end(), first.rightRow) -
                               firstRows.begin());
    const QPoint middle(kChart.left() + stepColumn, (first.leftRow + first.rightRow) / 2);
    mouse(plot, middle, {"click", "4"});
    mouse(plot, QPoint(kChart.left() + 2, kChart.top() + 2), {});  // off the line
    Line wheeled;
    QVERIFY(waitFor(
        [&] {
            wheeled = lineOf(lineRows(user.screenshot(plot)));
            return wheeled.leftRow - wheeled.rightRow > levels + 10;
        },
        kPatience));
    QVERIFY2(qAbs((wheeled.leftRow - wheeled.rightRow) - 1.25 * levels) <= 3,
             qPrintable(QStringLiteral("%1 -> %2").arg(levels).arg(wheeled.leftRow - wheeled.rightRow)));
    QVERIFY(qAbs((wheeled.leftRow + wheeled.rightRow) / 2 - middle.y()) <= 3);

    // A box dragged over the first level's part: only that level is left, across the whole chart.
    const QPoint boxFrom(kChart.left() + wheeled.from + 10, kChart.top() + 20);
    const QPoint boxTo(kChart.left() + stepColumn - 40, kChart.bottom() - 40);
    mouse(plot, boxFrom, {"mousedown", "1"});
    mouse(plot, (boxFrom + boxTo) / 2, {});
    mouse(plot, boxTo, {"mouseup", "1"});
    Line boxed;
    QVERIFY(waitFor(
        [&] {
            boxed = lineOf(lineRows(user.screenshot(plot)));
            return boxed.from >= 0 && boxed.spread <= 2;
        },
        kPatience));
    QVERIFY2(boxed.to - boxed.from >= first.to - first.from - 10,
             qPrintable(QStringLiteral("%1 of %2").arg(boxed.to - boxed.from).arg(first.to - first.from)));

    // Export from the chart's menu, through the save dialog, of the zoomed chart.
    const auto exportAs = [&](const QString& key, const QString& title, const QString& name) {
        // The menu is a window of its own: one more of the program's windows shows.
        const auto shown = [&] {
            return user.xdotool({"search", "--onlyvisible", "--classname", "orvanel-tavelin"}).count('\n');
        };
        const qsizetype before = shown();
        mouse(plot, QPoint(kChart.center().x(), kChart.top() + 30), {"click", "3"});
        if (!waitFor([&] { return shown() > before; }, 5000)) return false;
        QTest::qWait(100);  // mapped; the menu takes keys once the program handles its showing
        user.xdotool({"key", key});
        const QString dialog = user.window(title);
        if (dialog.isEmpty()) return false;
        user.key(dialog, QStringLiteral("ctrl+a BackSpace"));
        user.type(dialog, name);
        user.key(dialog, QStringLiteral("Return"));
        return waitFor([&] { return QFile::exists(QDir(scene.work()).filePath(name)); }, kPatience);
    };
    QVERIFY(exportAs(QStringLiteral("c"), QStringLiteral("Export CSV"), QStringLiteral("points.csv")));
    QCOMPARE(scene.read(QStringLiteral("points.csv")), csv);
    QVERIFY(exportAs(QStringLiteral("p"), QStringLiteral("Export PNG"), QStringLiteral("view.png")));
    const QImage png(QDir(scene.work()).filePath(QStringLiteral("view.png")), "PNG");
    QVERIFY(!png.isNull());
    QCOMPARE(png.size(), kChart.size());
    QImage framed(kChart.right() + 1, kChart.bottom() + 1, QImage::Format_RGB32);  // the chart where it sits
    framed.fill(Qt::white);
    QPainter(&framed).drawImage(kChart.topLeft(), png);
    const Line exported = lineOf(lineRows(framed));
    QVERIFY(exported.from >= 0 && exported.spread <= 2);
    QVERIFY(exportAs(QStringLiteral("s"), QStringLiteral("Export SVG"), QStringLiteral("view.svg")));
    QVERIFY(QSvgRenderer(QDir(scene.work()).filePath(QStringLiteral("view.svg"))).isValid());

    // A double click shows the first view again.
    mouse(plot, kChart.center(), {"click", "--repeat", "2", "--delay", "80", "1"});
    user.xdotool({"mousemove", "1000", "740"});
    QVERIFY(waitFor([&] { return lineRows(user.screenshot(plot)) == firstRows; }, kPatience));

    user.close(bar);
    QVERIFY(app->waitForExit(kPatience));
}

QTEST_GUILESS_MAIN(TestPlotWindow)
#include "test_plot_window.moc"
