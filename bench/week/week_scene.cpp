/*
 * Drives the program by mouse and keyboard on a private X server while the emulator plays a status
 * script to it, then counts what the run left. runWeekScene writes the settings and the whole
 * script beforehand, starts the emulator, the program and logging, waits out the script by the
 * clock and compares the emulator's record with the log file. The exports use that same running
 * program; the Quit kills come after it has been told to quit, in the same working folder.
 * Troubles are gathered as text in the figures, and the scene ends early just for a missing X
 * server or toolbar.
 */
#include "week_scene.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <unistd.h>

#include "program_ui.h"
#include "support/files.h"
#include "support/small_disk.h"

namespace orvanel::e2e {

namespace {

// Status line n of the script: an adjustment every third line, so that the log plots.
QByteArray statusText(int n) {
    // For n = 3 the line is "L .  1F03 + F 6800 0001 0000 0003 00": 36 characters, the length that
    // linesOf looks for. A change to the layout must keep that length.
    const char change = n % 3 == 0 ? '+' : '.';
    // The number makes each line's text its own, which lets runWeekScene find a logged line in the
    // record by its text. It starts again from 0000 at 65,536 lines.
    const QByteArray hex = QByteArray::number(n & 0xFFFF, 16).toUpper().rightJustified(4, '0');
    return QByteArray("L .  1F") + hex.right(2) + ' ' + change + ' ' + (change == '.' ? '.' : 'F') +
           " 6800 0001 0000 " + hex + " 00";
}

// The 36 characters of each CR LF line of bytes (the emulator's record, or a log).
QList<QByteArray> linesOf(const QByteArray& bytes) {
    QList<QByteArray> lines;
    // Splitting at LF leaves the CR on, so a whole line is 36 + 1 = 37 bytes. Commands of another
    // length and a last line cut short are dropped.
    for (const QByteArray& line : bytes.split('\n'))
        if (line.endsWith('\r') && line.size() == 37) lines << line.left(36);
    return lines;
}

// The toolbar low on the screen, so that the monitor and events windows leave it free.
const QByteArray kSettingsBefore = "300\r\n620\r\n10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n1\r\n";
// What a Quit writes when only the toolbar was shown: the other windows at their design places.
const QByteArray kSettingsAfterQuit = "300\r\n620\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n";

// Keeps the caller's environment, so that xdotool is still found, but points DISPLAY at the
// scene's own server instead of the desktop of whoever runs it.
QProcessEnvironment xdotoolEnvironment(const Xvfb& x) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    return env;
}

// Puts the known old settings in place, cutting off whatever the file held. It must run before
// each start whose settings file is judged afterwards.
void writeSettings(const Scene& scene) {
    QFile f(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")));
    if (f.open(QIODevice::WriteOnly)) f.write(kSettingsBefore);
}

// Names in the folder beyond the expected ones. Hidden entries are listed too, so a temporary file
// with a leading dot is counted; an expected name that is absent makes no difference.
QStringList leftovers(const QString& folder, const QStringList& expected) {
    QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : expected) found.removeAll(name);
    return found;
}

// The COM1 link is removed while the adapter is out and made again a moment later: the program's
// quiet reopen may come in between. Looked at as the scene waits.
class LinkReplacer {
public:
    explicit LinkReplacer(const QString& link) : m_link(QFile::encodeName(link)) {}
    // One step of a small state machine that does not block: wait for the link to show an
    // unplugged target, remove it, and make it again on the first call at least 1500 ms later. It
    // must be called repeatedly, as the wait in runWeekScene does.
    void poll() {
        char target[4096];
        if (m_removedAt.isValid()) {
            if (m_removedAt.elapsed() < 1500) return;
            ::symlink(m_target.constData(), m_link.constData());
            // An invalid timer means that the link is in place, so the next call looks at its
            // target again.
            m_removedAt.invalidate();
            return;
        }
        // readlink adds no closing zero, so the returned size alone says where the target ends.
        const ssize_t size = ::readlink(m_link.constData(), target, sizeof target);
        // The link is absent at the moment or cannot be read: try again at the next poll.
        if (size <= 0) return;
        const QByteArray now(target, size);
        if (!now.endsWith(".unplugged")) {
            m_pluggedSince = true;
            return;
        }
        // The link made again still points to the unplugged target. Without this check it would be
        // removed over and over during a single outage.
        if (!m_pluggedSince) return;  // this time out was seen to already
        m_pluggedSince = false;
        // Kept so that the link can be made again with exactly the target it had.
        m_target = now;
        ::unlink(m_link.constData());
        m_removedAt.start();
        ++replaced;
    }
    int replaced = 0;

private:
    QByteArray m_link, m_target;
    // True once a plugged target has been seen since the last removal. It starts true so that the
    // first outage counts.
    bool m_pluggedSince = true;
    // Running just while the link is removed.
    QElapsedTimer m_removedAt;
};

// Plots the log, then exports the plot three ways onto a full disk over files that are there.
void exportsOntoAFullDisk(const WeekOptions& o, const Scene& scene, const User& user, const QString& bar,
                          const QString& log, WeekFigures& f) {
    test::SmallDisk disk(o.fullDisk);
    if (!disk.mounted()) {
        f.problems << QStringLiteral("no small file system can be mounted at %1: no exports").arg(o.fullDisk);
        return;
    }
    user.click(bar, toolbar::Plot.x(), toolbar::Plot.y());
    const QString open = user.window(QStringLiteral("Open Log File"));
    // Clears the name the dialog may offer, so that the typed path stands alone.
    user.key(open, QStringLiteral("ctrl+a BackSpace"));
    user.type(open, log);
    user.key(open, QStringLiteral("Return"));
    const QString plot = user.window(kPlot);
    if (plot.isEmpty()) {
        f.problems << QStringLiteral("the plot of the log did not show");
        return;
    }
    const QStringList names{QStringLiteral("plot.png"), QStringLiteral("plot.svg"), QStringLiteral("plot.csv")};
    // The old files have to be written before the filler takes the rest of the space, or there
    // would be nothing to compare the exports against.
    for (const QString& name : names) test::writeFile(QDir(o.fullDisk).filePath(name), "the export before\n");
    test::SmallDisk::fill(QDir(o.fullDisk).filePath(QStringLiteral("filler")));
    f.exportsRun = true;
    // keys, titles and names go together by index: entry 1 is the key s, the dialog Export SVG and
    // the file plot.svg.
    const QStringList keys{QStringLiteral("p"), QStringLiteral("s"), QStringLiteral("c")};  // the menu's
    const QStringList titles{QStringLiteral("Export PNG"), QStringLiteral("Export SVG"), QStringLiteral("Export CSV")};
    for (int i = 0; i < 3; ++i) {
        // A right click inside the plot opens its menu, and the pause below gives it time to
        // appear before the key is sent.
        user.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), plot, QStringLiteral("294"),
                      QStringLiteral("174"), QStringLiteral("click"), QStringLiteral("3")});
        QTest::qWait(500);
        user.xdotool({QStringLiteral("key"), keys[i]});
        const QString dialog = user.window(titles[i]);
        if (dialog.isEmpty()) {
            f.problems << titles[i] + QStringLiteral(": no dialog");
            // One dialog that fails to show does not stop the other exports from being tried.
            continue;
        }
        user.key(dialog, QStringLiteral("ctrl+a BackSpace"));
        user.type(dialog, QDir(o.fullDisk).filePath(names[i]));
        user.key(dialog, QStringLiteral("Return"));
        QTest::qWait(500);
        user.xdotool({QStringLiteral("key"), QStringLiteral("y")});  // replace it: yes
        // Waits up to ten seconds for the error box, then adds the number of boxes closed. An
        // export that raises none adds nothing.
        if (!user.window(kErrorBox, 10000).isEmpty()) f.exportBoxes += dismissErrorBoxes(user);
    }
    // Each comparison adds 0 or 1, so 3 means that all the old files are still there byte for
    // byte.
    for (const QString& name : names)
        f.exportsKeptOld += scene.read(QDir(o.fullDisk).filePath(name)) == "the export before\n";
    f.exportsLeftBehind = int(leftovers(o.fullDisk, names + QStringList{QStringLiteral("filler")}).size());
    user.close(plot);
}

