#include "recorder/process_figures.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace orvanel::recorder {

ProcessFigures processFigures() {
    ProcessFigures figures;
#ifdef Q_OS_LINUX
    // /proc/self/stat: the fields after the command's closing parenthesis start with the state
    // (field 3); utime and stime (14, 15) are in clock ticks, vsize (23) in bytes, rss (24) in pages.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 1).simplified().split(' ');
        if (f.size() > 21) {
            const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
            const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
            figures.cpuSeconds = (f[11].toDouble() + f[12].toDouble()) / ticks;
            figures.virtualBytes = f[20].toDouble();
            figures.residentBytes = f[21].toDouble() * page;
        }
    }
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        int count = 0;
        while (const dirent* entry = ::readdir(fds))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(fds);
        figures.openDescriptors = count - 1;  // not the one that read them
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.maxDescriptors = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(limit.rlim_cur);
#endif
    return figures;
}

}  // namespace orvanel::recorder
