// The Windows program on a device on the network, under Wine, in real windows on an X server of
// the test's own with openbox: the Linux emulator is recorded by the Linux recorder, which shares
// the line on loopback; the Windows program's COM2 leads to that share (a COM2-address in its ports
// folder). The monitor takes the lines through the program's whole receive cycle and Start logs
// them: the log is the recorder's, line for line, for the time it ran. This is the path on which
// the Windows program hears its device under Wine, which its serial ports never do.
//
// ORVANEL_WINE_APP names orvanel-tavelin.exe in the unpacked zip, WINEPREFIX a Wine prefix made for
// the run, ORVANEL_SIM and ORVANEL_RECORDER the Linux build's emulator and recorder; with
// ORVANEL_E2E_SCREENSHOTS set, the desktop is saved there as wine-network.png.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "desktop.h"

using namespace orvanel::e2e;

namespace {
const QString kToolbar = QStringLiteral("   Orvanel Tavelin Toolbar");
const QString kMonitor = QStringLiteral("Orvanel Monitor");
const QString kErrorBox = QStringLiteral("Orvanel_Tavelin");
const QString kWarning = QStringLiteral("Warning");
namespace toolbar {
const QPoint Monitor{124, 28}, Start{322, 28}, Stop{378, 28}, Quit{523, 28};
}

int lines(const QByteArray& bytes) {
    return static_cast<int>(bytes.count('\n'));
}
}  // namespace

class TestWineNetwork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void monitorAndLogThroughTheShare();

private:
    void press(const QString& window, QPoint at) { m_user->click(window, at.x(), at.y()); }
    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestWineNetwork::initTestCase() {
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANEL_WINE_APP")).isFile(),
             "ORVANEL_WINE_APP names the program");
    QVERIFY2(!qEnvironmentVariable("WINEPREFIX").isEmpty(), "WINEPREFIX names the Wine prefix");
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANEL_WINE_RUNNER")).isExecutable(),
             "ORVANEL_WINE_RUNNER names the runner of Wine's programs");
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANEL_RECORDER")).isFile(),
             "ORVANEL_RECORDER names the recorder");
    m_desktop = std::make_unique<Desktop>(Desktop::Framed);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
}

void TestWineNetwork::monitorAndLogThroughTheShare() {
    Scene scene;
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000")});
    QVERIFY(sim->running());
    QStringList environment = scene.environment(*m_x);
    const QString recorderLog = scene.path(QStringLiteral("recorder.txt"));
    Process recorder(qEnvironmentVariable("ORVANEL_RECORDER"),
                     {QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--log"), recorderLog,
                      QStringLiteral("--share"), QStringLiteral("0")},
                     scene.work(), environment);
    static const QRegularExpression shared(
        QStringLiteral("sharing the line on tcp://127\\.0\\.0\\.1:([0-9]+) "));
    QVERIFY2(waitFor([&] { return shared.match(QString::fromLocal8Bit(recorder.output())).hasMatch(); }),
             recorder.output().constData());
    const QString port = shared.match(QString::fromLocal8Bit(recorder.output())).captured(1);
    QFile address(QFileInfo(scene.portLink(1)).absolutePath() + QStringLiteral("/COM2-address"));
    QVERIFY(address.open(QIODevice::WriteOnly));
    address.write("tcp://127.0.0.1:" + port.toLatin1() + "\n");
    address.close();
    scene.writeSettings(2);

    environment << QStringLiteral("WINEDEBUG=-all");
    // Wine's programs as the runner starts them (inside the tree of the release whose Wine is used).
    Process app(qEnvironmentVariable("ORVANEL_WINE_RUNNER"),
                {qEnvironmentVariable("ORVANEL_WINE_CONF"), QStringLiteral("/usr/lib/wine/wine64"),
                 qEnvironmentVariable("ORVANEL_WINE_APP")},
                scene.work(), environment);
    const QString bar = m_user->window(kToolbar, 3 * kPatience);
    QVERIFY2(!bar.isEmpty(), app.output().constData());
    press(bar, toolbar::Monitor);
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    QVERIFY(m_user->windows(kWarning).isEmpty());
    QVERIFY2(waitFor([&] { return recorder.output().contains(" connected (1 connected)"); }),
             recorder.output().constData());

    press(bar, toolbar::Start);
    const QString dialog = m_user->window(QStringLiteral("Open Log File"));
    QVERIFY(!dialog.isEmpty());
    m_user->key(dialog, QStringLiteral("End shift+Home BackSpace"));  // Windows' own file dialog
    m_user->type(dialog, QStringLiteral("Orvanel_Log_X.txt"));
    m_user->key(dialog, QStringLiteral("Return"));
    const QString log = QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_X.txt"));
    QVERIFY2(waitFor([&] { return lines(scene.read(log)) >= 8; }, 3 * kPatience),
             scene.read(log).constData());
    press(bar, toolbar::Stop);
    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    const QImage desktop = m_user->screenshot(QStringLiteral("root"));
    if (const QString folder = qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS"); !folder.isEmpty())
        QVERIFY(desktop.save(QDir(folder).filePath(QStringLiteral("wine-network.png"))));
    press(bar, toolbar::Quit);
    QVERIFY2(app.waitForExit(kPatience), app.output().constData());
    QCOMPARE(recorder.stop(), 0);

    // The Windows program's log is a run of the recorder's, line for line: every status line it
    // took through the share, none lost, none twice.
    const QByteArray logged = scene.read(log);
    const QByteArray recorded = scene.read(recorderLog);
    QVERIFY(lines(logged) >= 8);
    QVERIFY2(recorded.contains(logged), (logged + "\n---\n" + recorded).constData());
}

QTEST_GUILESS_MAIN(TestWineNetwork)
#include "test_wine_network.moc"
