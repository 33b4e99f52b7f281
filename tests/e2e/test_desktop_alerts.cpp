// The tray icon and the desktop notifications of the built program, against the real servers of
// a desktop, each scene with its own: a session bus of its own (dbus-daemon), watched by
// dbus-monitor, a notification server (dunst) that draws what it is sent, and a tray, XEmbed
// (trayer) or StatusNotifierItem (status-notifier-watcher and gtk-sni-tray-standalone). Without
// a tray, without a bus, and with a notification server that never answers, the receive cycle
// goes on undisturbed.
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "desktop.h"

using namespace orvanel::e2e;

namespace {
const QString kToolbar = QStringLiteral("   Orvanel Tavelin Toolbar");
const QString kMonitor = QStringLiteral("Orvanel Monitor");
const QString kErrorBox = QStringLiteral("Orvanel_Tavelin");
const QPoint kMonitorButton{124, 28}, kQuitButton{523, 28};
const QString kSwitchFile = QStringLiteral("Tavelin_Notifications.cfg");

// The tray's corner of the screen, clear of the program's windows: trayer's (bottom right) or
// gtk-sni-tray's (bottom left).
const QRect kXEmbedCorner{824, 728, 200, 40};
const QRect kSniCorner{0, 728, 200, 40};

// A status line of the given FLL state, alarm latch and timestamp.
QByteArray line(char state, char latch, int timestamp) {
    return QByteArray("line ") + state + ' ' + latch + "  2000 . . 6800 0001 0000 " +
           QByteArray::number(timestamp, 16).toUpper().rightJustified(4, '0') +
           (state == 'H' ? " 01" : " 00") + '\n';
}

// The emulator's arguments to play a script: each of the runs of lines, a line every gapMs;
// "hangup" unplugs the device and waits the given milliseconds. The script is written to path.
QStringList playing(const QString& path, const QList<QPair<QByteArray, int>>& runs, int gapMs = 1600) {
    QByteArray text;
    int timestamp = 1;
    for (const auto& [what, count] : runs) {
        if (what == "hangup") {
            text += "hangup\nwait " + QByteArray::number(count) + '\n';
            continue;
        }
        for (int i = 0; i < count; ++i)
            text += line(what[0], what[1], timestamp++) + "wait " + QByteArray::number(gapMs) + '\n';
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text);
    return {QStringLiteral("--script"), path};
}

// trayer, an XEmbed tray, at the bottom right of the screen.
std::unique_ptr<Process> startTrayer(const Scene& scene, const QStringList& environment) {
    return std::make_unique<Process>(
        QStringLiteral("trayer"),
        QStringList{QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                    QStringLiteral("--height"), QStringLiteral("32")},
        scene.work(), environment);
}

QString screenshotsDir() {
    return qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS");
}
void keepScreenshot(const User& user, const QString& name) {
    if (const QString dir = screenshotsDir(); !dir.isEmpty())
        user.screenshot(QStringLiteral("root")).save(QDir(dir).filePath(name));
}

// The pixels of a colour in a rectangle of the screen, and where the first of them is.
struct Found {
    int count = 0;
    QPoint first;
};
Found find(const QImage& screen, const QRect& area, const std::function<bool(QColor)>& match) {
    Found found;
    for (int y = area.top(); y <= area.bottom() && y < screen.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < screen.width(); ++x)
            if (match(screen.pixelColor(x, y)) && found.count++ == 0) found.first = QPoint(x, y);
    return found;
}
bool locked(QColor c) {
    return c == QColor(0, 255, 0);
}
bool holdover(QColor c) {
    return c == QColor(255, 255, 0);
}
bool unknownGrey(QColor c) {
    return c == QColor(128, 128, 128);
}

// A session bus of the scene's own: its own socket, no service started on demand (so that only
// the servers the scene starts are there), and monitors allowed.
class SessionBus {
public:
    explicit SessionBus(const QString& dir) {
        const QString config = QDir(dir).filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                QFile::encodeName(dir) +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        m_process.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--print-address")});
        waitFor([&] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        m_address = QString::fromUtf8(m_output).trimmed();
    }
    ~SessionBus() {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    QString address() const { return m_address; }
    // Waits until a service owns the name on this bus.
    bool waitForService(const QString& name) const {
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, QStringLiteral("scene"));
        return connection.isConnected() &&
               waitFor([&] { return connection.interface()->isServiceRegistered(name).value(); });
    }
    // The environment of a process on this bus (and on the scene's X server).
    QStringList environment(const Scene& scene, const Xvfb& x) const {
        QStringList env =
            scene.environment(x).filter(QRegularExpression(QStringLiteral("^(?!DBUS_SESSION_BUS_ADDRESS=)")));
        return env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_address;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_address;
};

// One call of Notify as dbus-monitor printed it, and the id the server answered with.
struct NotifyCall {
    QString summary;
    QString body;
    uint replacesId = 0;
    int urgency = -1;
    uint answeredId = 0;
    double time = 0;  // seconds, as the monitor stamped it
};

// Reads dbus-monitor's text: every Notify call and the return that answered it.
QList<NotifyCall> notifyCalls(const QByteArray& monitorText) {
    QList<NotifyCall> calls;
    QMap<QString, int> bySerial;  // sender + serial of each call
    const QStringList blocks =
        QString::fromUtf8(monitorText).split(QRegularExpression(QStringLiteral("\n(?=\\S)")));
    static const QRegularExpression header(QStringLiteral(
        R"(^(method call|method return) time=([\d.]+) sender=(\S+) -> destination=(\S+) (.*))"));
    static const QRegularExpression serial(QStringLiteral(R"((?:^| )serial=(\d+))"));
    static const QRegularExpression replySerial(QStringLiteral(R"(reply_serial=(\d+))"));
    static const QRegularExpression member(QStringLiteral(R"(member=(\w+))"));
    static const QRegularExpression topString(QStringLiteral("^   string \"(.*)\"$"),
                                              QRegularExpression::MultilineOption);
    static const QRegularExpression topUint(QStringLiteral("^   uint32 (\\d+)$"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression urgency(QStringLiteral("string \"urgency\"\\s+variant\\s+byte (\\d)"));
    for (const QString& block : blocks) {
        const QRegularExpressionMatch h = header.match(block);
        if (!h.hasMatch()) continue;
        const QString rest = h.captured(5);
        if (h.captured(1) == QLatin1String("method call") &&
            member.match(rest).captured(1) == QLatin1String("Notify")) {
            NotifyCall call;
            QStringList strings;
            for (auto it = topString.globalMatch(block); it.hasNext();) strings << it.next().captured(1);
            if (strings.size() >= 4) {
                call.summary = strings[2];
                call.body = strings[3];
            }
            call.replacesId = topUint.match(block).captured(1).toUInt();
            const QRegularExpressionMatch u = urgency.match(block);
            call.urgency = u.hasMatch() ? u.captured(1).toInt() : -1;
            call.time = h.captured(2).toDouble();
            bySerial[h.captured(3) + QLatin1Char('/') + serial.match(rest).captured(1)] =
                static_cast<int>(calls.size());
            calls << call;
        } else if (h.captured(1) == QLatin1String("method return")) {
            const auto it =
                bySerial.constFind(h.captured(4) + QLatin1Char('/') + replySerial.match(rest).captured(1));
            if (it != bySerial.constEnd()) calls[*it].answeredId = topUint.match(block).captured(1).toUInt();
        }
    }
    return calls;
}

QStringList summaries(const QList<NotifyCall>& calls) {
    QStringList s;
    for (const NotifyCall& c : calls) s << c.summary;
    return s;
}

}  // namespace

class TestDesktopAlerts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void notificationsAndAnXEmbedTray();
    void statusNotifierTray();
    void notificationServerThatNeverAnswersAndNoTray();
    void noSessionBusThenATrayStartedLater();

private:
    std::unique_ptr<Process> startMonitor(const SessionBus& bus, const Scene& scene);
    // The program on the bus, its monitor window opened.
    std::unique_ptr<Process> startApp(const Scene& scene, const QStringList& environment);
    // Quit on the toolbar: whether the program ended with status 0.
    bool quit(Process& app);
    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestDesktopAlerts::init() {
    QVERIFY2(!qEnvironmentVariable("ORVANEL_APP").isEmpty(), "ORVANEL_APP names the built program");
    m_desktop = std::make_unique<Desktop>(Desktop::Bare);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
}

std::unique_ptr<Process> TestDesktopAlerts::startMonitor(const SessionBus& bus, const Scene& scene) {
    auto monitor = std::make_unique<Process>(
        QStringLiteral("dbus-monitor"),
        QStringList{QStringLiteral("--address"), bus.address(),
                    QStringLiteral("type='method_call',interface='org.freedesktop.Notifications'"),
                    QStringLiteral("type='method_return'"), QStringLiteral("type='error'")},
        scene.work(), scene.environment(*m_x));
    // It says so once it watches.
    waitFor([&] { return monitor->output().contains("NameAcquired") || !monitor->running(); });
    return monitor;
}

std::unique_ptr<Process> TestDesktopAlerts::startApp(const Scene& scene, const QStringList& environment) {
    auto app = std::make_unique<Process>(qEnvironmentVariable("ORVANEL_APP"), QStringList{}, scene.work(),
                                         environment);
    const QString bar = m_user->window(kToolbar);
    if (bar.isEmpty()) return app;
    m_user->click(bar, kMonitorButton.x(), kMonitorButton.y());
    m_user->window(kMonitor);
    return app;
}

bool TestDesktopAlerts::quit(Process& app) {
    m_user->click(m_user->window(kToolbar), kQuitButton.x(), kQuitButton.y());
    return app.waitForExit(kPatience) && app.exitCode() == 0;
}

// The whole run of a night, at a line every 1.6 s: lock, holdover, lock again, an unlock that
// latches U, the device unplugged and plugged back, and then silence. Port back is switched off
// in the switch file; the tray's menu switches a kind off and writes the file.
void TestDesktopAlerts::notificationsAndAnXEmbedTray() {
    Scene scene;
    scene.writeSettings(1);
    {
        QFile f(QDir(scene.work()).filePath(kSwitchFile));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("port-back=off\n");
    }
    SessionBus bus(scene.path(QString()));
    QVERIFY2(!bus.address().isEmpty(), "dbus-daemon gave no address");
    auto monitor = startMonitor(bus, scene);
    QVERIFY(monitor->running());
    Process dunst(QStringLiteral("dunst"), {}, scene.work(), bus.environment(scene, *m_x));
    auto tray = startTrayer(scene, bus.environment(scene, *m_x));
    QVERIFY(bus.waitForService(QStringLiteral("org.freedesktop.Notifications")));  // dunst is up
    auto sim =
        scene.startSim(*m_x, 1,
                       playing(scene.path(QStringLiteral("night.txt")),
                               {{"L.", 6}, {"H.", 6}, {"L.", 2}, {"UU", 1}, {"hangup", 6000}, {"UU", 2}}) +
                           QStringList{QStringLiteral("--replug-after"), QStringLiteral("3")});
    QVERIFY(sim->running());
    auto app = startApp(scene, bus.environment(scene, *m_x));
    QVERIFY2(!m_user->windows(kMonitor).isEmpty(), app->output().constData());

    // The icon docks in the tray: green with its L while locked, then yellow with its H.
    Found icon;
    QVERIFY2(
        waitFor([&] {
            return (icon = find(m_user->screenshot(QStringLiteral("root")), kXEmbedCorner, locked)).count >
                   50;
        }),
        "no green icon in the tray");
    keepScreenshot(*m_user, QStringLiteral("tray_locked.png"));
    // Its tooltip shows on hovering, the toolbar's Hints off as they are at start.
    const QRect aboveTray(624, 568, 400, 160);
    const QImage beforeHover = m_user->screenshot(QStringLiteral("root")).copy(aboveTray);
    m_user->xdotool({QStringLiteral("mousemove"), QString::number(icon.first.x() + 6),
                     QString::number(icon.first.y() + 6)});
    QVERIFY2(
        waitFor([&] { return m_user->screenshot(QStringLiteral("root")).copy(aboveTray) != beforeHover; },
                5000),
        "no tooltip over the tray icon");
    keepScreenshot(*m_user, QStringLiteral("tray_tooltip.png"));
    QVERIFY(waitFor([&] {
        return find(m_user->screenshot(QStringLiteral("root")), kXEmbedCorner, holdover).count > 30;
    }));
    QVERIFY(find(m_user->screenshot(QStringLiteral("root")), kXEmbedCorner, locked).count == 0);
    // dunst draws the notification meanwhile.
    QVERIFY(waitFor([&] {
        return summaries(notifyCalls(monitor->output())).contains(QStringLiteral("Holdover started"));
    }));
    QTest::qWait(500);
    keepScreenshot(*m_user, QStringLiteral("tray_holdover_and_notification.png"));

    // After the unplug, the return and two windows without a line (34 s), the icon is grey.
    QVERIFY(waitFor(
        [&] {
            return summaries(notifyCalls(monitor->output()))
                .contains(QStringLiteral("No status line for two windows"));
        },
        90000));
    QVERIFY(waitFor([&] {
        return find(m_user->screenshot(QStringLiteral("root")), kXEmbedCorner, unknownGrey).count > 50;
    }));
    keepScreenshot(*m_user, QStringLiteral("tray_silent.png"));
    const QList<NotifyCall> calls = notifyCalls(monitor->output());
    qInfo().noquote() << "dbus-monitor saw:" << summaries(calls).join(QLatin1String(" | "));
    if (const QString dir = screenshotsDir(); !dir.isEmpty()) {
        QFile seen(QDir(dir).filePath(QStringLiteral("dbus-monitor.txt")));
        if (seen.open(QIODevice::WriteOnly)) seen.write(monitor->output());
    }
    QCOMPARE(summaries(calls),
             (QStringList{QStringLiteral("Holdover started"), QStringLiteral("Holdover ended"),
                          QStringLiteral("FLL unlocked"), QStringLiteral("Alarm latched: Unlocked"),
                          QStringLiteral("Port lost"), QStringLiteral("No status line for two windows")}));
    // The end replaces the start on screen; alarms are critical, the end of one is not.
    QVERIFY(calls[0].answeredId != 0);
    QCOMPARE(calls[1].replacesId, calls[0].answeredId);
    QCOMPARE(calls[0].urgency, 2);
    QCOMPARE(calls[1].urgency, 1);
    QVERIFY2(calls[4].body.contains(QLatin1String("COM1 (/dev/pts/")) &&
                 calls[4].body.contains(QLatin1String(" UTC")),
             qPrintable(calls[4].body));

    // The tray's menu: Notify On, its first entry (Holdover started) switched off, and the file
    // written with it, port-back still off.
    m_user->xdotool({QStringLiteral("mousemove"), QString::number(icon.first.x() + 6),
                     QString::number(icon.first.y() + 6), QStringLiteral("click"), QStringLiteral("3")});
    QTest::qWait(700);
    keepScreenshot(*m_user, QStringLiteral("tray_menu.png"));
    m_user->xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"),
                     QStringLiteral("Down"), QStringLiteral("Right"), QStringLiteral("Return")});
    QVERIFY(waitFor([&] { return scene.read(kSwitchFile).contains("holdover-started=off"); }));
    QVERIFY(scene.read(kSwitchFile).contains("port-back=off\n"));
    QVERIFY(scene.read(kSwitchFile).contains("holdover-ended=on\n"));

    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    QVERIFY(quit(*app));
}

// A StatusNotifierItem host on the bus: the program's icon is an item there, drawn by the host,
// with the state in its tooltip.
void TestDesktopAlerts::statusNotifierTray() {
    Scene scene;
    scene.writeSettings(1);
    SessionBus bus(scene.path(QString()));
    QVERIFY(!bus.address().isEmpty());
    Process watcher(QStringLiteral("status-notifier-watcher"), {}, scene.work(),
                    bus.environment(scene, *m_x));
    QVERIFY(bus.waitForService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("scene"));
    // Each read asks the watcher afresh: an interface object introspects once, when it is made, and
    // keeps what it found.
    QString watcherError;
    const auto watcherProperty = [&](const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QString::fromLatin1(name);
        const QDBusMessage reply = connection.call(get, QDBus::Block, 5000);
        watcherError = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    // The watcher owns its name a moment before its object is on the bus: the host, which registers
    // once at its start, comes when the object answers.
    QVERIFY2(waitFor([&] { return watcherProperty("IsStatusNotifierHostRegistered").isValid(); }),
             qPrintable(watcherError));
    Process host(QStringLiteral("gtk-sni-tray-standalone"), {QStringLiteral("--bottom")}, scene.work(),
                 bus.environment(scene, *m_x));
    QVERIFY2(waitFor([&] { return watcherProperty("IsStatusNotifierHostRegistered").toBool(); }),
             (watcherError.toUtf8() + host.output()).constData());

    auto sim = scene.startSim(*m_x, 1, playing(scene.path(QStringLiteral("locked.txt")), {{"L.", 40}}));
    auto app = startApp(scene, bus.environment(scene, *m_x));
    QVERIFY2(!m_user->windows(kMonitor).isEmpty(), app->output().constData());

    QStringList items;
    QVERIFY(waitFor([&] {
        items = watcherProperty("RegisteredStatusNotifierItems").toStringList();
        return !items.isEmpty();
    }));
    // "service/path" or a bare service, as the item registered itself.
    const QString item = items.first();
    const int slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    QString toolTip;
    QVERIFY2(waitFor([&] {
                 QDBusMessage get = QDBusMessage::createMethodCall(
                     service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
                 get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
                 const QDBusMessage reply = connection.call(get, QDBus::Block, 5000);
                 // (icon name, icon pixmaps, title, text)
                 const QDBusArgument tip =
                     reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
                 QString name, title, text;
                 tip.beginStructure();
                 tip >> name;
                 tip.beginArray();
                 while (!tip.atEnd()) {
                     tip.beginStructure();
                     int w = 0, h = 0;
                     QByteArray pixels;
                     tip >> w >> h >> pixels;
                     tip.endStructure();
                 }
                 tip.endArray();
                 tip >> title >> text;
                 tip.endStructure();
                 toolTip = title + QLatin1Char('\n') + text;
                 return toolTip.contains(QLatin1String("FLL state: Locked"));
             }),
             qPrintable(toolTip));
    QVERIFY2(
        QRegularExpression(QStringLiteral("Last status line: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC"))
            .match(toolTip)
            .hasMatch(),
        qPrintable(toolTip));
    QVERIFY2(toolTip.contains(QLatin1String("DAC: 8192")), qPrintable(toolTip));
    // The host draws it: green, with its letter.
    QVERIFY(waitFor(
        [&] { return find(m_user->screenshot(QStringLiteral("root")), kSniCorner, locked).count > 50; }));
    keepScreenshot(*m_user, QStringLiteral("status_notifier_tray_locked.png"));

    QVERIFY(quit(*app));
}

// dunst stopped (SIGSTOP) holds the notification service's name and never answers. Nearly every
// line asks for a notification (on the holdover, the lock and the alarm latch, two on each before
// a matter's notifications are held back as a flapping one's): the calls still leave at the pace
// of the lines, the monitor's countdown goes on, and Quit ends the program at once.
void TestDesktopAlerts::notificationServerThatNeverAnswersAndNoTray() {
    Scene scene;
    scene.writeSettings(1);
    SessionBus bus(scene.path(QString()));
    QVERIFY(!bus.address().isEmpty());
    auto monitor = startMonitor(bus, scene);
    QProcess dunst;
    dunst.setEnvironment(bus.environment(scene, *m_x));
    dunst.start(QStringLiteral("dunst"), {});
    QVERIFY(dunst.waitForStarted());
    QVERIFY(bus.waitForService(QStringLiteral("org.freedesktop.Notifications")));
    ::kill(static_cast<pid_t>(dunst.processId()), SIGSTOP);

    auto sim = scene.startSim(
        *m_x, 1,
        playing(scene.path(QStringLiteral("flapping.txt")),
                {{"L.", 1}, {"H.", 1}, {"L.", 1}, {"U.", 1}, {"LB", 1}, {"UT", 1}, {"L.", 1}, {"H.", 1}}));
    auto app = startApp(scene, bus.environment(scene, *m_x));
    const QString monitorWindow = m_user->window(kMonitor);
    QVERIFY2(!monitorWindow.isEmpty(), app->output().constData());

    // Six notifications in 8 s of lines: a call that waited for its answer would hold the next
    // for 10 s each.
    QElapsedTimer sinceFirst;
    QVERIFY(waitFor([&] { return notifyCalls(monitor->output()).size() >= 1; }));
    sinceFirst.start();
    QVERIFY2(waitFor([&] { return notifyCalls(monitor->output()).size() >= 6; }, 40000),
             qPrintable(summaries(notifyCalls(monitor->output())).join(QLatin1String(", "))));
    QVERIFY2(sinceFirst.elapsed() < 30000, qPrintable(QString::number(sinceFirst.elapsed())));
    for (const NotifyCall& call : notifyCalls(monitor->output())) QCOMPARE(call.answeredId, 0u);
    // The countdown beside the text view still counts.
    const QImage before = m_user->screenshot(monitorWindow).copy(22, 88, 37, 30);
    QVERIFY(waitFor([&] { return m_user->screenshot(monitorWindow).copy(22, 88, 37, 30) != before; }, 5000));

    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    QElapsedTimer quitting;
    quitting.start();
    QVERIFY(quit(*app));
    QVERIFY2(quitting.elapsed() < 8000, qPrintable(QString::number(quitting.elapsed())));
    ::kill(static_cast<pid_t>(dunst.processId()), SIGCONT);
    dunst.terminate();
    dunst.waitForFinished(3000);
}

// No session bus and no tray: the program runs and alarms nowhere, without a box. A tray started
// afterwards takes the icon in.
void TestDesktopAlerts::noSessionBusThenATrayStartedLater() {
    Scene scene;
    scene.writeSettings(1);
    auto sim =
        scene.startSim(*m_x, 1, playing(scene.path(QStringLiteral("holdover.txt")), {{"L.", 2}, {"H.", 30}}));
    QStringList environment =
        scene.environment(*m_x).filter(QRegularExpression(QStringLiteral("^(?!DBUS_SESSION_BUS_ADDRESS=)")));
    environment << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") +
                       scene.path(QStringLiteral("no-bus"));
    auto app = startApp(scene, environment);
    const QString monitorWindow = m_user->window(kMonitor);
    QVERIFY2(!monitorWindow.isEmpty(), app->output().constData());
    // The monitor shows the holdover: its FLL state field turns yellow.
    QVERIFY(waitFor([&] {
        return find(m_user->screenshot(monitorWindow), QRect(0, 200, 460, 60), holdover).count > 20;
    }));
    QVERIFY(m_user->windows(kErrorBox).isEmpty());

    auto tray = startTrayer(scene, environment);
    QVERIFY2(waitFor([&] {
                 return find(m_user->screenshot(QStringLiteral("root")), kXEmbedCorner, holdover).count > 30;
             }),
             "the icon did not dock in a tray started later");
    keepScreenshot(*m_user, QStringLiteral("tray_started_later.png"));

    QVERIFY(quit(*app));
}

QTEST_GUILESS_MAIN(TestDesktopAlerts)
#include "test_desktop_alerts.moc"
