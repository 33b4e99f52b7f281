#pragma once
// orvanel-stability itself (its path in ORVANEL_STABILITY), run as a user runs it.
#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>

namespace orvanel::test {

struct CommandRun {
    int code = -1;  // -1: it did not end by itself within two minutes
    QByteArray out, err;
};

// With a memory limit, under that much address space (RLIMIT_AS), so that a reader that grew
// without bound fails alone instead of taking the machine.
inline CommandRun runStability(const QStringList& args, rlim_t memoryLimit = 0) {
    QProcess p;
    if (memoryLimit)
        p.setChildProcessModifier([memoryLimit] {
            const rlimit limit{memoryLimit, memoryLimit};
            setrlimit(RLIMIT_AS, &limit);
        });
    p.start(QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY")), args);
    CommandRun r;
    if (!p.waitForFinished(120000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace orvanel::test