// Starts the program, presses Quit and kills it a few milliseconds later, again and again: the
// settings file is the old one or the new one, never a part.
void killsDuringQuit(const WeekOptions& o, const Scene& scene, const Xvfb& x, const User& user, WeekFigures& f) {
    for (int i = 0; i < o.quitKills; ++i) {
        // Restored in every round, or the new file from one kill would be taken for the result of
        // the next.
        writeSettings(scene);
        auto app = scene.startApp(x);
        const QString bar = user.window(kToolbar);
        if (bar.isEmpty()) {
            f.problems << QStringLiteral("the toolbar did not show for kill %1").arg(i + 1);
            continue;
        }
        // The press is under way while the kill waits 0 to 35 ms: before the save, during it, after.
        QProcess press;
        // The press runs as a process of its own because the kill has to fall while the click is
        // still being handled.
        press.setProcessEnvironment(xdotoolEnvironment(x));
        press.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), bar,
                                                QString::number(toolbar::Quit.x()), QString::number(toolbar::Quit.y()),
                                                QStringLiteral("click"), QStringLiteral("1")});
        // The delay is counted from the start of xdotool, not from the request to start it.
        press.waitForStarted();
        // Rounds step by 5 ms: the default three wait 0, 5 and 10 ms, and the ninth starts at 0
        // again.
        QThread::usleep(static_cast<unsigned long>(i % 8) * 5000);
        // SIGKILL cannot be caught, so no cleanup in the program can complete a half-written file.
        app->signal(SIGKILL);
        // The press must be over before the next round, or a late click could reach the next
        // program's toolbar.
        press.waitForFinished();
        app->waitForExit(kPatience);
        // Both comparisons are for the whole content, so anything else, an empty file included,
        // counts as torn.
        const QByteArray now = scene.read(QStringLiteral("Tavelin.cfg"));
        if (now == kSettingsBefore)
            ++f.killsOldKept;
        else if (now == kSettingsAfterQuit)
            ++f.killsNewWritten;
        else
            ++f.killsTorn;
    }
    // Looked at once after the last round, so files left by any of the kills add up here. The
    // expected names beside the settings file belong to the logging run before.
    f.killsLeftBehind = leftovers(scene.work(), {QStringLiteral("Tavelin.cfg"), QStringLiteral("log.txt"),
                                                 QStringLiteral("Orvanel_Events.txt"), QStringLiteral("Orvanel_Log_X.tmp")});
}

}  // namespace

