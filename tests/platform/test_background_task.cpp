// Work off the user-interface thread: the result or the failure comes back on the owner's thread
// through its event loop, a cancel reaches the job, progress arrives as the latest report, and a
// task destroyed while its job runs waits for it and reports nothing.
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>

#include "platform/background_task.h"
#include "platform/end_watch.h"
#include "platform/errors.h"

#ifndef Q_OS_WIN
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace orvanel;

namespace {

// Runs the event loop until the task has delivered its outcome.
template <class T>
bool waitFor(const std::optional<TaskOutcome<T>>& outcome) {
    return QTest::qWaitFor([&] { return outcome.has_value(); }, 20000);
}

}  // namespace

class TestBackgroundTask : public QObject {
    Q_OBJECT
private slots:
    void endIsBoundedWhenAJobCannotStop();
    void resultComesBackOnTheOwnersThread();
    void failuresAreCarriedBack_data();
    void failuresAreCarriedBack();
    void cancelReachesTheJob();
    void progressArrivesAsTheLatestReport();
    void destroyedWhileRunningWaitsAndReportsNothing();
    void partsRunSideBySideUntilAFailureOrACancel();
};

// A job blocked where no cancel reaches it (a read from a share that went away; here a pipe no one
// writes): the task's end waits for it, and the bound on the program's end ends the process all the
// same, with the status it was to have and a line that says so.
void TestBackgroundTask::endIsBoundedWhenAJobCannotStop() {
#if defined(Q_OS_WIN)
    QSKIP("needs fork() to end a process of the test's own");
#elif defined(__SANITIZE_THREAD__)
    QSKIP("ThreadSanitizer cannot follow a thread made in a child forked from a process with threads");
#else
    int told[2];
    QCOMPARE(::pipe(told), 0);
    QElapsedTimer took;
    took.start();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::dup2(told[1], STDERR_FILENO);
        int never[2];
        if (::pipe(never) != 0) ::_exit(90);
        {
            BackgroundTask task;
            task.start(
                [fd = never[0]](TaskControl&) {
                    char byte;
                    return ::read(fd, &byte, 1);
                },
                [](TaskOutcome<ssize_t>) {});
            orvanel::boundTheEnd(1, 7, "test");
        }  // waits here for good
        ::_exit(91);
    }
    ::close(told[1]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 7);
    QVERIFY(took.elapsed() < 20000);
    char text[256] = {};
    const ssize_t got = ::read(told[0], text, sizeof text - 1);
    ::close(told[0]);
    QCOMPARE(QByteArray(text, got > 0 ? int(got) : 0),
             QByteArray("test: still not ended 1 s after its end; ending now\n"));
#endif
}

void TestBackgroundTask::resultComesBackOnTheOwnersThread() {
    BackgroundTask task;
    QThread* jobThread = nullptr;
    QThread* doneThread = nullptr;
    std::optional<TaskOutcome<int>> outcome;
    QSemaphore release;
    QVERIFY(task.start(
        [&](TaskControl&) {
            jobThread = QThread::currentThread();
            release.acquire();
            return 42;
        },
        [&](TaskOutcome<int> o) {
            doneThread = QThread::currentThread();
            outcome = std::move(o);
        }));
    QVERIFY(task.running());
    // One job at a time: a second start while the first runs is refused.
    QVERIFY(!task.start([](TaskControl&) { return 0; }, [](TaskOutcome<int>) { QFAIL("second job ran"); }));
    release.release();
    QVERIFY(waitFor(outcome));
    QCOMPARE(outcome->value, std::optional<int>(42));
    QVERIFY(!outcome->error && !outcome->cancelled);
    QVERIFY(jobThread && jobThread != QThread::currentThread());
    QCOMPARE(doneThread, QThread::currentThread());
    QVERIFY(!task.running());

    // The next job may start from the end of the one before.
    std::optional<TaskOutcome<QString>> second;
    outcome.reset();
    QVERIFY(task.start([](TaskControl&) { return 1; },
                       [&](TaskOutcome<int> o) {
                           outcome = std::move(o);
                           task.start([](TaskControl&) { return QStringLiteral("two"); },
                                      [&](TaskOutcome<QString> s) { second = std::move(s); });
                       }));
    QVERIFY(waitFor(second));
    QCOMPARE(*second->value, QStringLiteral("two"));
}

void TestBackgroundTask::failuresAreCarriedBack_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("program error") << 0 << QStringLiteral("line 3: not a number");
    QTest::newRow("out of memory") << 1 << QStringLiteral("not enough memory");
    QTest::newRow("standard exception") << 2 << QStringLiteral("vector::reserve");
    QTest::newRow("anything else") << 3 << QStringLiteral("unknown failure");
}

void TestBackgroundTask::failuresAreCarriedBack() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    BackgroundTask task;
    std::optional<TaskOutcome<int>> outcome;
    QVERIFY(task.start(
        [kind](TaskControl&) -> int {
            switch (kind) {
                case 0:
                    throw Error(QStringLiteral("line 3: not a number"));
                case 1:
                    throw std::bad_alloc();
                case 2:
                    throw std::length_error("vector::reserve");
                default:
                    throw 7;
            }
        },
        [&](TaskOutcome<int> o) { outcome = std::move(o); }));
    QVERIFY(waitFor(outcome));
    QVERIFY(outcome->error);
    QVERIFY(!outcome->value && !outcome->cancelled);
    QCOMPARE(outcome->errorMessage(), message);
    if (kind == 1) QVERIFY_THROWS_EXCEPTION(std::bad_alloc, std::rethrow_exception(outcome->error));
}

