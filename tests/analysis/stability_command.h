#pragma once
// orvanel-stability itself (its path in ORVANEL_STABILITY), run as a user runs it.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANEL_TEST_ASAN 1
#endif
#endif

namespace orvanel::test {

struct CommandRun {
    int code = -1;  // -1: it did not end by itself within two minutes
    QByteArray out, err;
};

// With a memory limit, under that much address space (RLIMIT_AS), so that a reader that grew
// without bound fails alone instead of taking the machine. AddressSanitizer reserves terabytes of
// address space for itself: under it the limit is on the resident memory, which it watches.
inline CommandRun runStability(const QStringList& args, rlim_t memoryLimit = 0) {
    QProcess p;
#if ORVANEL_TEST_ASAN
    if (memoryLimit) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(
            QStringLiteral("ASAN_OPTIONS"),
            options + (options.isEmpty() ? "" : ":") +
                QStringLiteral("hard_rss_limit_mb=%1").arg(static_cast<qulonglong>(memoryLimit >> 20)));
        p.setProcessEnvironment(env);
    }
#else
    if (memoryLimit)
        p.setChildProcessModifier([memoryLimit] {
            const rlimit limit{memoryLimit, memoryLimit};
            setrlimit(RLIMIT_AS, &limit);
        });
#endif
    p.start(QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY")), args);
    CommandRun r;
    if (!p.waitForFinished(120000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace orvanel::test
