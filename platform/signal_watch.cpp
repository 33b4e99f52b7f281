/*
 * Carries signals from the handler to the event loop over a pair of connected sockets. The
 * constructor makes the sockets and the notifier before it installs the handler, and the
 * destructor undoes this in reverse. The state is global because a signal handler is given no
 * object to work on.
 */
#include "platform/signal_watch.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#endif

namespace orvanel {

#if defined(Q_OS_UNIX)
namespace {
int g_socket[2] = {-1, -1};  // the handler writes to [0], the event loop reads [1]
std::vector<std::pair<int, struct sigaction>> g_previous;  // the handling each signal had

void onSignal(int signalNumber) {
    // The write may change errno, and the interrupted code may be just about to read it.
    const int saved = errno;
    const char number = static_cast<char>(signalNumber);
    if (::write(g_socket[0], &number, 1) < 0) {
        // full: the loop has wake-ups enough to read
    }
    errno = saved;
}
}  // namespace

SignalWatch::SignalWatch(const std::vector<int>& signalNumbers, QObject* parent) : QObject(parent) {
    // On either failure m_notifier stays null, so watching() is false and the destructor leaves
    // the globals to the watch that owns them.
    if (g_socket[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_socket) != 0) return;
    // Neither end may block: a full socket would hang the handler, an empty one readPending.
    for (int fd : g_socket) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_notifier = new QSocketNotifier(g_socket[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatch::readPending);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : signalNumbers) {
        struct sigaction previous {};
        ::sigaction(s, &action, &previous);
        g_previous.emplace_back(s, previous);
    }
}

SignalWatch::~SignalWatch() {
    if (!m_notifier) return;
    // The old handling returns before the sockets close, so that onSignal cannot write to a closed
    // or reused descriptor.
    for (const auto& [s, previous] : g_previous) ::sigaction(s, &previous, nullptr);
    g_previous.clear();
    delete m_notifier;
    for (int& fd : g_socket) {
        ::close(fd);
        fd = -1;
    }
}

void SignalWatch::readPending() {
    char pending[64];
    for (;;) {
        const ssize_t n = ::read(g_socket[1], pending, sizeof pending);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) emit received(static_cast<unsigned char>(pending[i]));
    }
}

std::vector<int> endSignals() {
    return {SIGTERM, SIGINT, SIGHUP};
}

#else

SignalWatch::SignalWatch(const std::vector<int>&, QObject* parent) : QObject(parent) {}

SignalWatch::~SignalWatch() = default;

void SignalWatch::readPending() {}

std::vector<int> endSignals() {
    return {};
}

#endif

}  // namespace orvanel