void TestBackgroundTask::cancelReachesTheJob() {
    BackgroundTask task;
    // A job that polls the flag returns what it has; one that stops where it is leaves no value.
    for (const bool stopsWhereItIs : {false, true}) {
        std::optional<TaskOutcome<int>> outcome;
        QSemaphore started;
        QVERIFY(task.start(
            [&](TaskControl& control) {
                started.release();
                int rounds = 0;
                for (; rounds < 100000000; ++rounds) {
                    if (stopsWhereItIs) control.stopIfCancelled();
                    if (control.cancelRequested()) break;
                    QThread::usleep(100);
                }
                return rounds;
            },
            [&](TaskOutcome<int> o) { outcome = std::move(o); }));
        started.acquire();
        task.cancel();
        QVERIFY(waitFor(outcome));
        QVERIFY(outcome->cancelled);
        QVERIFY(!outcome->error);
        QCOMPARE(outcome->value.has_value(), !stopsWhereItIs);
    }
}

void TestBackgroundTask::progressArrivesAsTheLatestReport() {
    BackgroundTask task;
    std::vector<TaskProgress> seen;
    task.onProgress = [&](const TaskProgress& p) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        seen.push_back(p);
    };
    constexpr int kReports = 20000;
    QSemaphore reported;
    std::optional<TaskOutcome<int>> outcome;
    QVERIFY(task.start(
        [&](TaskControl& control) {
            for (int i = 1; i <= kReports; ++i) control.report(QStringLiteral("Reading"), i, kReports);
            control.report(QStringLiteral("Computing"), 0, 0);
            control.report(3, 4);
            reported.release();
            return 0;
        },
        [&](TaskOutcome<int> o) { outcome = std::move(o); }));
    reported.acquire();
    QVERIFY(waitFor(outcome));
    // Far fewer deliveries than reports, in order, and the last one is the last report.
    QVERIFY(!seen.empty());
    QVERIFY2(seen.size() < kReports / 10, qPrintable(QString::number(seen.size())));
    for (std::size_t i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i].stage == QStringLiteral("Computing") || seen[i].done >= seen[i - 1].done);
    QCOMPARE(seen.back().stage, QStringLiteral("Computing"));
    QCOMPARE(seen.back().fraction(), 0.75);
    QCOMPARE((TaskProgress{QString(), 5, 0}.fraction()), 0.0);
}

void TestBackgroundTask::destroyedWhileRunningWaitsAndReportsNothing() {
    std::atomic<bool> jobEnded{false};
    bool doneRan = false;
    QSemaphore started;
    {
        BackgroundTask task;
        task.onProgress = [&](const TaskProgress&) { doneRan = true; };
        QVERIFY(task.start(
            [&](TaskControl& control) {
                started.release();
                while (!control.cancelRequested()) {
                    control.report(1, 2);
                    QThread::usleep(100);
                }
                jobEnded = true;
                return 0;
            },
            [&](TaskOutcome<int>) { doneRan = true; }));
        started.acquire();
    }
    QVERIFY(jobEnded);
    QCoreApplication::processEvents();
    QVERIFY(!doneRan);
}

void TestBackgroundTask::partsRunSideBySideUntilAFailureOrACancel() {
    // Every part runs once, on several threads.
    constexpr std::size_t kParts = 64;
    std::vector<std::atomic<int>> runs(kParts);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    BackgroundTask::runParts(kParts, 4, [&](std::size_t i) {
        ++runs[i];
        QThread::usleep(200);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (const auto& r : runs) QCOMPARE(r.load(), 1);
    QVERIFY(threads.size() > 1 && threads.size() <= 4);

    // Once a part fails no further part starts, and the failure comes out once the parts running
    // have ended: that of the lowest part, though a higher one failed first; out of memory too.
    std::atomic<int> ended{0};
    try {
        BackgroundTask::runParts(kParts, 4, [&](std::size_t i) {
            if (i == 0) QThread::msleep(50);
            ++ended;
            if (i == 0) throw std::bad_alloc();
            if (i == 1) throw std::runtime_error("part 1");
            QThread::usleep(500);
        });
        QFAIL("nothing thrown");
    } catch (const std::bad_alloc&) {
    }
    QVERIFY2(ended < int(kParts) / 2, qPrintable(QString::number(ended)));

    // A cancel stops it the same way, without a failure.
    std::atomic<bool> cancel{false};
    ended = 0;
    BackgroundTask::runParts(
        kParts, 4,
        [&](std::size_t i) {
            ++ended;
            if (i == 2) cancel = true;
            QThread::usleep(500);
        },
        &cancel);
    QVERIFY2(ended < int(kParts) / 2, qPrintable(QString::number(ended)));

    BackgroundTask::runParts(0, 4, [](std::size_t) { QFAIL("a part of nothing ran"); });
}

QTEST_GUILESS_MAIN(TestBackgroundTask)
#include "test_background_task.moc"
