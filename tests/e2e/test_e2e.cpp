// The built program in a real window under Xvfb, against the device emulator over a pseudo-terminal,
// driven by the mouse and keyboard as a user drives it, and checked from outside: the bytes the
// emulator received, the log file and the settings file.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

#include "program_ui.h"

using namespace orvanel::e2e;

namespace {
const QByteArray kDesign = "2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n";

// Client coordinates of the controls a user presses.
namespace control {
const QPoint EditS{165, 191}, EditF{165, 217}, EditDac{165, 349}, Disabled{128, 40}, ReadBack{100, 446};
// The text inside the S and the DAC fields.
const QRect SText{150, 183, 30, 16}, DacText{150, 342, 30, 15};
}
const QPoint kSubmit{209, 76}, kSpin{140, 77};

// A status line with the given timestamp and frequency change.
QByteArray statusLine(int timestamp, char change = '.', const QByteArray& dac = "1F40") {
    return "L .  " + dac + ' ' + change + ' ' + (change == '.' ? '.' : 'F') + " 6800 0001 0000 " +
           QByteArray::number(timestamp, 16).toUpper().rightJustified(4, '0') + " 00\r\n";
}

// Counts pixels of a colour within a rectangle of a screenshot.
int pixels(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) ++n;
    return n;
}
// Lines (CR LF) in what the emulator sent, as its --record-sent file has it.
int linesIn(const QByteArray& sent) { return static_cast<int>(sent.count("\r\n")); }

// The port's note beside the monitor's text view: pixels of red (lost) or of navy (open).
int portNotePixels(const User& user, const QString& monitor, bool red) {
    const QImage shot = user.screenshot(monitor).copy(QRect(2, 10, 80, 40));
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            n += red ? c.red() > 180 && c.green() < 90 && c.blue() < 90
                     : c.blue() > 90 && c.red() < 70 && c.green() < 70;
        }
    return n;
}

// What the receive cycle makes of items that arrive more than a tick apart: what it logs, and how
// many lines end in an error box for a field that is no hex number.
struct Framed {
    QByteArray logged;
    int errorBoxes = 0;
};
Framed frame(const QList<QByteArray>& items) {
    Framed out;
    QByteArray waiting;
    const auto hex = [](const QByteArray& field) {
        for (char c : field)
            if (!isxdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    for (const QByteArray& item : items) {
        waiting += item;
        if (waiting.size() <= 37) continue;
        const QByteArray text = waiting;
        waiting.clear();
        // Every whole line of the read in turn; garbage ends it. A tick reports its first failure.
        bool failed = false;
        for (qsizetype from = 0; text.size() - from > 37;) {
            const QByteArray rest = text.mid(from);
            if (rest[37] == '\n') {
                out.logged += rest.left(36) + "\r\n";
                for (const auto& [at, size] : {std::pair{5, 4}, {14, 4}, {19, 4}, {24, 4}, {29, 4}, {34, 2}})
                    if (!hex(rest.mid(at, size))) {
                        failed = true;
                        break;
                    }
                from += 38;
            } else if (rest.size() >= 39 && rest[38] == '\n' && rest[0] == 'S') {
                from += 39;
            } else {
                break;
            }
        }
        out.errorBoxes += failed;
    }
    return out;
}
}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstRunSubmitThenQuit();
    void monitorControlAndParameters();
    void logStopPlotAndQuitWhileLogging();
    void unpluggedAndPluggedBack();
    void logResumesAfterAnUnplug();
    void garbageSplitLinesAndBadDigits();
    void logOnAFullDevice();
    void portThatDoesNotExist();
    void settingsFileNotWritableAtQuit();
    void endSignalSavesAndEnds_data();
    void endSignalSavesAndEnds();

private:
    void press(const QString& window, QPoint at) { m_user->click(window, at.x(), at.y()); }
    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestEndToEnd::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("ORVANEL_APP").isEmpty(), "ORVANEL_APP names the built program");
    m_desktop = std::make_unique<Desktop>(Desktop::Bare);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
}

