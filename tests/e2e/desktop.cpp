/*
 * Gives the end-to-end tests a private X display and drives real programs on it from outside. An
 * Xvfb server comes up first, then openbox if frames are wanted, and the simulator and program are
 * started as child processes whose environment names that display. Input goes in through xdotool,
 * and what comes of it is read back as window lists, geometry, screenshots, process output and
 * files in the scene's temporary folder. Nothing here throws when a step fails: callers see a
 * false, an empty value or the text from Desktop::failure(). Most waiting goes through one polling
 * helper that keeps the event loop running.
 */
#include "desktop.h"
#include "x11_close.h"
#include "x11_frames.h"

#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

namespace orvanel::e2e {

// The condition is tried before the clock is looked at, so even a timeout of 0 gets one poll, and
// each 50 ms pause is followed by another try. With 5000, a poll failing at 4990 ms is repeated at
// about 5040 before giving up. A slow poll can stretch the total further, since it is not
// interrupted.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(50);  // a poll often starts a process (xdotool, import): not too often
    }
    return true;
}

// The server picks a free display itself and tells its number once it accepts clients, so that
// tests starting side by side never share one. It never resets: by default an X server starts
// afresh whenever its last client leaves, and a client that connects meanwhile (the window
// manager or the program, just after one of the test's own polls) is turned away.
Xvfb::Xvfb() {
    m_process.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_process.waitForStarted(5000)) return;
    QByteArray number;
    waitFor(
        [&] {
            // The number may arrive in pieces, and only the newline shows it is whole: "12" could
            // be the start of "123". A server that exits ends the wait early.
            number += m_process.readAllStandardOutput();
            return number.contains('\n') || m_process.state() != QProcess::Running;
        },
        kPatience);
    if (number.contains('\n')) m_display = QStringLiteral(":%1").arg(number.trimmed().toInt());
}

Xvfb::~Xvfb() {
    m_process.terminate();
    m_process.waitForFinished(3000);
}

WindowManager::WindowManager(const Xvfb& x) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // A started process does not yet manage windows, so the display itself is polled until it
    // reports a window manager.
    if (!m_process.waitForStarted(5000)) return;
    const QByteArray display = x.display().toLatin1();
    m_running = waitFor([&] { return windowManagerRunning(display.constData()); }, kPatience);
    // openbox tells why it gave up on its standard output
    if (!m_running) qWarning().noquote() << "openbox:" << m_process.readAll();
}

WindowManager::~WindowManager() {
    m_process.terminate();
    m_process.waitForFinished(3000);
}

// m_user is built from m_x, so m_x has to be declared before it in the class. m_framed keeps what
// was asked for, not what succeeded, which lets failure() tell a missing openbox from one that was
// never wanted.
Desktop::Desktop(Frames frames) : m_user(m_x) {
    if (frames == Framed && m_x.running()) m_wm = std::make_unique<WindowManager>(m_x);
    m_framed = frames == Framed;
}

QString Desktop::failure() const {
    if (!m_x.running()) return QStringLiteral("Xvfb did not start");
    if (m_framed && !(m_wm && m_wm->running())) return QStringLiteral("openbox did not start");
    return {};
}

// The exit code is not passed on: a failed or timed-out run looks like one that printed little or
// nothing. The call blocks for up to 10 seconds without running the event loop.
QByteArray User::xdotool(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// The title is escaped and anchored because xdotool takes a pattern: "Log (1)" must neither be
// read as a group nor match "Log (1) - old". The result holds one window id per line of output.
QStringList User::windows(const QString& title) const {
    const QByteArray out =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// timeoutMs covers only the window's appearance; settling can add some 5 seconds more. A window
// that never settles is still returned, and an empty string means none appeared.
QString User::window(const QString& title, int timeoutMs) const {
    QString found;
    waitFor(
        [&] {
            const QStringList list = windows(title);
            if (!list.isEmpty()) found = list.first();
            return !found.isEmpty();
        },
        timeoutMs);
    if (found.isEmpty()) return found;
    // A window manager may still be moving it to its place, and a click meant for it would land
    // beside it: until its place is the same at two looks.
    QRect place;
    waitFor(
        [&] {
            // place starts out invalid, so the first look never counts as settled. The validity
            // check also keeps two failed lookups in a row, which compare equal, from passing for
            // a window at rest.
            const QRect now = outer(found);
            const bool settled = now.isValid() && now == place;
            place = now;
            return settled;
        },
        5000);
    // Mapped, but the X server cannot tell when the program takes input in it: a short settle.
    QTest::qWait(300);
    return found;
}

// The short pauses around input stand for "the program has handled it", which nothing outside
// shows; what a click or a key does is then waited for by the scenes.
void User::click(const QString& window, int x, int y) const {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
             QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(150);
}

// keys is a space-separated list pressed in order: "ctrl+a Delete" is two strokes. The key command
// names no window, so the focus has to be set first.
void User::key(const QString& window, const QString& keys) const {
    xdotool({QStringLiteral("windowfocus"), window});
    QTest::qWait(100);
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} +
            keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    QTest::qWait(150);
}

void User::type(const QString& window, const QString& text) const {
    xdotool({QStringLiteral("windowfocus"), window});
    QTest::qWait(100);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    QTest::qWait(150);
}

QImage User::screenshot(const QString& window) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
    p.waitForFinished(10000);
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

QRect User::outer(const QString& window) const {
    const OuterGeometry g = outerGeometry(m_display.toLatin1().constData(), window.toULong());
    return g.found ? QRect(g.x, g.y, g.width, g.height) : QRect();
}

void User::close(const QString& window) const {
    sendCloseRequest(m_display.toLatin1().constData(), window.toULong());
}

Process::Process(const QString& program, const QStringList& args, const QString& workingDir,
                 const QStringList& environment) {
    m_process.setWorkingDirectory(workingDir);
    // This replaces the whole inherited environment, and like the other settings it must come
    // before start() to take effect.
    m_process.setEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, args);
    m_process.waitForStarted(5000);
}

