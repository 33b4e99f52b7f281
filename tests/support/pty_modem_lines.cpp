// Loaded into Wine (LD_PRELOAD) for the Windows tests: gives the slave side of a pseudo-terminal
// the modem lines a serial adapter has, as a null-modem cable to a device would.
//
// A Windows program's serial wait asks Wine for the modem lines, and Wine asks the terminal with
// TIOCMGET, which a pseudo-terminal refuses (ENOTTY): Wine then ends the wait as cancelled and the
// program takes the port for lost. Here, on a pseudo-terminal's slave side only, TIOCMGET answers
// DSR, CTS and CD up, and TIOCMSET, TIOCMBIS and TIOCMBIC (the program's DTR and RTS, which lead
// nowhere on a pseudo-terminal) succeed; once the master side has gone (the device unplugged) they
// fail with EIO, as the terminal of a vanished adapter does, which is how Wine's serial wait learns
// of it. Every other call, and these on any other descriptor, goes on to the system.
#include <dlfcn.h>
#include <poll.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <cstdarg>

namespace {
// The kernel's pseudo-terminal slaves (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
bool isPtySlave(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

using IoctlFunction = int (*)(int, unsigned long, ...);
}  // namespace

// The C library's declaration, which this takes the place of in the processes it is loaded into.
extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    static const auto next = reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) && arg &&
        isPtySlave(fd)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
            errno = EIO;
            return -1;
        }
        if (request == TIOCMGET) *static_cast<int*>(arg) = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        return 0;
    }
    return next(fd, request, arg);
}