WeekFigures runWeekScene(const WeekOptions& o) {
    WeekFigures f;
    // Declared first and so destroyed last: the window manager, the emulator and the program all
    // go before the server they use.
    const Xvfb x;
    if (!x.running()) {
        f.problems << QStringLiteral("Xvfb did not start");
        return f;
    }
    const WindowManager wm(x);
    if (!wm.running()) f.problems << QStringLiteral("openbox did not start");
    const User user(x);
    const Scene scene;
    writeSettings(scene);

    // The script plays the device from the port's first opening; its hangups pull the adapter.
    QByteArray script;
    // Numbers run on across the unplugs. With the defaults of 2 unplugs and 5 lines between, the
    // script has 3 groups, 15 lines and 2 hangups.
    int n = 1;
    for (int plug = 0; plug <= o.unplugs; ++plug) {
        for (int i = 0; i < o.linesBetween; ++i)
            script += "wait " + QByteArray::number(o.windowMs) + "\nline " + statusText(n++) + '\n';
        if (plug < o.unplugs) script += "hangup\n";
    }
    const QString scriptPath = scene.path(QStringLiteral("week.script")), sent = scene.path(QStringLiteral("sent.bin"));
    test::writeFile(scriptPath, script);
    auto sim = scene.startSim(x, 1,
                              {QStringLiteral("--script"), scriptPath, QStringLiteral("--record-sent"), sent,
                               QStringLiteral("--replug-after"), QString::number(o.pauseSeconds)});
    auto app = scene.startApp(x);
    const QString bar = user.window(kToolbar);
    if (bar.isEmpty()) {
        f.problems << QStringLiteral("the toolbar did not show: ") + QString::fromLocal8Bit(app->output());
        return f;
    }
    QTest::qWait(1000);
    f.atStart = resourcesOf(app->pid());

    user.click(bar, toolbar::Monitor.x(), toolbar::Monitor.y());
    const QString monitor = user.window(kMonitor);
    QElapsedTimer played;  // the script runs from the port's opening, with the monitor
    played.start();
    startLogging(user, bar, QStringLiteral("log.txt"), false);
    user.key(monitor, QStringLiteral("ctrl+e"));
    const QString events = user.window(kEvents);
    if (!events.isEmpty()) user.click(events, kWriteToFile.x(), kWriteToFile.y());
    const QString eventsPath = QDir(scene.work()).filePath(QStringLiteral("Orvanel_Events.txt"));
    if (!waitFor([&] { return scene.read(eventsPath).contains("Logging started"); }))
        f.problems << QStringLiteral("the event log's file did not start");
    f.afterLogging = resourcesOf(app->pid());

    // The script's waits add up from its start, and go on while the adapter is out.
    const qint64 length = qint64(o.unplugs + 1) * o.linesBetween * o.windowMs;
    LinkReplacer replacer(scene.portLink(1));
    // The condition is the clock itself, with 3 seconds added for the last lines to reach the log;
    // the limit of a minute beyond the script is just a backstop.
    waitFor(
        [&] {
            if (o.replaceLinkWhileLost) replacer.poll();
            return played.elapsed() > length + 3000;
        },
        int(length) + 60000);
    if (o.replaceLinkWhileLost && replacer.replaced < o.unplugs)
        f.problems << QStringLiteral("the link was replaced %1 times of %2").arg(replacer.replaced).arg(o.unplugs);

    const QString log = QDir(scene.work()).filePath(QStringLiteral("log.txt"));
    const QList<QByteArray> sentLines = linesOf(scene.read(sent)), logged = linesOf(scene.read(log));
    // What was sent before logging started is not the log's.
    const qsizetype first = logged.isEmpty() ? sentLines.size() : sentLines.indexOf(logged.first());
    // If the log begins with the third of 15 sent lines, first is 2 and 13 count as sent. An empty
    // log gives 0, and a first logged line that is not in the record makes the count start at the
    // beginning.
    f.linesSent = int(sentLines.size() - (first < 0 ? 0 : first));
    f.linesLogged = int(logged.size());
    // The search goes on after the last match, so a line logged twice or out of turn is not found
    // and counts as not sent. After a miss the position stays, and the following lines can still
    // match.
    qsizetype at = 0;
    f.logInOrder = true;
    for (const QByteArray& line : logged) {
        const qsizetype found = sentLines.indexOf(line, at);
        if (found < 0) {
            ++f.linesNotSent;
            f.logInOrder = false;
        } else {
            at = found + 1;
        }
    }
    // Looks anywhere in the log, whatever the order, so a misplaced line is not also counted as
    // missing.
    for (qsizetype i = first < 0 ? 0 : first; i < sentLines.size(); ++i) f.linesMissing += !logged.contains(sentLines[i]);
    const QByteArray eventText = scene.read(eventsPath);
    // The line end is part of the pattern, so just events that end in the word are counted.
    f.portLost = int(eventText.count(" lost\r\n"));
    f.portBack = int(eventText.count(" back\r\n"));

    if (!o.fullDisk.isEmpty()) exportsOntoAFullDisk(o, scene, user, bar, log, f);
    f.atEnd = resourcesOf(app->pid());
    dismissErrorBoxes(user);
    user.click(bar, toolbar::Quit.x(), toolbar::Quit.y());
    if (app->waitForExit(kPatience)) f.exitCode = app->exitCode();
    const QList<QByteArray> eventLines = scene.read(eventsPath).split('\n');
    // The file ends in a line feed, which makes the last piece of the split empty; the last event
    // is the piece before it.
    f.loggingStopped = eventLines.size() >= 2 && eventLines[eventLines.size() - 2].contains("Logging stopped: ");
    sim->stop();

    killsDuringQuit(o, scene, x, user, f);
    return f;
}