Process::~Process() {
    if (running()) stop();
}

// readAll() empties the process's buffer, so the pieces are gathered in m_output and each call
// returns everything since the start.
QByteArray Process::output() {
    m_output += m_process.readAll();
    return m_output;
}

// Asks with SIGTERM first, so the program can end in its own way, and kills it only after 5
// seconds. For a process that has already ended it just collects the last output and the exit
// code.
int Process::stop() {
    if (running()) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    output();
    return m_process.exitCode();
}

void Process::signal(int number) {
    // The check matters: processId() is 0 once the process has ended, and kill(0, ...) would
    // signal the test's own process group.
    if (running()) ::kill(static_cast<pid_t>(m_process.processId()), number);
}

bool Process::waitForExit(int timeoutMs) {
    const bool ended = waitFor([&] { return !running(); }, timeoutMs);
    output();
    return ended;
}

Resources resourcesOf(qint64 pid) {
    Resources r;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) r.residentKiB = line.mid(6).trimmed().split(' ').first().toLong();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The entries are links, and those of sockets and pipes point to no real path; QDir::System is
    // what gets them listed and counted.
    if (fds.exists()) r.openFiles = int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return r;
}

Scene::Scene() {
    QDir(m_dir.path()).mkpath(QStringLiteral("work"));
    QDir(m_dir.path()).mkpath(QStringLiteral("config/Orvanel_Tavelin/ports"));
}

QString Scene::portLink(int number) const {
    return m_dir.filePath(QStringLiteral("config/Orvanel_Tavelin/ports/COM%1").arg(number));
}

// XDG_CONFIG_HOME leads to the folder where portLink() puts its links. The Qt and desktop
// variables are dropped so that the tester's own session, say an offscreen platform setting, does
// not decide how the program shows itself.
QStringList Scene::environment(const Xvfb& x) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return env.toStringList();
}

// The port goes on the ninth line, and every line ends in CR LF. The file lies in the folder
// startApp() uses as working directory.
void Scene::writeSettings(int port) const {
    QFile f(QDir(work()).filePath(QStringLiteral("Tavelin.cfg")));
    if (f.open(QIODevice::WriteOnly))
        f.write("2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n" + QByteArray::number(port) + "\r\n");
}

// Relative paths are taken from the work folder. A file that cannot be opened reads the same as an
// empty one.
QByteArray Scene::read(const QString& path) const {
    QFile f(QFileInfo(path).isAbsolute() ? path : QDir(work()).filePath(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::unique_ptr<Process> Scene::startSim(const Xvfb& x, int port, const QStringList& args) const {
    auto sim = std::make_unique<Process>(qEnvironmentVariable("ORVANEL_SIM"),
                                         QStringList{QStringLiteral("--link"), portLink(port)} + args,
                                         m_dir.path(), environment(x));
    // The link is the sign that the simulator's port can be used. The wait also ends if the
    // simulator exits or time runs out, so the caller may receive a process that is no longer
    // running.
    waitFor([&] { return QFileInfo(portLink(port)).isSymLink() || !sim->running(); }, kPatience);
    return sim;
}

// Returns once the process has started, before any window need exist; User::window() does that
// waiting.
std::unique_ptr<Process> Scene::startApp(const Xvfb& x) const {
    return std::make_unique<Process>(qEnvironmentVariable("ORVANEL_APP"), QStringList{}, work(),
                                     environment(x));
}

}  // namespace orvanel::e2e