void TestEndToEnd::firstRunSubmitThenQuit() {
    Scene scene;
    auto sim = scene.startSim(*m_x, 2, {QStringLiteral("--window-ms"), QStringLiteral("400")});
    QVERIFY(sim->running());
    auto app = scene.startApp(*m_x);
    const QString portWindow = m_user->window(kPortSelect);
    QVERIFY2(!portWindow.isEmpty(), app->output().constData());
    QVERIFY(m_user->windows(kToolbar).isEmpty());  // only the port window in a first run
    press(portWindow, kSpin);
    m_user->key(portWindow, QStringLiteral("ctrl+a"));
    m_user->type(portWindow, QStringLiteral("2"));
    press(portWindow, kSubmit);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    QVERIFY(m_user->windows(kWarning).isEmpty());  // COM2 opened
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
    QCOMPARE(app->exitCode(), 0);
    QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")), kDesign + "2\r\n");
}

void TestEndToEnd::monitorControlAndParameters() {
    Scene scene;
    scene.writeSettings(1);
    const QString record = scene.path(QStringLiteral("received.bin"));
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim =
        scene.startSim(*m_x, 1,
                       {QStringLiteral("--window-ms"), QStringLiteral("3000"), QStringLiteral("--seed"),
                        QStringLiteral("3"), QStringLiteral("--record"), record, QStringLiteral("--record-sent"),
                        sent});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());

    press(bar, toolbar::Monitor);
    const QString monitor = m_user->window(kMonitor);
    QVERIFY(!monitor.isEmpty());
    // Lines scroll into the text view: aqua characters on navy.
    QVERIFY(waitFor(
        [&] { return pixels(m_user->screenshot(monitor), QRect(85, 5, 317, 161), QColor(0, 255, 255)) > 50; },
        kPatience));

    press(bar, toolbar::Control);
    const QString control = m_user->window(kControl);
    QVERIFY(!control.isEmpty());
    QVERIFY(waitFor([&] { return scene.read(record).contains("P\r\n"); }, kPatience));
    QCOMPARE(scene.read(record), QByteArray("P\r\n"));  // once, and nothing else

    // Enter in the S field sends what the device reported: the field was filled. A report that
    // arrives in the same second as a status line is lost with it, so the user reads back again.
    const QRegularExpression reported(QStringLiteral("S[0-9A-F]{4}\\n$"));
    bool filled = false;
    for (int attempt = 0; attempt < 5 && !filled; ++attempt) {
        const QImage unfilled = m_user->screenshot(control).copy(control::SText);
        if (attempt > 0) press(control, control::ReadBack);
        // Until the field shows the report; a report lost fills nothing, and Enter then tells.
        waitFor([&] { return m_user->screenshot(control).copy(control::SText) != unfilled; }, 5000);
        const qsizetype before = scene.read(record).size();
        press(control, control::EditS);
        m_user->key(control, QStringLiteral("End Return"));
        QVERIFY(waitFor([&] { return scene.read(record).size() > before; }, kPatience));
        filled = reported.match(QString::fromLatin1(scene.read(record))).hasMatch();
    }
    QVERIFY2(filled, scene.read(record).toHex(' ').constData());

    // A value typed and Enter: its command.
    press(control, control::EditF);
    m_user->key(control, QStringLiteral("ctrl+a BackSpace"));
    m_user->type(control, QStringLiteral("200"));
    m_user->key(control, QStringLiteral("Return"));
    QVERIFY(waitFor([&] { return scene.read(record).endsWith("FC8\n"); }, kPatience));

    // FLL disabled, then the DAC tuned by hand once the device reports it disabled.
    // The group is greyed from the window's showing until the next status line.
    QVERIFY(waitFor(
        [&] {
            press(control, control::Disabled);
            return scene.read(record).endsWith("D\r\n");
        },
        kPatience));
    // The next status line enables the DAC field: its digits turn from grey to black.
    QVERIFY(waitFor(
        [&] {
            const QImage field = m_user->screenshot(control).copy(control::DacText);
            int dark = 0;
            for (int y = 0; y < field.height(); ++y)
                for (int x = 0; x < field.width(); ++x) dark += qGray(field.pixel(x, y)) < 100;
            return dark > 10;
        },
        kPatience));
    press(control, control::EditDac);
    m_user->key(control, QStringLiteral("ctrl+a BackSpace"));
    m_user->type(control, QStringLiteral("1023"));
    m_user->key(control, QStringLiteral("Return"));
    QVERIFY2(waitFor([&] { return scene.read(record).endsWith("T03FF\n"); }, kPatience),
             scene.read(record).constData());

    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
    QVERIFY(m_user->windows(kErrorBox).isEmpty());
}

