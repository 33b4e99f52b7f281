// The Windows program, as a Windows user unzips it, in real windows under Wine on an X server of
// the test's own with openbox, driven by the mouse and keyboard: the first run's port window, the
// toolbar, Monitor with the emulator's status lines on COM1, Statistics, logging, Control, Plot of a
// log, Quit, and the settings file it leaves; and the end of a Windows session, which saves the
// settings as Quit does.
//
// COM1 leads to the emulator's pseudo-terminal through Wine's port table; the program reads it
// through Wine's serial driver, with the modem lines a pseudo-terminal lacks given by the library
// that scripts/wine-tree.sh loads into Wine.
//
// ORVANEL_WINE_APP names orvanel-tavelin.exe in the unpacked zip, WINEPREFIX a Wine prefix made for
// the run, ORVANEL_SIM the Linux build's emulator, ORVANEL_WINE_RUNNER and ORVANEL_WINE_CONF how
// Wine's programs are run (scripts/wine-tree.sh and its configuration); with ORVANEL_E2E_SCREENSHOTS
// set, the desktop with every window open is saved there as wine-scene.png.
#include <QDir>
#include <QFile>
#include <QSet>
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
const QPoint Monitor{124, 28}, Statistics{180, 28}, Control{237, 28}, Start{322, 28}, Plot{434, 28},
    Quit{523, 28};
}
const QPoint kSubmit{209, 76}, kSpin{140, 77};

QByteArray statusLine(int timestamp, char change, int dac) {
    return "L .  " + QByteArray::number(dac, 16).toUpper() + ' ' + change + ' ' + (change == '.' ? '.' : 'F') +
           " 6800 0001 0000 " + QByteArray::number(timestamp, 16).toUpper().rightJustified(4, '0') + " 00\r\n";
}

// A program of Wine's (/usr/lib/wine/wine64, wineserver) as the runner starts it.
QString wineRunner() {
    return qEnvironmentVariable("ORVANEL_WINE_RUNNER");
}
QStringList inWine(const QString& program, const QStringList& args) {
    return QStringList{qEnvironmentVariable("ORVANEL_WINE_CONF"), program} + args;
}

// Runs a program of Wine's to its end, in the test's prefix.
bool run(const QString& program, const QStringList& args, const QStringList& environment) {
    QProcess p;
    p.setEnvironment(environment);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(wineRunner(), inWine(program, args));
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
           run(QStringLiteral("/usr/lib/wine/wineserver"), {QStringLiteral("-k")}, environment);
}

