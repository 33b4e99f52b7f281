/*
 * Runs a job on a thread of its own and brings its progress and its end back to the task's thread
 * as queued calls. The worker stores the job's exception and posts finish(), which joins the
 * thread before it hands the outcome to done. Reports overwrite one another in the TaskControl,
 * and a delivery is posted only when none is due. runParts stands apart: it keeps its caller busy
 * until the parts started have ended.
 */
#include "platform/background_task.h"

#include <QMetaObject>
#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

#include "platform/errors.h"

namespace orvanel {

double TaskProgress::fraction() const {
    if (total <= 0) return 0;
    // Clamped, as a job may report more than its total: 150 of 100 gives 1.
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

void TaskControl::stopIfCancelled() const {
    if (cancelRequested()) throw TaskCancelled();
}

void TaskControl::report(const QString& stage, std::int64_t done, std::int64_t total) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest.stage = stage;
        m_latest.done = done;
        m_latest.total = total;
    }
    // Only the report that finds the flag clear posts: 10, 20 and 30 within one turn of the loop
    // give one delivery, of 30. The flag is set after the value is stored, so the newest report is
    // not lost.
    if (!m_reportDue.exchange(true) && m_posted) m_posted();
}

void TaskControl::report(std::int64_t done, std::int64_t total) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest.done = done;
        m_latest.total = total;
    }
    if (!m_reportDue.exchange(true) && m_posted) m_posted();
}

QString taskErrorMessage(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // Rethrown to learn its type; bad_alloc is caught before its base std::exception, which
        // would otherwise take it.
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

BackgroundTask::BackgroundTask(QObject* parent) : QObject(parent) {}

BackgroundTask::~BackgroundTask() {
    // The queued calls still due to this object go with it (Qt removes them).
    if (m_control) m_control->m_cancel = true;
    // Waits as long as the job takes to notice the flag; destroying a joinable std::thread would
    // end the program.
    if (m_thread.joinable()) m_thread.join();
}

void BackgroundTask::cancel() {
    if (m_control) m_control->m_cancel = true;
}

bool BackgroundTask::startJob(std::function<void(TaskControl&)> job,
                              std::function<void(std::exception_ptr, bool)> done) {
    if (m_running) return false;
    auto control = std::make_shared<TaskControl>();
    control->m_posted = [this] {
        QMetaObject::invokeMethod(
            this, [this] { deliverProgress(); }, Qt::QueuedConnection);
    };
    m_error = nullptr;
    m_thread = std::thread([this, control, job = std::move(job)] {
        std::exception_ptr error;
        try {
            job(*control);
        } catch (const TaskCancelled&) {
        } catch (...) {
            error = std::current_exception();
        }
        m_error = error;  // read by finish() after it has joined this thread
        QMetaObject::invokeMethod(
            this, [this] { finish(); }, Qt::QueuedConnection);
    });
    // Set after the thread has started, yet in time: finish() is queued and cannot run before this
    // call returns to the owner's event loop. If the thread fails to start, m_running stays false.
    m_control = std::move(control);
    m_done = std::move(done);
    m_running = true;
    return true;
}

void BackgroundTask::finish() {
    m_thread.join();
    const bool cancelled = m_control->cancelRequested();
    m_control.reset();
    // Cleared before done is called, or a start() from within it would be refused.
    m_running = false;
    // Moved out first: done may start the next job.
    auto done = std::move(m_done);
    m_done = nullptr;
    done(std::exchange(m_error, nullptr), cancelled);
}

void BackgroundTask::deliverProgress() {
    // A delivery may arrive after finish() has released the control.
    if (!m_control) return;
    TaskProgress latest;
    {
        std::lock_guard<std::mutex> lock(m_control->m_mutex);
        latest = m_control->m_latest;
        // Cleared under the lock that covers the copy, so a report stored later posts a new
        // delivery.
        m_control->m_reportDue = false;
    }
    if (onProgress) onProgress(latest);
}

void BackgroundTask::runParts(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& part,
                              const std::atomic<bool>* cancel) {
    if (count == 0) return;
    // hardware_concurrency() may return 0 when the number is not known.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // One slot per part, so threads write without a lock and the lowest failure is found first.
    std::vector<std::exception_ptr> errors(count);
    auto work = [&] {
        while (!failed.load() && !(cancel && cancel->load(std::memory_order_relaxed))) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                part(i);
            } catch (...) {
                errors[i] = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones there are (this one at least) do every part.
    }
    work();
    // The helpers use this function's locals by reference, so they are joined before anything is
    // rethrown.
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace orvanel
