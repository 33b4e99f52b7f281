// orvanel-sim: plays the Orvanel on a pseudo-terminal, so that the program can be run, shown and
// tested without the device. One thread, one poll loop; see --help for the options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/utf8_locale.h"
#include "sim/command_reader.h"
#include "sim/device_model.h"
#include "sim/options.h"
#include "sim/pty_port.h"
#include "sim/script.h"

namespace orvanel::sim {
namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char c = static_cast<char>(signal);
    if (::write(g_signalPipe[1], &c, 1) < 0) {
        // the pipe is full: a wake-up is pending anyway
    }
    errno = saved;
}

bool installSignals() {
    if (::pipe(g_signalPipe) != 0) return false;
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) ::sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed stdout must not end the emulator
    return true;
}

void say(const char* format, const QString& text) {
    std::fprintf(stderr, format, text.toLocal8Bit().constData());
    std::fflush(stderr);
}

class Emulator {
public:
    explicit Emulator(Options options) : m_o(std::move(options)), m_start(std::chrono::steady_clock::now()) {}

    int run() {
        QString error;
        if (!m_o.script.isEmpty()) {
            auto script = Script::load(m_o.script, error);
            if (!script) return fail(error);
            m_player.emplace(std::move(*script));
        } else {
            m_model.emplace(m_o.oscillator);
            if (m_o.loseReferenceAt) m_events.push_back({*m_o.loseReferenceAt, false});
            if (m_o.restoreReferenceAt) m_events.push_back({*m_o.restoreReferenceAt, true});
            std::stable_sort(m_events.begin(), m_events.end(),
                             [](const ReferenceEvent& a, const ReferenceEvent& b) { return a.at < b.at; });
        }
        if (!openRecord(m_o.record, m_record, error) || !openRecord(m_o.recordSent, m_recordSent, error))
            return fail(error);
        if (!installSignals()) return fail(QStringLiteral("cannot set up signal handling"));
        if (!plugIn(error)) return fail(error);

        while (!m_stop) step();

        if (!m_o.link.isEmpty() && !m_linkTarget.isEmpty()) removeLink(m_o.link, m_linkTarget);
        m_pty.close();
        if (m_record >= 0) ::close(m_record);
        if (m_recordSent >= 0) ::close(m_recordSent);
        return 0;
    }

private:
    struct ReferenceEvent {
        double at;  // emulated seconds
        bool present;
    };

    int fail(const QString& message) {
        say("orvanel-sim: %s\n", message);
        if (!m_o.link.isEmpty() && !m_linkTarget.isEmpty()) removeLink(m_o.link, m_linkTarget);
        return 1;
    }

