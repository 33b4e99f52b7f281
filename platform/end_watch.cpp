#include "platform/end_watch.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace orvanel {

namespace {
// Made before the bound is set: at the bound only this is written.
char g_message[256];
#if !defined(_WIN32)
std::size_t g_length = 0;  // write() takes a length; fputs on Windows does not
#endif
int g_status = 0;
}  // namespace

#if defined(_WIN32)

void boundTheEnd(int seconds, int status, const char* program) {
    std::snprintf(g_message, sizeof g_message, "%s: still not ended %d s after its end; ending now\n",
                  program, seconds);
    g_status = status;
    try {
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::fputs(g_message, stderr);
            std::fflush(stderr);
            std::_Exit(g_status);
        }).detach();
    } catch (const std::system_error&) {
        // no thread to be had: the end goes unbounded
    }
}

#else

namespace {
void endNow(int) {
    const ssize_t written = ::write(STDERR_FILENO, g_message, g_length);
    (void)written;
    ::_exit(g_status);
}
}  // namespace

// An alarm, not a thread: it needs no memory (the end may come under a memory limit) and no lock.
void boundTheEnd(int seconds, int status, const char* program) {
    std::snprintf(g_message, sizeof g_message, "%s: still not ended %d s after its end; ending now\n",
                  program, seconds);
    g_length = std::strlen(g_message);
    g_status = status;
    struct sigaction action {};
    action.sa_handler = endNow;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(static_cast<unsigned>(seconds));
}

#endif

}  // namespace orvanel
