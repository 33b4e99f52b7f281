// The Stability window alone on one file, as the program shows it, for a test that holds it to a
// memory limit: once the window is shown, the address space is limited to what the process has
// then and ROOM_MB more, so that what the window and its analysis take is what counts (the
// program, with all its windows, starts at some 600 MB: a limit of 1 GB leaves it 400 MB). Prints
// how the analysis ended and the address space at the start and at its peak; exits 0 with
// results, 1 without.
//
//   stability_window_run FILE [ROOM_MB] [all]      (all: every statistic ticked)
#include <QApplication>
#include <QSignalSpy>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/stability_window.h"
#include "platform/handler.h"
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

namespace {
// A line of /proc/self/status in kB, 0 where there is none.
long long vm(const char* name) {
    long long value = 0;
#ifdef Q_OS_LINUX
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(name);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, name, length) == 0 && line[length] == ':')
                value = std::atoll(line + length + 1);
        std::fclose(status);
    }
#endif
    return value;
}
}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    QString error;
    orvanel::setErrorReporter([&](const QString& message) { error = message; });
    orvanel::TForm_Stability window;
    if (argc > 3 && std::strcmp(argv[3], "all") == 0)
        for (QCheckBox* box : window.CheckBox_Statistic) box->setChecked(true);
    window.show();
    QApplication::processEvents();
#ifdef Q_OS_LINUX
    if (argc > 2 && std::atoll(argv[2]) > 0) {
        const rlim_t bytes = static_cast<rlim_t>(vm("VmSize") + std::atoll(argv[2]) * 1024) * 1024;
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
    }
    std::printf("start %lld kB\n", vm("VmSize"));
#endif
    QSignalSpy finished(&window, &orvanel::TForm_Stability::computationFinished);
    window.openFile(QString::fromLocal8Bit(argv[1]));
    if (!finished.wait(600000)) {
        std::printf("not finished\n");
        return 1;
    }
    std::printf("points %zu\nerror %s\n", window.points().size(), qPrintable(error));
#ifdef Q_OS_LINUX
    std::printf("peak %lld kB\nresident %lld kB\n", vm("VmPeak"), vm("VmHWM"));
#endif
    return window.points().empty() || !error.isEmpty() ? 1 : 0;
}
