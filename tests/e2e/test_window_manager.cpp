// The built program under a window manager (openbox), as on a user's desktop: windows with frames,
// placed where the settings file says, and a toolbar close box that waits for the port window.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "desktop.h"
#include "support/files.h"

using namespace orvanel::e2e;

namespace {
const QString kToolbar = QStringLiteral("   Orvanel Tavelin Toolbar");
const QString kMonitor = QStringLiteral("Orvanel Monitor");
const QString kControl = QStringLiteral("Orvanel Control");
const QString kStatistics = QStringLiteral("Statistics");
const QString kPortSelect = QStringLiteral("COM Port Select");
const QString kTrends = QStringLiteral("Orvanel Trends");
const QString kEvents = QStringLiteral("Orvanel Events");

namespace toolbar {
const QPoint Config{44, 28}, Monitor{124, 28}, Statistics{180, 28}, Control{237, 28}, Quit{523, 28};
}
}  // namespace

class TestWindowManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowsStayWhereTheSettingsPutThem();
    void firstRunWindowSize();
    void trendsAndEventsComeBackClearOfTheToolbar();
    void toolbarCloseBoxWaitsForThePortWindow();
    void scaledWindowsComeBackOnTheScreen();

private:
    void press(const QString& window, QPoint at) { m_user->click(window, at.x(), at.y()); }
    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestWindowManager::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("ORVANEL_APP").isEmpty(), "ORVANEL_APP names the built program");
    m_desktop = std::make_unique<Desktop>(Desktop::Framed);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
}

