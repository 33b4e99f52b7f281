#include "monitor/live_stability.h"

#include <QMetaObject>
#include <cmath>

#include "analysis/stability.h"
#include "monitor/trend_store.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanel {

StabilityResult overlappingAllanDeviation(const std::vector<double>& fractionalFrequency, double tau0) {
    using namespace analysis;
    StabilityResult result;
    for (double y : fractionalFrequency)
        if (!std::isnan(y)) ++result.samples;
    if (result.samples < 2) return result;
    const StabilityAnalysis analysis(fractionalFrequency, tau0);
    const auto factors =
        averagingFactors(TauSpacing::Octave, maxAveragingFactor(Statistic::Oadev, analysis.size()));
    // One thread: this already runs beside the user interface, and a live view need not hurry.
    for (const StabilityPoint& point : analysis.compute({Statistic::Oadev}, factors, {}, 1))
        if (point.n > 0 && point.sigma > 0)
            result.curve.push_back({point.tau, point.sigma, point.sigmaMin, point.sigmaMax});
    return result;
}

LiveStability::LiveStability(const TrendStore& store, QObject* parent)
    : QObject(parent), m_store(store), m_worker([this] { work(); }) {}

LiveStability::~LiveStability() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();  // a result it posted meanwhile is dropped with this object
}

void LiveStability::request() {
    if (m_running) {
        m_pending = true;
        return;
    }
    start();
}

void LiveStability::start() {
    m_pending = false;
    m_running = true;
    m_store.fractionalFrequencies(m_filling);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_filling, m_handed);  // the worker's last buffer comes back to be filled next
        m_hasWork = true;
    }
    m_wake.notify_one();
}

void LiveStability::finished(const StabilityResult& result) {
    m_running = false;
    ++m_completed;
    emit updated(result);
    if (m_pending) start();
}

void LiveStability::work() {
    std::vector<double> samples;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_hasWork || m_stopping; });
            if (m_stopping) return;
            m_hasWork = false;
            std::swap(samples, m_handed);
        }
        StabilityResult result = overlappingAllanDeviation(samples, kSampleSeconds);
#if defined(__GLIBC__)
        // The computation's tables are freed by now; their pages go back to the system rather
        // than wait in this thread's heap region for the next one.
        malloc_trim(0);
#endif
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { finished(result); }, Qt::QueuedConnection);
    }
}

}  // namespace orvanel