// How many pixels of area in image have the colour.
int pixels(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

// The status lines among what the emulator sent, as the log keeps them (36 characters, CR LF).
QSet<QByteArray> loggedForms(const QByteArray& sent) {
    QSet<QByteArray> lines;
    for (const QByteArray& line : sent.split('\n'))
        if (line.size() == 37) lines.insert(line.left(36) + "\r\n");
    return lines;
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
    // The emulator at a line a second on COM1 and the program from the zip started on it, in the
    // environment it runs in.
    bool startOnCom1(const Scene& scene, QStringList& environment, std::unique_ptr<Process>& sim,
                     std::unique_ptr<Process>& program) const {
        sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
        if (!sim->running()) return false;
        environment = scene.environment(*m_x);
        environment << QStringLiteral("WINEDEBUG=-all");
        if (!mapPort(1, scene.portLink(1), environment)) return false;
        program = std::make_unique<Process>(
            wineRunner(),
            inWine(QStringLiteral("/usr/lib/wine/wine64"), {qEnvironmentVariable("ORVANEL_WINE_APP")}),
            scene.work(), environment);
        return true;
    }
    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestWineScene::initTestCase() {
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANEL_WINE_APP")).isFile(), "ORVANEL_WINE_APP names the program");
    QVERIFY2(QFileInfo(wineRunner()).isExecutable(),
             "ORVANEL_WINE_RUNNER names the runner of Wine's programs");
    QVERIFY2(!qEnvironmentVariable("WINEPREFIX").isEmpty(), "WINEPREFIX names the Wine prefix");
    m_desktop = std::make_unique<Desktop>(Desktop::Framed);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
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
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim = scene.startSim(*m_x, 1,
                              {QStringLiteral("--window-ms"), QStringLiteral("1000"),
                               QStringLiteral("--record"), received, QStringLiteral("--record-sent"), sent});
    QVERIFY(sim->running());
    QStringList environment = scene.environment(*m_x);
    environment << QStringLiteral("WINEDEBUG=-all");
    QVERIFY(mapPort(1, scene.portLink(1), environment));
    Process app(wineRunner(),
                inWine(QStringLiteral("/usr/lib/wine/wine64"), {qEnvironmentVariable("ORVANEL_WINE_APP")}),
                scene.work(), environment);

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
    const QString monitor = m_user->window(kMonitor);
    QVERIFY(!monitor.isEmpty());
    // The device's lines scroll into the text view, aqua on navy: read through the COM port.
    QVERIFY2(waitFor(
                 [&] {
                     return pixels(m_user->screenshot(monitor), QRect(85, 5, 317, 161), QColor(0, 255, 255)) >
                            50;
                 },
                 3 * kPatience),
             app.output().constData());
    press(bar, toolbar::Statistics);
    const QString statistics = m_user->window(kStatistics);
    QVERIFY(!statistics.isEmpty());
    // The statistics move with the lines that come.
    const QImage before = m_user->screenshot(statistics);
    QVERIFY(waitFor([&] { return m_user->screenshot(statistics) != before; }, kPatience));

    // Logging: the log gets the lines, each as the device sent it.
    press(bar, toolbar::Start);
    const QString logDialog = m_user->window(QStringLiteral("Open Log File"));
    QVERIFY(!logDialog.isEmpty());
    m_user->key(logDialog, QStringLiteral("End shift+Home BackSpace"));
    m_user->type(logDialog, QStringLiteral("Orvanel_Log_W.txt"));
    m_user->key(logDialog, QStringLiteral("Return"));
    const QString logPath = QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_W.txt"));
    QVERIFY(waitFor([&] { return scene.read(logPath).count('\n') >= 3; }, kPatience));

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
    // Logged until Quit: whole lines, each one the emulator sent, none twice.
    const QByteArray logged = scene.read(logPath);
    QVERIFY(logged.endsWith("\r\n"));
    const QSet<QByteArray> sentLines = loggedForms(scene.read(sent));
    QSet<QByteArray> seen;
    for (const QByteArray& line : logged.split('\n')) {
        if (line.isEmpty()) continue;
        QVERIFY2(sentLines.contains(line + '\n') && !seen.contains(line), line.constData());
        seen.insert(line);
    }
    QVERIFY(seen.size() >= 3);
}

// Logging off or shutting down Windows ends the program as Quit does: the settings saved (here
// written anew after the test removed them).
void TestWineScene::sessionEndSavesAsQuit() {
    Scene scene;
    QFile settings(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")));
    QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write(kDesign + "1\r\n") > 0);
    settings.close();
    QStringList environment;
    std::unique_ptr<Process> sim, program;
    QVERIFY(startOnCom1(scene, environment, sim, program));
    Process& app = *program;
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
    const orvanel::test::ReadOnlyWorkingFolder readOnly(scene.work());
    if (!readOnly.refused()) QSKIP("this file system lets this user write in any folder");
    QStringList environment;
    std::unique_ptr<Process> sim, program;
    QVERIFY(startOnCom1(scene, environment, sim, program));
    Process& app = *program;
    QVERIFY2(!m_user->window(kToolbar, 3 * kPatience).isEmpty(), app.output().constData());
    QVERIFY2(!m_user->window(kErrorBox).isEmpty(), app.output().constData());  // said at start
    QVERIFY(run(QStringLiteral("/usr/lib/wine/wine64"),
                {QStringLiteral("wineboot"), QStringLiteral("--end-session")}, environment));
    QVERIFY2(app.waitForExit(kPatience), app.output().constData());
    QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")), kDesign + "1\r\n");
}

QTEST_GUILESS_MAIN(TestWineScene)
#include "test_wine_scene.moc"
