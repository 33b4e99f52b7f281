// The Stability window of the built program under a window manager, against the emulator: while
// every averaging factor of three days of a log is computed, the monitor logs on, and every line
// the emulator sent reaches the log. Driven by the keyboard as a user without a mouse would, and
// checked from outside: the lines the emulator sent, the log and the exported table.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include "analysis/sim_log.h"
#include "desktop.h"

using namespace orvanel::e2e;

namespace {
const QString kToolbar = QStringLiteral("   Orvanel Tavelin Toolbar");
const QString kMonitor = QStringLiteral("Orvanel Monitor");
const QString kStability = QStringLiteral("Frequency Stability");
const QPoint kMonitorButton{124, 28}, kStartButton{322, 28}, kStopButton{378, 28}, kPlotButton{434, 28};

// The status lines in what the emulator sent (its --record-sent file), or in a log.
QList<QByteArray> statusLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.size() == 36 && QByteArray("LUDH").contains(text[0])) lines << text;
    }
    return lines;
}
}  // namespace

class TestStabilityEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void everyLineLoggedWhileEveryFactorOfThreeDaysIsComputed();
};

void TestStabilityEndToEnd::everyLineLoggedWhileEveryFactorOfThreeDaysIsComputed() {
    const Desktop desktop(Desktop::Framed);
    QVERIFY2(desktop.up(), qPrintable(desktop.failure()));
    const Xvfb& x = desktop.x();
    const User& user = desktop.user();
    Scene scene;
    scene.writeSettings(1);
    const orvanel::test::SimLog days = orvanel::test::makeSimLog(3 * 86400 / 16, 5000, 5300);
    QVERIFY(
        orvanel::test::writeBytes(QDir(scene.work()).filePath(QStringLiteral("three_days.txt")), days.bytes));

    // A line every 1.5 s: a tick of the receive cycle held up by half a second takes two at once,
    // and the first of them is all it uses.
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim = scene.startSim(
        x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1500"), QStringLiteral("--record-sent"), sent});
    auto app = scene.startApp(x);
    const QString bar = user.window(kToolbar);
    QVERIFY(!bar.isEmpty());
    user.click(bar, kMonitorButton.x(), kMonitorButton.y());
    QVERIFY(!user.window(kMonitor).isEmpty());
    user.click(bar, kStartButton.x(), kStartButton.y());
    const QString startDialog = user.window(QStringLiteral("Open Log File"));
    QVERIFY(!startDialog.isEmpty());
    user.key(startDialog, QStringLiteral("Return"));  // the proposed name
    const QString log = QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_X.txt"));
    QVERIFY(waitFor([&] { return statusLines(scene.read(log)).size() >= 2; }));

    // The Stability window from the Plot button's menu; every factor; the three days' log.
    user.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), bar,
                  QString::number(kPlotButton.x()), QString::number(kPlotButton.y()), QStringLiteral("click"),
                  QStringLiteral("3")});
    QTest::qWait(300);
    user.xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    const QString stability = user.window(kStability);
    QVERIFY(!stability.isEmpty());
    user.key(stability, QStringLiteral("alt+f a"));  // Factors: All
    user.key(stability, QStringLiteral("alt+o"));
    const QString open = user.window(QStringLiteral("Open Log or Data File"));
    QVERIFY(!open.isEmpty());
    user.key(open, QStringLiteral("ctrl+a BackSpace"));
    user.type(open, QStringLiteral("three_days.txt"));
    const int loggedBefore = int(statusLines(scene.read(log)).size());
    QElapsedTimer computing;
    computing.start();
    user.key(open, QStringLiteral("Return"));

    // Done once the table can be exported: Alt+T does nothing while its button is disabled.
    QString exportDialog;
    QVERIFY(waitFor(
        [&] {
            user.key(stability, QStringLiteral("alt+t"));
            exportDialog = user.windows(QStringLiteral("Export Table")).value(0);
            return !exportDialog.isEmpty();
        },
        120000));
    const qint64 seconds = computing.elapsed() / 1000;
    user.key(exportDialog, QStringLiteral("ctrl+a BackSpace"));
    user.type(exportDialog, QStringLiteral("table"));
    user.key(exportDialog, QStringLiteral("Return"));
    const QString table = QDir(scene.work()).filePath(QStringLiteral("table.csv"));
    QVERIFY(waitFor([&] { return QFile::exists(table); }));
    if (const QString dir = qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS"); !dir.isEmpty()) {
        QTest::qWait(300);
        user.screenshot(QStringLiteral("root"))
            .save(QDir(dir).filePath(QStringLiteral("stability_every_factor.png")));
    }
    // The window opened below the toolbar, all of it on the screen.
    const QRect toolbar = user.outer(bar), window = user.outer(stability);
    QVERIFY2(!window.intersects(toolbar) && QRect(0, 0, 1024, 768).contains(window),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(window.x())
                            .arg(window.y())
                            .arg(window.width())
                            .arg(window.height())));
    // Every factor of the four statistics ticked at first: thousands of rows.
    QVERIFY2(scene.read(table).count('\n') > 10000,
             qPrintable(QString::number(scene.read(table).count('\n'))));

    // Two more lines, then Stop: the log holds every line sent from its first one on, in order.
    const int sentBefore = int(statusLines(scene.read(sent)).size());
    QVERIFY(waitFor([&] { return statusLines(scene.read(sent)).size() >= sentBefore + 2; }));
    QTest::qWait(1200);
    const QList<QByteArray> sentAtStop = statusLines(scene.read(sent));
    user.click(bar, kStopButton.x(), kStopButton.y());
    QTest::qWait(500);
    const QList<QByteArray> logged = statusLines(scene.read(log));
    const QList<QByteArray> all = statusLines(scene.read(sent));
    const qsizetype first = all.indexOf(logged.value(0));
    QVERIFY(first >= 0);
    const qsizetype due = sentAtStop.size() - first;
    qInfo(
        "%lld s of analysis; %d lines logged during it and after; %lld lines logged of the %lld sent from "
        "the "
        "first logged one to Stop",
        seconds, int(logged.size()) - loggedBefore, qlonglong(logged.size()), qlonglong(due));
    QCOMPARE(logged, all.mid(first, logged.size()));
    // The last line sent before Stop may not have been read yet when Stop took effect.
    QVERIFY2(logged.size() >= due - 1, "lines sent before Stop are missing");
    QVERIFY(logged.size() - loggedBefore >= 3);

    user.close(bar);
    QVERIFY(app->waitForExit(kPatience));
}

QTEST_GUILESS_MAIN(TestStabilityEndToEnd)
#include "test_stability_e2e.moc"