QString describe(const WeekOptions& o, const WeekFigures& f) {
    const auto res = [](const Resources& r) {
        return QStringLiteral("%1 KiB resident, %2 open files").arg(r.residentKiB).arg(r.openFiles);
    };
    QString text;
    text += QStringLiteral("%1 unplugs of %2 s%3, a line every %4 ms, %5 lines between\n")
                .arg(o.unplugs)
                .arg(o.pauseSeconds)
                .arg(o.replaceLinkWhileLost ? QStringLiteral(" with the link replaced while lost") : QString())
                .arg(o.windowMs)
                .arg(o.linesBetween);
    text += QStringLiteral("  lines sent %1, logged %2, sent but not logged %3, logged but never sent %4, %5\n")
                .arg(f.linesSent)
                .arg(f.linesLogged)
                .arg(f.linesMissing)
                .arg(f.linesNotSent)
                .arg(f.logInOrder ? QStringLiteral("in order") : QStringLiteral("NOT in order"));
    text += QStringLiteral("  event log: port lost %1, back %2; logging stopped at the end: %3\n")
                .arg(f.portLost)
                .arg(f.portBack)
                .arg(f.loggingStopped ? QStringLiteral("yes") : QStringLiteral("no"));
    // Left out when no export ran, since zeros would read as old files lost.
    if (f.exportsRun)
        text += QStringLiteral("  exports onto a full disk: %1 error boxes, %2 of 3 old files kept, %3 files left behind\n")
                    .arg(f.exportBoxes)
                    .arg(f.exportsKeptOld)
                    .arg(f.exportsLeftBehind);
    text += QStringLiteral("  killed during Quit %1 times: old file %2, new file %3, torn %4; left beside: %5\n")
                .arg(o.quitKills)
                .arg(f.killsOldKept)
                .arg(f.killsNewWritten)
                .arg(f.killsTorn)
                .arg(f.killsLeftBehind.isEmpty() ? QStringLiteral("nothing") : f.killsLeftBehind.join(QLatin1Char(' ')));
    // The call with three strings fills %1 to %3 in one pass and leaves %4 for the exit status,
    // which is -1 if the program did not end in time.
    text += QStringLiteral("  the program at start: %1; logging: %2; at the end: %3; exit status %4\n")
                .arg(res(f.atStart), res(f.afterLogging), res(f.atEnd))
                .arg(f.exitCode);
    for (const QString& p : f.problems) text += QStringLiteral("  problem: ") + p + QLatin1Char('\n');
    return text;
}

}  // namespace orvanel::e2e
