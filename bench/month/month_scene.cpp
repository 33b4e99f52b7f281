#include "month_scene.h"

#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <csignal>

#include "platform/utc_time.h"
#include "program_ui.h"
#include "support/files.h"
#include "support/small_disk.h"

namespace orvanel::e2e {

namespace {
constexpr qint64 kDayMs = 86400000;
constexpr qint64 kStart = 1798761600000;  // 2027-01-01T00:00:00Z, the program's clock at the first start
const QString kFakeTime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
const QByteArray kSettings = "300\r\n620\r\n10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n1\r\n";

// The status lines of CR LF lines of bytes (the emulator's record, a log): their 36 characters.
QList<QByteArray> statusLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    for (const QByteArray& line : bytes.split('\n'))
        if (line.endsWith('\r') && line.size() == 37 && line[0] != 'S') lines << line.left(36);
    return lines;
}

qint64 lineTime(const QByteArray& line) {
    return QDateTime::fromString(QString::fromLatin1(line.left(24)), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// The program as a user starts it, its clock at startMs (UTC) and running `speed` times faster.
std::unique_ptr<Process> startProgram(const Scene& scene, const Xvfb& x, qint64 startMs, int speed) {
    QStringList environment = scene.environment(x);
    environment << QStringLiteral("LD_PRELOAD=") + kFakeTime
                << QStringLiteral("FAKETIME=@%1 x%2")
                       .arg(utcFromMSecs(startMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                       .arg(speed);
    return std::make_unique<Process>(qEnvironmentVariable("ORVANEL_APP"), QStringList{}, scene.work(),
                                     environment);
}

// Logging into path through the Start dialog: created the first time, appended to after.
void startLoggingInto(const User& user, const QString& bar, const QString& path, bool exists) {
    user.click(bar, toolbar::Start.x(), toolbar::Start.y());
    const QString dialog = user.window(QStringLiteral("Open Log File"));
    user.key(dialog, QStringLiteral("ctrl+a BackSpace"));
    user.type(dialog, path);
    user.key(dialog, QStringLiteral("Return"));
    if (!exists) return;
    const QString confirm = user.window(QStringLiteral("Open Log File..."));
    user.key(confirm, QStringLiteral("shift+Tab Return"));  // Append, one left of Cancel
}

// Waits `ms` of wall time, dismissing the boxes that come up meanwhile.
void waitDismissing(const User& user, qint64 ms, MonthFigures& f) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QTest::qWait(int(std::min<qint64>(2000, ms - waited.elapsed())));
        f.errorBoxes += dismissErrorBoxes(user);
    }
}
}  // namespace

MonthFigures runMonthScene(const MonthOptions& o) {
    MonthFigures f;
    QElapsedTimer wall;
    wall.start();
    if (!QFileInfo::exists(kFakeTime)) {
        f.problems << QStringLiteral("libfaketime is not installed (Debian's faketime)");
        return f;
    }
    const Xvfb x;
    if (!x.running()) {
        f.problems << QStringLiteral("Xvfb did not start");
        return f;
    }
    const WindowManager wm(x);
    const User user(x);
    const Scene scene;
    test::writeFile(QDir(scene.work()).filePath(QStringLiteral("Tavelin.cfg")), kSettings);

    std::unique_ptr<test::SmallDisk> disk;
    QString log = QDir(scene.work()).filePath(QStringLiteral("month.txt"));
    if (!o.logDisk.isEmpty()) {
        // Room for a month of logging and some more (38 bytes a line).
        disk = std::make_unique<test::SmallDisk>(o.logDisk, "12m");
        if (disk->mounted())
            log = QDir(o.logDisk).filePath(QStringLiteral("month.txt"));
        else
            f.problems << QStringLiteral("no small file system at %1: no full disk").arg(o.logDisk);
    }

    // The device's model at the program's pace: a window of 16 s of the program's time.
    const int windowMs = std::max(1, 16000 / o.speed);
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim = scene.startSim(
        x, 1,
        {QStringLiteral("--window-ms"), QString::number(windowMs), QStringLiteral("--record-sent"), sent});
    // Wall milliseconds for a span of the program's time.
    const auto wallMs = [&](double days) { return qint64(days * kDayMs / o.speed); };
    // The program's clock now, as if it had run since the first start at kStart.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    const auto programNow = [&] { return kStart + sinceFirst.elapsed() * o.speed; };

    // The month in runs, each a share of its days; a power cut leaves the program off a while.
    struct Plan {
        QString what;
        double share;       // of the month's days
        qint64 clockAhead;  // of the program's clock, ms
        bool fillDisk;      // the log's disk filled a tenth into the run and freed a tenth later
        bool powerCut;      // ends with a kill and a torn trend file, else with Quit
    };
    const QList<Plan> plan{
        {QStringLiteral("first run"), 0.30, 0, false, true},
        {QStringLiteral("clock 400 days ahead"), 0.10, 400 * kDayMs, false, false},
        {QStringLiteral("clock right again, the log's disk filled and freed"), 0.35, 0, true, true},
        {QStringLiteral("after the second power cut"), 0.25, 0, false, false}};
    const QString trends = QDir(scene.work()).filePath(QStringLiteral("Tavelin_Trends.txt"));
    bool logExists = false;
    qsizetype sentAtFill = -1, sentAtFree = -1;
    for (const Plan& step : plan) {
        MonthRun run;
        run.what = step.what;
        run.startMs = programNow() + step.clockAhead;
        auto app = startProgram(scene, x, run.startMs, o.speed);
        const QString bar = user.window(kToolbar);
        if (bar.isEmpty()) {
            f.problems << step.what + QStringLiteral(": the toolbar did not show: ") +
                              QString::fromLocal8Bit(app->output());
            break;
        }
        QElapsedTimer running;
        running.start();
        f.errorBoxes += dismissErrorBoxes(user);
        run.atStart = resourcesOf(app->pid());
        // Logging first: from the port's opening with the monitor, every line it gets is logged.
        startLoggingInto(user, bar, log, logExists);
        logExists = true;
        user.click(bar, toolbar::Monitor.x(), toolbar::Monitor.y());
        const QString monitor = user.window(kMonitor);
        if (o.trendsOpen && !monitor.isEmpty()) user.key(monitor, QStringLiteral("ctrl+t"));

        const qint64 length = wallMs(step.share * o.days);
        if (step.fillDisk && disk && disk->mounted()) {
            waitDismissing(user, length / 10 - running.elapsed(), f);
            sentAtFill = statusLines(scene.read(sent)).size();
            test::SmallDisk::fill(QDir(o.logDisk).filePath(QStringLiteral("filler")));
            waitDismissing(user, 2 * length / 10 - running.elapsed(), f);
            QFile::remove(QDir(o.logDisk).filePath(QStringLiteral("filler")));
            sentAtFree = statusLines(scene.read(sent)).size();
        }
        waitDismissing(user, length - running.elapsed(), f);
        run.atEnd = resourcesOf(app->pid());
        if (step.powerCut) {
            app->signal(SIGKILL);
            app->waitForExit(kPatience);
            run.exitCode = -9;
            // The cut came in the middle of a trend line's write.
            QByteArray text = scene.read(trends);
            if (text.endsWith("\r\n")) text.chop(17);
            test::writeFile(trends, text);
            QTest::qWait(int(wallMs(0.1)));  // the power is off a few hours
        } else {
            user.click(bar, toolbar::Quit.x(), toolbar::Quit.y());
            if (app->waitForExit(kPatience)) run.exitCode = app->exitCode();
        }
        f.runs << run;
    }
    sim->stop();

    // Lines sent (to the open port), logged, kept.
    const QList<QByteArray> sentLines = statusLines(scene.read(sent)), logged = statusLines(scene.read(log));
    f.linesSent = int(sentLines.size());
    f.linesLogged = int(logged.size());
    if (sentAtFill >= 0 && sentAtFree >= 0) f.linesWhileDiskFull = int(sentAtFree - sentAtFill);
    qsizetype at = 0;
    f.logInOrder = true;
    QSet<QByteArray> seen;
    for (const QByteArray& line : logged) {
        if (seen.contains(line)) ++f.linesLoggedTwice;
        seen.insert(line);
        const qsizetype found = sentLines.indexOf(line, at);
        if (found < 0) {
            ++f.linesLoggedNotSent;
            f.logInOrder = false;
        } else {
            at = found + 1;
        }
    }
    f.trendsInTimeOrder = true;
    qint64 last = 0;
    for (const QByteArray& line : scene.read(trends).split('\n').mid(1)) {
        if (line.isEmpty()) continue;
        if (line.size() == 45) ++f.linesKept;
        const qint64 t = lineTime(line);
        if (t < last) f.trendsInTimeOrder = false;
        last = t;
    }
    for (const QByteArray& line :
         scene.read(QDir(scene.work()).filePath(QStringLiteral("Tavelin_Trends_Set_Back.txt"))).split('\n'))
        f.linesSetBack += line.size() == 45;
    for (const QByteArray& line :
         scene.read(QDir(scene.work()).filePath(QStringLiteral("Tavelin_Events.txt"))).split('\n')) {
        f.tornTailsMended += line.contains(" ended in a line cut short");
        f.clockSetBacks += line.contains("(set back): the trends start a new run");
        f.loggingFailing += line.contains(" Logging failing: ");
        if (line.contains(" Logging works again: ")) {
            ++f.loggingWorksAgain;
            f.notLoggedSaid = QString::fromUtf8(line.mid(25)).trimmed();
        }
    }
    f.filesAtEnd = QDir(scene.work()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    f.realSeconds = wall.elapsed() / 1000;
    return f;
}

QString describe(const MonthOptions& o, const MonthFigures& f) {
    const auto res = [](const Resources& r) {
        return QStringLiteral("%1 KiB resident, %2 open files").arg(r.residentKiB).arg(r.openFiles);
    };
    QString text;
    text += QStringLiteral(
                "%1 days of the device at %2 times the wall's pace (a line every %3 ms), trends window %4; "
                "%5 s\n")
                .arg(o.days)
                .arg(o.speed)
                .arg(16000 / o.speed)
                .arg(o.trendsOpen ? QStringLiteral("open") : QStringLiteral("closed"))
                .arg(f.realSeconds);
    for (const MonthRun& run : f.runs)
        text += QStringLiteral("  run \"%1\" from %2: at start %3; at the end %4; %5\n")
                    .arg(run.what,
                         QString::fromLatin1(utcFromMSecs(run.startMs).toString(Qt::ISODate).toLatin1()),
                         res(run.atStart), res(run.atEnd),
                         run.exitCode == -9 ? QStringLiteral("power cut")
                                            : QStringLiteral("exit status %1").arg(run.exitCode));
    text += QStringLiteral(
                "  lines sent to the open port %1, logged %2 (%3, twice %4, never sent %5), "
                "sent while the disk was full %6\n")
                .arg(f.linesSent)
                .arg(f.linesLogged)
                .arg(f.logInOrder ? QStringLiteral("in order") : QStringLiteral("NOT in order"))
                .arg(f.linesLoggedTwice)
                .arg(f.linesLoggedNotSent)
                .arg(f.linesWhileDiskFull);
    text +=
        QStringLiteral("  trend lines kept %1 (%2), in the set-back file %3\n")
            .arg(f.linesKept)
            .arg(f.trendsInTimeOrder ? QStringLiteral("in time order") : QStringLiteral("NOT in time order"))
            .arg(f.linesSetBack);
    text +=
        QStringLiteral(
            "  event log: torn tails mended %1, clock set back %2, logging failing %3, works again %4 (%5)\n")
            .arg(f.tornTailsMended)
            .arg(f.clockSetBacks)
            .arg(f.loggingFailing)
            .arg(f.loggingWorksAgain)
            .arg(f.notLoggedSaid);
    text += QStringLiteral("  error boxes dismissed %1; files in the working folder at the end: %2\n")
                .arg(f.errorBoxes)
                .arg(f.filesAtEnd.join(QLatin1Char(' ')));
    for (const QString& p : f.problems) text += QStringLiteral("  problem: ") + p + QLatin1Char('\n');
    return text;
}

}  // namespace orvanel::e2e