void TestEndToEnd::logStopPlotAndQuitWhileLogging() {
    Scene scene;
    scene.writeSettings(1);
    // Lines with consecutive timestamps, one every 1.1 s (more than a tick apart, so that no two
    // are read together); every fourth one reports an adjustment.
    QFile script(scene.path(QStringLiteral("lines.script")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    for (int t = 1; t <= 150; ++t) {
        const QByteArray line =
            statusLine(t, t % 4 == 0 ? '+' : '.', QByteArray::number(0x1F00 + t, 16).toUpper());
        script.write("wait 1100\nsend " + line.left(36) + "\\r\\n\n");
    }
    script.close();
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim = scene.startSim(*m_x, 1,
                              {QStringLiteral("--script"), script.fileName(), QStringLiteral("--record-sent"), sent});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    press(bar, toolbar::Monitor);
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    QVERIFY(waitFor([&] { return linesIn(scene.read(sent)) >= 2; }, kPatience));  // lines flow

    press(bar, toolbar::Start);
    const QString dialog = m_user->window(QStringLiteral("Open Log File"));
    QVERIFY(!dialog.isEmpty());
    m_user->key(dialog, QStringLiteral("Return"));  // the proposed name
    const QString logPath = QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_X.txt"));
    QVERIFY(waitFor([&] { return scene.read(logPath).size() >= 5 * 38; }, kPatience));
    // Stop has taken effect once Start is enabled again (the pointer rests on Stop, so that
    // button's look changes with the hover alone).
    const QRect startButton(toolbar::Start - QPoint(20, 10), QSize(40, 20));
    const QImage startWhileLogging = m_user->screenshot(bar).copy(startButton);
    press(bar, toolbar::Stop);
    QVERIFY(waitFor([&] { return m_user->screenshot(bar).copy(startButton) != startWhileLogging; }, kPatience));
    const QByteArray logged = scene.read(logPath);
    // Two more lines sent, the first of them a tick ago at least: nothing after Stop.
    const int sentAtStop = linesIn(scene.read(sent));
    QVERIFY(waitFor([&] { return linesIn(scene.read(sent)) >= sentAtStop + 2; }, kPatience));
    QCOMPARE(scene.read(logPath), logged);

    // Exactly the lines the device sent meanwhile: a run of consecutive lines, each as sent.
    const QList<QByteArray> lines = logged.split('\n');
    QVERIFY(lines.size() > 5);
    QVERIFY(logged.endsWith("\r\n"));
    const int first = lines.first().mid(29, 4).toInt(nullptr, 16);
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const int t = first + i;
        QCOMPARE(lines[i] + '\n',
                 statusLine(t, t % 4 == 0 ? '+' : '.', QByteArray::number(0x1F00 + t, 16).toUpper()));
    }

    // The plot of that file.
    press(bar, toolbar::Plot);
    const QString plotDialog = m_user->window(QStringLiteral("Open Log File"));
    QVERIFY(!plotDialog.isEmpty());
    m_user->key(plotDialog, QStringLiteral("Return"));
    QVERIFY(!m_user->window(kPlot).isEmpty());
    QVERIFY(
        !QFile::exists(QDir(scene.work()).filePath(QStringLiteral("Orvanel_Log_X.tmp"))));  // read, and gone

    // Logging again into the same file, appending, and Quit while logging: nothing is lost.
    press(bar, toolbar::Start);
    const QString again = m_user->window(QStringLiteral("Open Log File"));
    m_user->key(again, QStringLiteral("Return"));
    const QString confirm = m_user->window(QStringLiteral("Open Log File..."));
    QVERIFY(!confirm.isEmpty());
    press(confirm, QPoint(0, 0));                              // focus the window; Cancel has the focus
    m_user->key(confirm, QStringLiteral("shift+Tab Return"));  // Append, left of Cancel
    QVERIFY(waitFor([&] { return scene.read(logPath).size() >= logged.size() + 3 * 38; }, kPatience));
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
    const QByteArray all = scene.read(logPath);
    QVERIFY(all.startsWith(logged));
    QCOMPARE(all.size() % 38, 0);
    const QList<QByteArray> appended = all.mid(logged.size()).split('\n');
    const int from = appended.first().mid(29, 4).toInt(nullptr, 16);
    for (int i = 0; i + 1 < appended.size(); ++i)
        QCOMPARE(appended[i].mid(29, 4).toInt(nullptr, 16), from + i);
}

void TestEndToEnd::unpluggedAndPluggedBack() {
    Scene scene;
    scene.writeSettings(1);
    const QString record = scene.path(QStringLiteral("received.bin"));
    auto sim = scene.startSim(*m_x, 1,
                              {QStringLiteral("--window-ms"), QStringLiteral("400"),
                               QStringLiteral("--record"), record, QStringLiteral("--hangup-after"),
                               QStringLiteral("4"), QStringLiteral("--replug-after"), QStringLiteral("3")});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    press(bar, toolbar::Monitor);
    const QString monitor = m_user->window(kMonitor);
    QVERIFY(!monitor.isEmpty());
    QVERIFY(waitFor([&] { return portNotePixels(*m_user, monitor, true) > 5; }, kPatience));  // unplugged now
    const QImage before = m_user->screenshot(monitor).copy(22, 88, 37, 30);
    // The countdown goes on.
    QVERIFY(waitFor([&] { return m_user->screenshot(monitor).copy(22, 88, 37, 30) != before; }, kPatience));
    QVERIFY(app->running());
    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    QVERIFY(m_user->windows(kWarning).isEmpty());
    // Plugged back in, on a new pseudo-terminal behind the same COM1 (the emulator names it), and
    // the shown monitor has opened it again: its note says so in navy.
    QVERIFY(waitFor([&] { return sim->output().count("/dev/") >= 2; }, kPatience));
    QVERIFY(waitFor(
        [&] { return portNotePixels(*m_user, monitor, false) > 5 && portNotePixels(*m_user, monitor, true) == 0; },
        kPatience));

    m_user->close(monitor);
    QVERIFY(waitFor([&] { return m_user->windows(kMonitor).isEmpty(); }, kPatience));
    press(bar, toolbar::Control);  // shows the monitor, which opens the port again
    QVERIFY(waitFor([&] { return scene.read(record).contains("P\r\n"); }, kPatience));
    QVERIFY(m_user->windows(kWarning).isEmpty());
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
}

// Unplugged and plugged back while logging, with the monitor shown: the window says the port is
// lost and then back, no box asks anything, and the log goes on with the lines the device sends
// after it is back, each once.
void TestEndToEnd::logResumesAfterAnUnplug() {
    Scene scene;
    scene.writeSettings(1);
    auto sim = scene.startSim(*m_x, 1,
                              {QStringLiteral("--window-ms"), QStringLiteral("1500"),
                               QStringLiteral("--hangup-after"), QStringLiteral("15"),
                               QStringLiteral("--replug-after"), QStringLiteral("3")});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    press(bar, toolbar::Monitor);
    const QString monitor = m_user->window(kMonitor);
    QVERIFY(!monitor.isEmpty());
    startLogging(*m_user, bar, QStringLiteral("unplug.txt"), false);
    const QString logPath = QDir(scene.work()).filePath(QStringLiteral("unplug.txt"));
    QVERIFY(waitFor([&] { return scene.read(logPath).size() >= 38; }, kPatience));

    // The port's note beside the text view: red while lost, navy once back.
    const auto notePixels = [&](bool red) { return portNotePixels(*m_user, monitor, red); };
    QVERIFY(waitFor([&] { return notePixels(true) > 5; }, kPatience));
    QVERIFY(m_user->windows(kWarning).isEmpty());
    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    const qsizetype whileLost = scene.read(logPath).size();
    QVERIFY(waitFor([&] { return notePixels(false) > 5 && notePixels(true) == 0; }, kPatience));
    QVERIFY(waitFor([&] { return scene.read(logPath).size() >= whileLost + 3 * 38; }, kPatience));
    QVERIFY(m_user->windows(kWarning).isEmpty());
    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));

    // Whole lines in the order sent, none twice, with the unplugged seconds missing.
    const QByteArray log = scene.read(logPath);
    QCOMPARE(log.size() % 38, 0);
    int previous = -1, gaps = 0;
    for (qsizetype at = 0; at < log.size(); at += 38) {
        QVERIFY(log.mid(at + 36, 2) == "\r\n");
        bool ok = false;
        const int stamp = log.mid(at + 29, 4).toInt(&ok, 16);
        QVERIFY(ok);
        if (previous >= 0) {
            QVERIFY2(stamp > previous, log.constData());
            gaps += stamp - previous > 2;  // more windows skipped than between two lines
        }
        previous = stamp;
    }
    QVERIFY(gaps >= 1);  // the unplugged seconds
}

