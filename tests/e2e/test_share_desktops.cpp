// Two desktops on one recorder's share, each the real program in real windows on an X server of
// its own: the recorder records the emulator and shares the line; each program's COM2 leads to
// the share (COM2-address in its ports folder). Both monitors take the lines, both log them with
// Start, and each log is a run of the recorder's, line for line; one desktop's token lets its
// Control window's read-back request through to the device, the other's is refused and counted.
//
// ORVANEL_APP, ORVANEL_SIM and ORVANEL_RECORDER name the programs.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "desktop.h"
#include "program_ui.h"

using namespace orvanel::e2e;

namespace {
int lines(const QByteArray& bytes) {
    return static_cast<int>(bytes.count('\n'));
}
bool writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}
const QByteArray kToken = "e2e-share-token-5c1f0a9b7d3e";
}  // namespace

class TestShareDesktops : public QObject {
    Q_OBJECT
private slots:
    void twoDesktopsLogTheShare();
};

void TestShareDesktops::twoDesktopsLogTheShare() {
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANEL_RECORDER")).isFile(),
             "ORVANEL_RECORDER names the recorder");
    const Desktop desktopA(Desktop::Bare), desktopB(Desktop::Bare);
    QVERIFY2(desktopA.up(), qPrintable(desktopA.failure()));
    QVERIFY2(desktopB.up(), qPrintable(desktopB.failure()));
    const Xvfb &xa = desktopA.x(), &xb = desktopB.x();
    const User &a = desktopA.user(), &b = desktopB.user();
    Scene sceneA, sceneB;
    const QString received = sceneA.path(QStringLiteral("received.bin"));
    auto sim = sceneA.startSim(
        xa, 1, {QStringLiteral("--window-ms"), QStringLiteral("1000"), QStringLiteral("--record"), received});
    QVERIFY(sim->running());
    const QString token = sceneA.path(QStringLiteral("share.token"));
    QVERIFY(writeFile(token, kToken + '\n', 0600));
    const QString recorderLog = sceneA.path(QStringLiteral("recorder.txt"));
    Process recorder(qEnvironmentVariable("ORVANEL_RECORDER"),
                     {QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--log"), recorderLog,
                      QStringLiteral("--share"), QStringLiteral("0"), QStringLiteral("--share-token-file"),
                      token, QStringLiteral("--share-commands")},
                     sceneA.work(), sceneA.environment(xa));
    static const QRegularExpression shared(
        QStringLiteral("sharing the line on tcp://127\\.0\\.0\\.1:([0-9]+) "));
    QVERIFY2(waitFor([&] { return shared.match(QString::fromLocal8Bit(recorder.output())).hasMatch(); }),
             recorder.output().constData());
    const QByteArray address =
        "tcp://127.0.0.1:" + shared.match(QString::fromLocal8Bit(recorder.output())).captured(1).toLatin1() +
        "\n";
    for (Scene* scene : {&sceneA, &sceneB}) {
        const QString ports = QFileInfo(scene->portLink(2)).absolutePath();
        QVERIFY(QDir().mkpath(ports));
        QVERIFY(writeFile(ports + QStringLiteral("/COM2-address"), address));
        scene->writeSettings(2);
    }
    // Only the first desktop keeps the token.
    QVERIFY(writeFile(QFileInfo(sceneA.portLink(2)).absolutePath() + QStringLiteral("/COM2-token"),
                      kToken + '\n', 0600));

    auto appA = sceneA.startApp(xa);
    auto appB = sceneB.startApp(xb);
    const QString barA = a.window(kToolbar), barB = b.window(kToolbar);
    QVERIFY(!barA.isEmpty() && !barB.isEmpty());
    a.click(barA, toolbar::Control.x(), toolbar::Control.y());  // the monitor, then Control: "P" goes out
    b.click(barB, toolbar::Control.x(), toolbar::Control.y());
    QVERIFY(!a.window(kMonitor).isEmpty() && !b.window(kMonitor).isEmpty());
    QVERIFY2(waitFor([&] { return recorder.output().count(" connected (") >= 2; }),
             recorder.output().constData());
    QVERIFY2(waitFor([&] { return recorder.output().contains("share: command P from 127.0.0.1:"); }),
             recorder.output().constData());
    QVERIFY2(waitFor([&] { return recorder.output().contains("refused: it gave no token"); }),
             recorder.output().constData());

    const QString logA = QDir(sceneA.work()).filePath(QStringLiteral("Orvanel_Log_X.txt"));
    const QString logB = QDir(sceneB.work()).filePath(QStringLiteral("Orvanel_Log_X.txt"));
    for (auto [user, bar] : {std::pair{&a, barA}, std::pair{&b, barB}}) {
        user->click(bar, toolbar::Start.x(), toolbar::Start.y());
        const QString dialog = user->window(QStringLiteral("Open Log File"));
        QVERIFY(!dialog.isEmpty());
        user->key(dialog, QStringLiteral("Return"));  // the proposed name, in the working folder
    }
    QVERIFY(waitFor([&] { return lines(sceneA.read(logA)) >= 8 && lines(sceneB.read(logB)) >= 8; },
                    3 * kPatience));
    for (auto [user, bar] : {std::pair{&a, barA}, std::pair{&b, barB}}) {
        user->click(bar, toolbar::Stop.x(), toolbar::Stop.y());
        QVERIFY(user->windows(kErrorBox).isEmpty());
    }
    if (const QString folder = qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS"); !folder.isEmpty())
        QVERIFY(a.screenshot(QStringLiteral("root"))
                    .save(QDir(folder).filePath(QStringLiteral("share-desktop.png"))));
    QTest::qWait(2500);  // a line more reaches the recorder's log after the desktops stopped
    QCOMPARE(appA->stop(), 0);
    QCOMPARE(appB->stop(), 0);
    QCOMPARE(recorder.stop(), 0);

    const QByteArray recorded = sceneA.read(recorderLog);
    for (const QString& log : {logA, logB}) {
        const QByteArray logged = sceneA.read(log);
        QVERIFY(lines(logged) >= 8);
        QVERIFY2(recorded.contains(logged), (logged + "\n---\n" + recorded).constData());
    }
    // The device got the recorder's request and the first desktop's, never the second's.
    QCOMPARE(sceneA.read(received).count("P\r\n"), 2);
}

QTEST_GUILESS_MAIN(TestShareDesktops)
#include "test_share_desktops.moc"