    static bool openRecord(const QString& path, int& fd, QString& error) {
        if (path.isEmpty()) return true;
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) return true;
        error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    // Appends bytes to a record; a record that cannot be written is reported and closed.
    static void writeRecord(int& fd, const QByteArray& bytes) {
        if (fd < 0) return;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else {
                say("orvanel-sim: cannot write the record: %s\n",
                    QString::fromLocal8Bit(std::strerror(errno)));
                ::close(fd);
                fd = -1;
                return;
            }
        }
    }

    void send(const QByteArray& bytes) { writeRecord(m_recordSent, m_pty.send(bytes)); }

    double nowMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }
    double emulatedSeconds(double ms) const { return ms / m_o.windowMs * DeviceModel::kWindowSeconds; }
    double realMs(double emulated) const { return emulated / DeviceModel::kWindowSeconds * m_o.windowMs; }

    bool plugIn(QString& error) {
        if (!m_pty.open(error)) return false;
        m_reader = CommandReader();  // a command cut by the unplugging is gone
        if (!m_o.link.isEmpty()) {
            if (!makeLink(m_o.link, m_pty.slavePath(), error)) return false;
            m_linkTarget = m_pty.slavePath();
        }
        std::printf("%s\n", m_pty.slavePath().constData());
        std::fflush(stdout);
        return true;
    }

    // The adapter is pulled: the slave hangs up. The link stays, dangling, as a user's link to a
    // USB adapter would. A pseudo-terminal's number is soon given to the next one opened on this
    // machine, so the link is turned to a name that no terminal takes: a program that opens the
    // link again must find nothing there until the replug, not another emulator's terminal.
    void unplug(double now) {
        m_pty.close();
        if (!m_o.link.isEmpty() && !m_linkTarget.isEmpty()) {
            const QByteArray gone = m_linkTarget + ".unplugged";
            QString error;
            if (makeLink(m_o.link, gone, error))
                m_linkTarget = gone;
            else
                say("orvanel-sim: %s\n", error);
        }
        if (m_o.replugAfter)
            m_replugAt = now + *m_o.replugAfter * 1000;
        else
            m_stop = true;
    }

    void runModel(double now) {
        const double t = emulatedSeconds(now);
        while (!m_events.empty() && m_events.front().at <= t) {
            send(m_model->advanceTo(m_events.front().at));
            m_model->setReference(m_events.front().present);
            m_events.erase(m_events.begin());
        }
        send(m_model->advanceTo(t));
    }

    void send(const std::vector<EmittedLine>& lines) {
        for (const EmittedLine& line : lines) send(line.bytes);
    }

    void runScript(double now) {
        if (!m_scriptStarted) {
            // The script begins when the port is first opened, so none of it is lost to a late open.
            if (!m_pty.peerOpen()) return;
            m_scriptStarted = true;
            m_scriptStart = now;
        }
        for (const ScriptPlayer::Action& action : m_player->runUntil(now - m_scriptStart)) {
            if (action.kind == ScriptPlayer::Action::Send)
                send(action.bytes);
            else if (m_pty.isOpen())
                unplug(now);
        }
    }

    void receive(double now) {
        const QByteArray bytes = m_pty.receive();
        if (bytes.isEmpty()) return;
        writeRecord(m_record, bytes);
        const std::vector<Command> commands = m_reader.feed(bytes);
        if (!m_model) return;  // a script plays no device: it records only
        runModel(now);         // commands act at the time they arrive
        for (const Command& command : commands)
            if (const auto reply = m_model->execute(command)) send(*reply);
    }

    void handleSignals(double now) {
        char pending[64];
        const ssize_t n = ::read(g_signalPipe[0], pending, sizeof pending);
        for (ssize_t i = 0; i < n; ++i) {
            if (pending[i] != SIGUSR1) {
                m_stop = true;
            } else if (m_model) {
                runModel(now);
                m_model->setReference(!m_model->referencePresent());
                say("orvanel-sim: %s\n", m_model->referencePresent() ? QStringLiteral("reference restored")
                                                                     : QStringLiteral("reference lost"));
            }
        }
    }

    void step() {
        double now = nowMs();
        if (m_pty.isOpen() && m_o.hangupAfter && !m_hungUp && now >= *m_o.hangupAfter * 1000) {
            m_hungUp = true;
            unplug(now);
        }
        if (m_replugAt && now >= *m_replugAt) {
            m_replugAt.reset();
            QString error;
            if (!plugIn(error)) {
                say("orvanel-sim: %s\n", error);
                m_stop = true;
            }
        }
        if (m_stop) return;

        // Both run on while the device is unplugged; what they send then is lost.
        if (m_model)
            runModel(now);
        else
            runScript(now);

        double wake = now + 1000;
        if (m_o.hangupAfter && !m_hungUp) wake = std::min(wake, *m_o.hangupAfter * 1000);
        if (m_replugAt) wake = std::min(wake, *m_replugAt);
        if (m_model) {
            wake = std::min(wake, realMs(m_model->nextWindowEnd()));
            if (!m_events.empty()) wake = std::min(wake, realMs(m_events.front().at));
        } else if (m_scriptStarted) {
            if (const auto due = m_player->nextDue()) wake = std::min(wake, m_scriptStart + *due);
        }
        const bool listening = m_pty.peerOpen();
        // Nobody on the port: the master reports a hangup without pause, so look again shortly.
        if (!listening) wake = std::min(wake, now + 20);
        const int timeout = static_cast<int>(std::clamp(std::ceil(wake - now), 0.0, 1000.0));

        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {listening ? m_pty.fd() : -1, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        now = nowMs();
        if (fds[0].revents & POLLIN) handleSignals(now);
        if (m_pty.isOpen()) receive(now);  // also what was written just before a close
    }

    Options m_o;
    std::chrono::steady_clock::time_point m_start;
    PtyPort m_pty;
    QByteArray m_linkTarget;
    std::optional<DeviceModel> m_model;
    std::vector<ReferenceEvent> m_events;
    std::optional<ScriptPlayer> m_player;
    bool m_scriptStarted = false;
    double m_scriptStart = 0;
    CommandReader m_reader;
    int m_record = -1;
    int m_recordSent = -1;
    bool m_hungUp = false;
    std::optional<double> m_replugAt;
    bool m_stop = false;
};

}  // namespace
}  // namespace orvanel::sim

int main(int argc, char** argv) {
    using namespace orvanel::sim;
    orvanel::useUtf8CharacterSet();
    const QCoreApplication app(argc, argv);  // names the program in the --help text
    QString error;
    const auto options = parseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        say("orvanel-sim: %s\nTry 'orvanel-sim --help'.\n", error);
        return 2;
    }
    if (options->help || options->version) {
        std::fputs((options->help ? usage() : versionText()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    return Emulator(*options).run();
}