// Two runs: each opens the monitor, control and statistics windows and quits. The outer top-left
// corner of every window is at its place in the settings file, and the file is saved unchanged.
void TestWindowManager::windowsStayWhereTheSettingsPutThem() {
    Scene scene;
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    QVERIFY(sim->running());
    const QByteArray settings = orvanel::test::settingsText({20, 10, 20, 120, 540, 120, 30, 430, 1});
    {
        QFile f(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settings);
    }
    const QList<std::pair<QString, QPoint>> places = {
        {kToolbar, {20, 10}}, {kMonitor, {20, 120}}, {kControl, {540, 120}}, {kStatistics, {30, 430}}};
    for (int run = 1; run <= 2; ++run) {
        auto app = scene.startApp(*m_x);
        const QString bar = m_user->window(kToolbar);
        QVERIFY2(!bar.isEmpty(), app->output().constData());
        press(bar, toolbar::Monitor);
        QVERIFY(!m_user->window(kMonitor).isEmpty());
        press(bar, toolbar::Control);
        QVERIFY(!m_user->window(kControl).isEmpty());
        press(bar, toolbar::Statistics);
        QVERIFY(!m_user->window(kStatistics).isEmpty());
        for (const auto& [title, corner] : places) {
            const QString window = m_user->window(title);
            QRect outer;
            const bool placed = waitFor(
                [&] {
                    outer = m_user->outer(window);
                    return outer.topLeft() == corner;
                },
                kPatience);
            QVERIFY2(placed, qPrintable(QStringLiteral("run %1, %2: outer corner at %3,%4 instead of %5,%6")
                                            .arg(run)
                                            .arg(title.trimmed())
                                            .arg(outer.x())
                                            .arg(outer.y())
                                            .arg(corner.x())
                                            .arg(corner.y())));
        }
        if (run == 2 && !qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS").isEmpty())
            m_user->screenshot(QStringLiteral("root"))
                .save(QDir(qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS"))
                          .filePath(QStringLiteral("windows.png")));
        press(bar, toolbar::Quit);
        QVERIFY(app->waitForExit(kPatience));
        QCOMPARE(app->exitCode(), 0);
        QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")), settings);
    }
}

// The trends and events windows, opened with their shortcuts from the monitor: clear of the
// toolbar's frame the first time; moved by the user, they come back there in the next run, and
// the settings file keeps its nine lines.
void TestWindowManager::trendsAndEventsComeBackClearOfTheToolbar() {
    Scene scene;
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    QVERIFY(sim->running());
    scene.writeSettings(1);
    const QPoint moved(200, 330);  // the whole window on the 1024 x 768 screen
    for (int run = 1; run <= 2; ++run) {
        auto app = scene.startApp(*m_x);
        const QString bar = m_user->window(kToolbar);
        QVERIFY2(!bar.isEmpty(), app->output().constData());
        press(bar, toolbar::Monitor);
        const QString monitor = m_user->window(kMonitor);
        QVERIFY(!monitor.isEmpty());
        m_user->key(monitor, QStringLiteral("ctrl+t"));
        const QString trends = m_user->window(kTrends);
        QVERIFY(!trends.isEmpty());
        m_user->key(trends, QStringLiteral("ctrl+e"));  // from the trends window: every window has them
        const QString events = m_user->window(kEvents);
        QVERIFY(!events.isEmpty());
        const QRect toolbarFrame = m_user->outer(bar);
        for (const QString& window : {trends, events}) {
            QRect outer;
            // Framed by now, and left where the program put it.
            QVERIFY(waitFor([&] { return (outer = m_user->outer(window)).isValid() && outer != QRect(); }));
            QVERIFY2(!outer.intersects(toolbarFrame),
                     qPrintable(QStringLiteral("run %1: %2,%3 %4x%5 over the toolbar")
                                    .arg(run)
                                    .arg(outer.x())
                                    .arg(outer.y())
                                    .arg(outer.width())
                                    .arg(outer.height())));
        }
        if (run == 1) {
            m_user->xdotool({QStringLiteral("windowmove"), events, QString::number(moved.x()),
                             QString::number(moved.y())});
            QVERIFY(waitFor([&] { return m_user->outer(events).topLeft() == moved; }));
        } else {
            QRect outer;
            QVERIFY2(waitFor([&] { return (outer = m_user->outer(events)).topLeft() == moved; }),
                     qPrintable(QStringLiteral("%1,%2").arg(outer.x()).arg(outer.y())));
        }
        press(bar, toolbar::Quit);
        QVERIFY(app->waitForExit(kPatience));
        QCOMPARE(app->exitCode(), 0);
        QVERIFY(scene.read(QStringLiteral("Tavelin_Windows.cfg")).contains("EventsWindow 200 330 "));
        QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")).count("\r\n"), 9);
    }
}

// Without a settings file the port window comes first, 356 x 125 pixels with its frame.
void TestWindowManager::firstRunWindowSize() {
    Scene scene;
    auto app = scene.startApp(*m_x);
    const QString window = m_user->window(kPortSelect);
    QVERIFY2(!window.isEmpty(), app->output().constData());
    QRect outer;
    const bool sized = waitFor(
        [&] {
            outer = m_user->outer(window);
            return outer.size() == QSize(356, 125);
        },
        kPatience);
    QVERIFY2(sized, qPrintable(QStringLiteral("%1 x %2").arg(outer.width()).arg(outer.height())));
    m_user->close(window);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
}

// While the Config window is up the toolbar is disabled: its close box ends nothing until the
// port window is closed.
void TestWindowManager::toolbarCloseBoxWaitsForThePortWindow() {
    Scene scene;
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    scene.writeSettings(1);
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY2(!bar.isEmpty(), app->output().constData());
    press(bar, toolbar::Config);
    const QString portWindow = m_user->window(kPortSelect);
    QVERIFY(!portWindow.isEmpty());
    m_user->close(bar);
    // A refused close shows nothing outside: the program is given a while to end, and must not.
    QVERIFY(!app->waitForExit(1700));
    QVERIFY(!m_user->windows(kToolbar).isEmpty());
    QVERIFY(!m_user->windows(kPortSelect).isEmpty());
    m_user->close(portWindow);
    QVERIFY(waitFor([&] { return m_user->windows(kPortSelect).isEmpty(); }, kPatience));
    m_user->close(bar);
    QVERIFY(app->waitForExit(kPatience));
    QCOMPARE(app->exitCode(), 0);
}

// At a scale of 2 the screen holds half the places it did: the monitor, control and statistics
// windows the settings file puts at their design places (made for a screen at scale 1) come back
// whole on the screen, moved no further than that needs.
void TestWindowManager::scaledWindowsComeBackOnTheScreen() {
    Scene scene;
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    QVERIFY(sim->running());
    scene.writeSettings(1);
    constexpr int kScale = 2;
    qputenv("QT_SCALE_FACTOR", QByteArray::number(kScale));
    auto app = scene.startApp(*m_x);
    qunsetenv("QT_SCALE_FACTOR");
    const QString bar = m_user->window(kToolbar);
    QVERIFY2(!bar.isEmpty(), app->output().constData());
    for (QPoint button : {toolbar::Monitor, toolbar::Control, toolbar::Statistics})
        press(bar, button * kScale);
    const QRect screen(0, 0, 1024, 768);
    for (const QString& title : {kToolbar, kMonitor, kControl, kStatistics}) {
        const QString window = m_user->window(title);
        QVERIFY2(!window.isEmpty(), qPrintable(title));
        QRect outer;
        // Whole where it fits; where it does not (the toolbar, twice as wide as at scale 1), from
        // the screen's edge on.
        const auto within = [](int from, int length, int screenFrom, int screenLength) {
            return length <= screenLength ? from >= screenFrom && from + length <= screenFrom + screenLength
                                          : from >= screenFrom && from < screenFrom + screenLength / 2;
        };
        const bool whole = waitFor([&] {
            outer = m_user->outer(window);
            return outer.isValid() && within(outer.x(), outer.width(), screen.x(), screen.width()) &&
                   within(outer.y(), outer.height(), screen.y(), screen.height());
        });
        QVERIFY2(whole, qPrintable(QStringLiteral("%1 at %2,%3 %4x%5: not whole on the screen")
                                       .arg(title.trimmed())
                                       .arg(outer.x())
                                       .arg(outer.y())
                                       .arg(outer.width())
                                       .arg(outer.height())));
    }
    // The monitor's design place lets it be whole: it stays there.
    QCOMPARE(m_user->outer(m_user->window(kMonitor)).topLeft(), QPoint(2, 80) * kScale);
    if (!qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS").isEmpty())
        m_user->screenshot(QStringLiteral("root"))
            .save(
                QDir(qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS")).filePath(QStringLiteral("scaled.png")));
    press(bar, toolbar::Quit * kScale);
    QVERIFY(app->waitForExit(kPatience));
}

QTEST_GUILESS_MAIN(TestWindowManager)
#include "test_window_manager.moc"