void TestEndToEnd::garbageSplitLinesAndBadDigits() {
    Scene scene;
    scene.writeSettings(1);
    // A minute of a device in trouble, one item every 1.3 s, so that each tick sees one more.
    const QByteArray good = statusLine(1);
    const QByteArray report = "S0010  0A  14  1E  05  03  01  02  01\r\n";
    QList<QByteArray> items;
    for (int round = 0; round < 5; ++round) {
        const QByteArray line = statusLine(2 + round, round % 2 ? '+' : '.');
        items << line << "garbage\r\n"
              << line.left(20) << line.mid(20) << line + statusLine(40 + round)
              << line.left(8) + "G" + line.mid(9)  // a bad digit in the DAC field
              << report.left(38) << report.mid(38) + line << statusLine(60 + round);
    }
    QFile script(scene.path(QStringLiteral("trouble.script")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("wait 6000\n");
    for (const QByteArray& item : items) {
        QByteArray escaped;
        for (char c : item)
            escaped += c == '\r' ? QByteArray("\\r") : c == '\n' ? QByteArray("\\n") : QByteArray(1, c);
        script.write("send " + escaped + "\nwait 1300\n");
    }
    script.close();
    const Framed expected = frame(items);
    QVERIFY(expected.errorBoxes > 0);

    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--script"), script.fileName()});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    press(bar, toolbar::Monitor);
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    startLogging(*m_user, bar, QStringLiteral("trouble.txt"), false);
    const QString logPath = QDir(scene.work()).filePath(QStringLiteral("trouble.txt"));
    QVERIFY(waitFor([&] { return QFile::exists(logPath); }, kPatience));

    int boxes = 0;
    QVERIFY(waitFor(
        [&] {
            boxes += dismissErrorBoxes(*m_user);
            return !app->running() || scene.read(logPath).size() >= expected.logged.size();
        },
        6000 + 1300 * static_cast<int>(items.size()) + 10000));
    // A box the last tick raises maps just after the write that ended the wait; nothing tells
    // that no more will come, so its time to appear is a fixed one.
    QTest::qWait(1500);
    boxes += dismissErrorBoxes(*m_user);
    QVERIFY(app->running());
    QCOMPARE(scene.read(logPath), expected.logged);
    QCOMPARE(boxes, expected.errorBoxes);
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
}

void TestEndToEnd::logOnAFullDevice() {
    Scene scene;
    scene.writeSettings(1);
    QVERIFY(
        QFile::link(QStringLiteral("/dev/full"), QDir(scene.work()).filePath(QStringLiteral("full.txt"))));
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim = scene.startSim(*m_x, 1,
                              {QStringLiteral("--window-ms"), QStringLiteral("1500"), QStringLiteral("--record-sent"), sent});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    press(bar, toolbar::Monitor);
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    startLogging(*m_user, bar, QStringLiteral("full.txt"), true);
    // A device is no log file: one box at the start, and logging stays off, so the lines that
    // arrive afterwards raise none.
    QVERIFY(!m_user->window(kErrorBox).isEmpty());
    QCOMPARE(dismissErrorBoxes(*m_user), 1);
    // Three more lines sent, the first two read by a tick at least since.
    const int sentAtBox = linesIn(scene.read(sent));
    QVERIFY(waitFor([&] { return linesIn(scene.read(sent)) >= sentAtBox + 3; }, kPatience));
    QCOMPARE(dismissErrorBoxes(*m_user), 0);
    QVERIFY(app->running());
    QVERIFY(m_user->windows(kMonitor).size() == 1);
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
    QCOMPARE(app->exitCode(), 0);
}

void TestEndToEnd::portThatDoesNotExist() {
    Scene scene;
    scene.writeSettings(5);
    QVERIFY(QFile::link(QStringLiteral("/dev/no-such-adapter"), scene.portLink(5)));
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    press(bar, toolbar::Monitor);
    const QString box = m_user->window(kWarning);
    QVERIFY(!box.isEmpty());
    m_user->key(box, QStringLiteral("alt+a"));  // Abort (Escape would retry)
    QVERIFY(waitFor([&] { return m_user->windows(kWarning).isEmpty(); }, kPatience));
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    // Two ticks of the monitor's timer; a tick on a closed port shows nothing outside.
    QTest::qWait(2000);
    QVERIFY(app->running());
    QVERIFY(m_user->windows(kWarning).isEmpty());  // the ticks ask nothing of a closed port
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
}

void TestEndToEnd::settingsFileNotWritableAtQuit() {
    Scene scene;
    scene.writeSettings(1);
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    const QString cfg = QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg"));
    QVERIFY(QFile::remove(cfg));
    QVERIFY(QDir().mkdir(cfg));  // now a folder: the save cannot create the file
    QString box;
    QVERIFY(waitFor([&] {  // while the box is up, the toolbar takes no more clicks
        press(bar, toolbar::Quit);
        box = m_user->window(kErrorBox, 2000);
        return !box.isEmpty();
    }));
    QVERIFY(app->running());
    m_user->key(box, QStringLiteral("Return"));
    QVERIFY(QDir().rmdir(cfg));
    press(bar, toolbar::Quit);
    QVERIFY(app->waitForExit(kPatience));
    QCOMPARE(scene.read(cfg), kDesign + "1\r\n");
}

void TestEndToEnd::endSignalSavesAndEnds_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("state");  // what the program is doing when the signal comes
    QTest::newRow("SIGTERM while logging") << int(SIGTERM) << "logging";
    QTest::newRow("SIGINT with the file dialog up") << int(SIGINT) << "dialog";
    QTest::newRow("SIGHUP with the port's Warning box up") << int(SIGHUP) << "warning";
}

// A session logging out, a system shutting down, Ctrl-C or a closed terminal end the program as
// Quit does: the settings saved, logging ended with its event, and exit status 0, whatever box
// is up.
void TestEndToEnd::endSignalSavesAndEnds() {
    QFETCH(int, signalNumber);
    QFETCH(QString, state);
    Scene scene;
    const QByteArray port = state == "warning" ? "5" : "1";  // COM5: no such device
    QFile settings(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The toolbar below the monitor's place, so that neither covers the other.
    settings.write("300\r\n650\r\n10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n" + port + "\r\n");
    settings.close();
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("300")});
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    const QString events = QDir(scene.work()).filePath(QStringLiteral("Orvanel_Events.txt"));
    if (state == "logging") {
        press(bar, toolbar::Monitor);
        const QString monitor = m_user->window(kMonitor);
        QVERIFY(!monitor.isEmpty());
        startLogging(*m_user, bar, QStringLiteral("log.txt"), false);
        QVERIFY(waitFor([&] { return scene.read(QStringLiteral("log.txt")).size() >= 2 * 38; }, kPatience));
        m_user->key(monitor, QStringLiteral("ctrl+e"));
        const QString eventsWindow = m_user->window(kEvents);
        QVERIFY(!eventsWindow.isEmpty());
        press(eventsWindow, kWriteToFile);
        QVERIFY(waitFor([&] { return scene.read(events).contains("Logging started"); }, kPatience));
    } else if (state == "dialog") {
        press(bar, toolbar::Start);
        QVERIFY(!m_user->window(QStringLiteral("Open Log File")).isEmpty());
    } else {
        press(bar, toolbar::Monitor);
        QVERIFY(!m_user->window(kWarning).isEmpty());
    }
    app->signal(signalNumber);
    QVERIFY(app->waitForExit(kPatience));
    QCOMPARE(app->exitCode(), 0);
    // The monitor stands where its slots put it once its port is open (the Warning box comes
    // before); the control and statistics windows, never shown, at their design places.
    const QByteArray monitorPlace = state == "logging" ? "10\r\n20\r\n" : "2\r\n80\r\n";
    QCOMPARE(scene.read(QStringLiteral("Tavelin.cfg")),
             "300\r\n650\r\n" + monitorPlace + "466\r\n80\r\n2\r\n353\r\n" + port + "\r\n");
    if (state == "logging") {
        const QByteArray written = scene.read(events);
        const QByteArray stopped = "Logging stopped: " + QFile::encodeName(QDir(scene.work()).filePath("log.txt"));
        QVERIFY2(written.endsWith(stopped + "\r\n"), written.constData());
    }
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_e2e.moc"
