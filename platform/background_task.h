#pragma once
// Work off the user-interface thread, done one way everywhere: a job runs on a thread of its own,
// sees whether it should stop and says how far it got; its result, or the exception that ended it
// (std::bad_alloc included), comes back to the thread that owns the task, from the event loop, so
// that a window takes it like any other event. Nothing of a job ever runs on the caller's thread,
// and no exception is lost on the worker.
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvanel {

// How far a job is: the stage it is in ("Reading", "Computing") and its work done of the whole.
struct TaskProgress {
    QString stage;
    std::int64_t done = 0, total = 0;
    // done / total within 0..1; 0 while the whole is not known.
    double fraction() const;
};

// Thrown by TaskControl::stopIfCancelled: the job stops where it is.
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// What a job sees of the one who started it. Every call may come from any thread.
class TaskControl {
public:
    bool cancelRequested() const noexcept { return m_cancel.load(std::memory_order_relaxed); }
    // The flag itself, for code that polls one of its own (analysis::ProgressHook).
    const std::atomic<bool>* cancelFlag() const noexcept { return &m_cancel; }
    void stopIfCancelled() const;
    // Cheap and safe to call often: the owner sees the latest report, at most once per turn of
    // its event loop.
    void report(const QString& stage, std::int64_t done, std::int64_t total);
    void report(std::int64_t done, std::int64_t total);  // in the stage reported last

private:
    friend class BackgroundTask;
    std::atomic<bool> m_cancel{false};
    std::function<void()> m_posted;  // asks the owner to read the latest report
    std::atomic<bool> m_reportDue{false};
    mutable std::mutex m_mutex;
    TaskProgress m_latest;
};

// The text of a job's failure for a message: an Error's message, "not enough memory" for
// std::bad_alloc, what() of any other std::exception, "unknown failure" for anything else.
QString taskErrorMessage(const std::exception_ptr& error);

// How a job ended.
template <class T>
struct TaskOutcome {
    std::optional<T> value;    // what the job returned
    std::exception_ptr error;  // what it threw, other than TaskCancelled
    bool cancelled = false;    // a cancel was asked for before it ended (value: what it had then)
    QString errorMessage() const { return taskErrorMessage(error); }
};

// One job at a time, owned by an object on the user-interface thread (or any thread with an event
// loop). Destroying the task asks a running job to stop and waits for it; its outcome is dropped.
class BackgroundTask : public QObject {
public:
    explicit BackgroundTask(QObject* parent = nullptr);
    ~BackgroundTask() override;

    // Called on the owner's thread with the latest progress of the running job.
    std::function<void(const TaskProgress&)> onProgress;

    // Runs job(TaskControl&), which returns its result, on a thread of its own; once it has ended,
    // done(TaskOutcome<result>) runs on this object's thread (and may start the next job). False,
    // with nothing started, while a job is running.
    template <class Job, class Done>
    bool start(Job job, Done done);

    void cancel();  // asks the running job to stop; its outcome still comes, cancelled
    bool running() const { return m_running; }

    // Runs part(0) ... part(count - 1) side by side on up to `threads` threads (0: one per
    // processor), the calling one among them, taking the parts in order. Once a part has failed or
    // `cancel` is set, no further part starts. Returns once the parts started have ended; then the
    // failure of the lowest part that failed, if any, is rethrown. For work that is already off the
    // user-interface thread and splits into independent parts.
    static void runParts(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& part,
                         const std::atomic<bool>* cancel = nullptr);

private:
    bool startJob(std::function<void(TaskControl&)> job, std::function<void(std::exception_ptr, bool)> done);
    void finish();
    void deliverProgress();

    std::shared_ptr<TaskControl> m_control;
    std::function<void(std::exception_ptr, bool)> m_done;
    std::exception_ptr m_error;
    std::thread m_thread;
    bool m_running = false;
};

template <class Job, class Done>
bool BackgroundTask::start(Job job, Done done) {
    using T = std::invoke_result_t<Job&, TaskControl&>;
    static_assert(!std::is_void_v<T>, "a job returns its result");
    auto value = std::make_shared<std::optional<T>>();
    return startJob(
        [job = std::move(job), value](TaskControl& control) mutable { value->emplace(job(control)); },
        [done = std::move(done), value](std::exception_ptr error, bool cancelled) mutable {
            TaskOutcome<T> outcome;
            outcome.value = std::move(*value);
            outcome.error = std::move(error);
            outcome.cancelled = cancelled;
            done(std::move(outcome));
        });
}

}  // namespace orvanel
