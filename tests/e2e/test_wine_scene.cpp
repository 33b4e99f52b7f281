// The Windows program, as a Windows user unzips it, in real windows under Wine on an X server of
// the test's own with openbox, driven by the mouse and keyboard: the first run's port window, the
// toolbar, Monitor, Statistics, Control, Plot of a log, Quit, and the settings file it leaves; and
// the end of a Windows session, which saves the settings as Quit does.
//
// COM1 leads to the emulator's pseudo-terminal through Wine's port table. Under Wine the program
// opens the port and writes to it, but never hears what comes back (Wine's serial waits do not
// complete on a pseudo-terminal), so the monitor shows no line here: the serial line itself needs
// a real Windows machine.
//
// ORVANEL_WINE_APP names orvanel-tavelin.exe in the unpacked zip, WINEPREFIX a Wine prefix made for
// the run, ORVANEL_SIM the Linux build's emulator; with ORVANEL_E2E_SCREENSHOTS set, the desktop
// with every window open is saved there as wine-scene.png.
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
const QString kPlot = QStringLiteral("DAC Plot");
const QString kWarning = QStringLiteral("Warning");
const QString kErrorBox = QStringLiteral("Orvanel_Tavelin");
const QByteArray kDesign = "2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n";

// Client coordinates of the controls a user presses, as in the Linux scenes.
namespace toolbar {
const QPoint Monitor{124, 28}, Statistics{180, 28}, Control{237, 28}, Plot{434, 28}, Quit{523, 28};
}
const QPoint kSubmit{209, 76}, kSpin{140, 77};

QByteArray statusLine(int timestamp, char change, int dac) {
    return "L .  " + QByteArray::number(dac, 16).toUpper() + ' ' + change + ' ' + (change == '.' ? '.' : 'F') +
           " 6800 0001 0000 " + QByteArray::number(timestamp, 16).toUpper().rightJustified(4, '0') + " 00\r\n";
}

// Runs a program of Wine's to its end, in the test's prefix.
bool run(const QString& program, const QStringList& args, const QStringList& environment) {
    QProcess p;
    p.setEnvironment(environment);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Maps COM<number> to a device path in Wine's port table. Wine reads the table when its server
// starts, so the server this started is stopped again.
bool mapPort(int number, const QString& path, const QStringList& environment) {
    return run(QStringLiteral("/usr/lib/wine/wine64"),
               {QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKLM\\Software\\Wine\\Ports"),
                QStringLiteral("/v"), QStringLiteral("COM%1").arg(number), QStringLiteral("/t"),
                QStringLiteral("REG_SZ"), QStringLiteral("/d"), path, QStringLiteral("/f")},
               environment) &&
           run(QStringLiteral("wineserver"), {QStringLiteral("-k")}, environment);
}
}  // namespace

class TestWineScene : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstRunWindowsPlotAndQuit();
    void sessionEndSavesAsQuit();
    void sessionEndWaitsOnNoBoxWhereTheSettingsCannotBeSaved();

private:
    void press(const QString& window, QPoint at) { m_user->click(window, at.x(), at.y()); }
    std::unique_ptr<Xvfb> m_x;
    std::unique_ptr<WindowManager> m_wm;
    std::unique_ptr<User> m_user;
};

void TestWineScene::initTestCase() {
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANEL_WINE_APP")).isFile(), "ORVANEL_WINE_APP names the program");
    QVERIFY2(!qEnvironmentVariable("WINEPREFIX").isEmpty(), "WINEPREFIX names the Wine prefix");
    m_x = std::make_unique<Xvfb>();
    QVERIFY2(m_x->running(), "Xvfb did not start");
    m_wm = std::make_unique<WindowManager>(*m_x);
    QVERIFY2(m_wm->running(), "openbox did not start");
    m_user = std::make_unique<User>(*m_x);
}

