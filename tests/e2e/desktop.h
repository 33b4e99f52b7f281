#pragma once
// The real program in a real window: an X server of the test's own (Xvfb), the built program and
// the device emulator as processes, and the keyboard and mouse of a user (xdotool).
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace orvanel::e2e {

// How long a scene waits for what should happen: a bound that only a fault reaches, generous
// for a loaded machine (a passing scene never waits it out).
constexpr int kPatience = 30000;

// Polls until done() or the time is up; true when done.
bool waitFor(const std::function<bool()>& done, int timeoutMs = kPatience);

class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    bool running() const { return m_process.state() == QProcess::Running && !m_display.isEmpty(); }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// A window manager from the distribution (openbox) on a test's X server, so that windows have
// frames as on a user's desktop.
class WindowManager {
public:
    explicit WindowManager(const Xvfb& x);
    ~WindowManager();
    bool running() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};

// The user at the desktop: finds windows by their exact title, clicks and types.
class User {
public:
    explicit User(const Xvfb& x) : m_display(x.display()) {}
    QStringList windows(const QString& title) const;                    // visible windows with this title
    // Waits for one; the bound allows for a program that starts slowly on a loaded machine.
    QString window(const QString& title, int timeoutMs = kPatience) const;
    void click(const QString& window, int x, int y) const;              // client coordinates
    void key(const QString& window, const QString& keys) const;         // e.g. "Return", "ctrl+a"
    void type(const QString& window, const QString& text) const;
    QImage screenshot(const QString& window) const;  // "root" for the whole screen
    // Where the window is on the screen, with its frame when a window manager framed it.
    QRect outer(const QString& window) const;
    // The window's close box: asks the window to close as a window manager does (without waiting
    // for it to go).
    void close(const QString& window) const;
    // Anything else the pointer and keyboard do (wheel, drags, menus), as xdotool's arguments.
    QByteArray xdotool(const QStringList& args) const;

private:
    QString m_display;
};

// The desktop of a scene, the set-up every scene shares: an X server of its own, a window manager
// on it (openbox) when the scene's windows are to have frames, and the user at it. A scene makes
// one in its init() (or at its start) and checks it came up:
//     m_desktop = std::make_unique<Desktop>(Desktop::Framed);
//     QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
class Desktop {
public:
    enum Frames { Bare, Framed };
    explicit Desktop(Frames frames);
    // Whether the server (and the window manager asked for) came up; else failure() says which not.
    bool up() const { return failure().isEmpty(); }
    QString failure() const;
    const Xvfb& x() const { return m_x; }
    const User& user() const { return m_user; }

private:
    Xvfb m_x;
    std::unique_ptr<WindowManager> m_wm;
    User m_user;
    bool m_framed = false;
};

// A process the test starts and ends.
class Process {
public:
    Process(const QString& program, const QStringList& args, const QString& workingDir,
            const QStringList& environment);
    ~Process();
    bool running() const { return m_process.state() == QProcess::Running; }
    QByteArray output();  // what it printed so far
    int stop();           // SIGTERM, then waits; returns the exit code
    void signal(int number);  // sends the signal and returns
    qint64 pid() const { return m_process.processId(); }
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// What a running process holds: its resident memory and its open files (-1 when unknown).
struct Resources {
    long residentKiB = -1;
    int openFiles = -1;
};
Resources resourcesOf(qint64 pid);

// One end-to-end scene: a working folder, a ports folder, and the processes' environment.
class Scene {
public:
    Scene();
    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString portLink(int number) const;
    QStringList environment(const Xvfb& x) const;
    // A settings file with the design places and the given port.
    void writeSettings(int port) const;
    QByteArray read(const QString& path) const;

    // Starts the emulator linked as COM<port>; waits until the link is there.
    std::unique_ptr<Process> startSim(const Xvfb& x, int port, const QStringList& args) const;
    // Starts the program in the working folder.
    std::unique_ptr<Process> startApp(const Xvfb& x) const;

private:
    QTemporaryDir m_dir;
};

}  // namespace orvanel::e2e
