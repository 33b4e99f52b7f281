/*
 * Writes the recorder's messages to standard error and reports its state to the service manager.
 * say() builds each message in one buffer, with a priority prefix only when standard error is the
 * journal, and hands it over in one write. The notify functions do something only in a build with
 * libsystemd; otherwise they are empty and the watchdog interval is 0.
 */
#include "recorder/service.h"

#include <QByteArray>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef ORVANEL_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace orvanel::recorder {

namespace {
// The journal tells a service "device:inode" of the stream it connected to standard error; a
// standard error redirected elsewhere since (a shell, a pipe) gets no prefixes.
bool stderrIsJournal() {
#ifdef Q_OS_UNIX
    // Worked out once, at the first call, so redirecting standard error later in the process does
    // not change the answer.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        const qsizetype colon = stream.indexOf(':');
        // An unset variable gives -1 here, a missing device number 0.
        if (colon <= 0) return false;
        bool devOk = false, inoOk = false;
        const qulonglong device = stream.left(colon).toULongLong(&devOk);
        const qulonglong inode = stream.mid(colon + 1).toULongLong(&inoOk);
        struct stat info {};
        return devOk && inoOk && ::fstat(STDERR_FILENO, &info) == 0 &&
               static_cast<qulonglong>(info.st_dev) == device &&
               static_cast<qulonglong>(info.st_ino) == inode;
    }();
    return journal;
#else
    return false;
#endif
}
}  // namespace

void say(Priority priority, const QString& source, const QString& text) {
    QByteArray line;
    if (stderrIsJournal()) line = '<' + QByteArray::number(static_cast<int>(priority)) + '>';
    line += "orvanel-recorder";
    if (!source.isEmpty()) line += '[' + source.toLocal8Bit() + ']';
    line += ": " + text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

QString systemErrorText(int errnoValue) {
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

QString errorText(const Error& error) {
    // An InOutError without an errno value falls back to its own message, like other errors.
    if (const auto* io = dynamic_cast<const InOutError*>(&error); io && io->systemError() != 0)
        return systemErrorText(io->systemError());
    return error.message();
}

#ifdef ORVANEL_HAVE_SYSTEMD
void notifyReady(const QString& status) {
    // The 0 keeps NOTIFY_SOCKET in the environment; clearing it would silence the later status and
    // watchdog calls.
    sd_notify(0, ("READY=1\nSTATUS=" + status.toUtf8()).constData());
}
void notifyStatus(const QString& status) {
    sd_notify(0, ("STATUS=" + status.toUtf8()).constData());
}
void notifyWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}
int watchdogIntervalMs() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
    // Half the timeout, from microseconds to milliseconds: 30,000,000 gives 15,000. The lower
    // bound keeps a timeout under 2 ms from becoming 0, which means no watchdog.
    return static_cast<int>(qBound<uint64_t>(1, usec / 2000, 3600 * 1000));
}
#else
void notifyReady(const QString&) {}
void notifyStatus(const QString&) {}
void notifyWatchdog() {}
int watchdogIntervalMs() {
    return 0;
}
#endif

}  // namespace orvanel::recorder
