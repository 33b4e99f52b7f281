#include "stability_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVANEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANEL_TEST_ASAN 1
#endif
#endif

namespace orvanel::test {

namespace {
#ifdef Q_OS_WIN
// Windows has no address-space limit: a job holds each process in it to that much committed
// memory instead, and ends them with itself.
class MemoryJob {
public:
    explicit MemoryJob(quint64 limit) : m_job(::CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        info.ProcessMemoryLimit = static_cast<SIZE_T>(limit);
        if (m_job && !::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
            ::CloseHandle(m_job);
            m_job = nullptr;
        }
    }
    ~MemoryJob() {
        if (m_job) ::CloseHandle(m_job);
    }
    MemoryJob(const MemoryJob&) = delete;
    MemoryJob& operator=(const MemoryJob&) = delete;

    // The process is started suspended, so that it runs only once it is in the job.
    static void startSuspended(QProcess& p) {
        p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_SUSPENDED; });
    }
    // Puts the started process into the job, then lets its threads run.
    bool take(qint64 processId) const {
        const DWORD id = static_cast<DWORD>(processId);
        const HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, id);
        const bool taken = m_job && process && ::AssignProcessToJobObject(m_job, process);
        if (process) ::CloseHandle(process);
        const HANDLE threads = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Thread32First(threads, &entry); more; more = ::Thread32Next(threads, &entry)) {
            if (entry.th32OwnerProcessID != id) continue;
            if (const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
                ::ResumeThread(thread);
                ::CloseHandle(thread);
            }
        }
        if (threads != INVALID_HANDLE_VALUE) ::CloseHandle(threads);
        return taken;
    }

private:
    HANDLE m_job;
};
#endif
}  // namespace

// The limit is on the address space (RLIMIT_AS), on Windows on the committed memory. AddressSanitizer
// reserves terabytes of address space for itself: under it the limit is on the resident memory,
// which it watches.
CommandRun runStability(const QStringList& args, quint64 memoryLimit) {
    QProcess p;
#ifdef Q_OS_WIN
    std::unique_ptr<MemoryJob> job;
    if (memoryLimit) {
        job = std::make_unique<MemoryJob>(memoryLimit);
        MemoryJob::startSuspended(p);
    }
#elif ORVANEL_TEST_ASAN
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
            const rlimit limit{static_cast<rlim_t>(memoryLimit), static_cast<rlim_t>(memoryLimit)};
            setrlimit(RLIMIT_AS, &limit);
        });
#endif
#ifdef Q_OS_WIN
    // Windows starts no program in a folder past its 260 characters (the runs with a long temporary
    // folder): the command then runs in the test's own folder, the paths it is given being absolute.
    if (QDir::toNativeSeparators(QDir::currentPath()).size() >= 248)
        p.setWorkingDirectory(QCoreApplication::applicationDirPath());
#endif
    p.start(QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY")), args);
    CommandRun r;
#ifdef Q_OS_WIN
    if (job && (!p.waitForStarted() || !job->take(p.processId()))) {
        p.kill();
        p.waitForFinished();
        r.err = "could not hold the command to a memory limit";
        return r;
    }
#endif
    // Only a hang waits this out: the heaviest run (Theo1 to 2048 of 20001 values) takes 30 s
    // under AddressSanitizer's unoptimised build, and a few times that on 2 loaded cores.
    if (!p.waitForFinished(400000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace orvanel::test