void TestWineScene::firstRunWindowsPlotAndQuit() {
    Scene scene;
    // A log of 40 lines, every fourth an adjustment, for the plot.
    QByteArray log;
    for (int t = 1; t <= 40; ++t) log += statusLine(t, t % 4 == 0 ? '+' : '.', 0x1F00 + 8 * t);
    QFile logFile(QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_X.txt")));
    QVERIFY(logFile.open(QIODevice::WriteOnly) && logFile.write(log) == log.size());
    logFile.close();

    const QString received = scene.path(QStringLiteral("received.bin"));
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000"),
                                        QStringLiteral("--record"), received});
    QVERIFY(sim->running());
    QStringList environment = scene.environment(*m_x);
    environment << QStringLiteral("WINEDEBUG=-all");
    QVERIFY(mapPort(1, scene.portLink(1), environment));
    Process app(QStringLiteral("/usr/lib/wine/wine64"), {qEnvironmentVariable("ORVANEL_WINE_APP")}, scene.work(),
                environment);

    // The first run asks for the port, and nothing else is shown.
    const QString portWindow = m_user->window(kPortSelect, 3 * kPatience);
    QVERIFY2(!portWindow.isEmpty(), app.output().constData());
    QVERIFY(m_user->windows(kToolbar).isEmpty());
    press(portWindow, kSpin);
    m_user->key(portWindow, QStringLiteral("ctrl+a"));
    m_user->type(portWindow, QStringLiteral("1"));
    press(portWindow, kSubmit);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    QVERIFY(m_user->windows(kWarning).isEmpty());  // COM1 opened

    press(bar, toolbar::Monitor);
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    press(bar, toolbar::Statistics);
    QVERIFY(!m_user->window(kStatistics).isEmpty());
    press(bar, toolbar::Control);
    QVERIFY(!m_user->window(kControl).isEmpty());
    // Showing Control asks the device for its parameters: the write reaches the emulator.
    QVERIFY2(waitFor([&] { return scene.read(received).contains("P\r\n"); }, kPatience),
             scene.read(received).toHex(' ').constData());

    press(bar, toolbar::Plot);
    const QString dialog = m_user->window(QStringLiteral("Open Log File"));
    QVERIFY(!dialog.isEmpty());
    m_user->key(dialog, QStringLiteral("End shift+Home BackSpace"));  // Windows' own file dialog
    m_user->type(dialog, QStringLiteral("Orvanel_Log_X.txt"));
    m_user->key(dialog, QStringLiteral("Return"));
    QVERIFY(!m_user->window(kPlot).isEmpty());
    QVERIFY(
        !QFile::exists(QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_X.tmp"))));  // read, and gone
    QVERIFY(m_user->windows(kErrorBox).isEmpty());

    const QImage desktop = m_user->screenshot(QStringLiteral("root"));
    QVERIFY(!desktop.isNull());
    if (const QString folder = qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS"); !folder.isEmpty())
        QVERIFY(desktop.save(QDir(folder).filePath(QStringLiteral("wine-scene.png"))));

    press(bar, toolbar::Quit);
    QVERIFY2(app.waitForExit(kPatience), app.output().constData());
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")), kDesign + "1\r\n");
}

// Logging off or shutting down Windows ends the program as Quit does: the settings saved (here
// written anew after the test removed them).
void TestWineScene::sessionEndSavesAsQuit() {
    Scene scene;
    QFile settings(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")));
    QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write(kDesign + "1\r\n") > 0);
    settings.close();
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    QVERIFY(sim->running());
    QStringList environment = scene.environment(*m_x);
    environment << QStringLiteral("WINEDEBUG=-all");
    QVERIFY(mapPort(1, scene.portLink(1), environment));
    Process app(QStringLiteral("/usr/lib/wine/wine64"), {qEnvironmentVariable("ORVANEL_WINE_APP")}, scene.work(),
                environment);
    QVERIFY2(!m_user->window(kToolbar, 3 * kPatience).isEmpty(), app.output().constData());
    QVERIFY(settings.remove());

    QVERIFY(run(QStringLiteral("/usr/lib/wine/wine64"), {QStringLiteral("wineboot"), QStringLiteral("--end-session")},
                environment));
    QVERIFY2(app.waitForExit(kPatience), app.output().constData());
    QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")), kDesign + "1\r\n");
}

// The program's folder cannot be written (a zip unpacked under Program Files): the start says so,
// and the end of the Windows session ends the program without waiting on a box.
void TestWineScene::sessionEndWaitsOnNoBoxWhereTheSettingsCannotBeSaved() {
    Scene scene;
    QFile settings(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")));
    QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write(kDesign + "1\r\n") > 0);
    settings.close();
    const orvanel::test::ReadOnlyFolder readOnlySettings(settings.fileName());
    const orvanel::test::ReadOnlyFolder readOnly(scene.work());
    if (!readOnly.refusesNewFiles() || !readOnlySettings.refusesWrites())
        QSKIP("this file system lets this user write in any folder");
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    QVERIFY(sim->running());
    QStringList environment = scene.environment(*m_x);
    environment << QStringLiteral("WINEDEBUG=-all");
    QVERIFY(mapPort(1, scene.portLink(1), environment));
    Process app(QStringLiteral("/usr/lib/wine/wine64"), {qEnvironmentVariable("ORVANEL_WINE_APP")},
                scene.work(), environment);
    QVERIFY2(!m_user->window(kToolbar, 3 * kPatience).isEmpty(), app.output().constData());
    QVERIFY2(!m_user->window(kErrorBox).isEmpty(), app.output().constData());  // said at start
    QVERIFY(run(QStringLiteral("/usr/lib/wine/wine64"),
                {QStringLiteral("wineboot"), QStringLiteral("--end-session")}, environment));
    QVERIFY2(app.waitForExit(kPatience), app.output().constData());
    QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")), kDesign + "1\r\n");
}

QTEST_GUILESS_MAIN(TestWineScene)
#include "test_wine_scene.moc"
