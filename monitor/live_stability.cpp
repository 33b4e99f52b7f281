/*
 * Turns a range of the trend store's lines into an Allan deviation curve in a background task and
 * reports it by signal. A request records its range, then either starts a task or marks itself
 * pending; start() fills the sample buffer and moves it into the task, and finished() takes it
 * back, emits the outcome and starts what is pending.
 */
#include "monitor/live_stability.h"

#include <cmath>

#include "analysis/stability.h"
#include "readings/trend_store.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanel {

StabilityResult overlappingAllanDeviation(const std::vector<double>& fractionalFrequency, double tau0,
                                          const std::atomic<bool>* cancel) {
    using namespace analysis;
    StabilityResult result;
    for (double y : fractionalFrequency)
        if (!std::isnan(y)) ++result.samples;
    // NaN gaps do not count: one value among ten gaps gives samples = 1 and an empty curve.
    if (result.samples < 2) return result;
    const StabilityAnalysis analysis(fractionalFrequency, tau0);
    const auto factors =
        averagingFactors(TauSpacing::Octave, maxAveragingFactor(Statistic::Oadev, analysis.size()));
    // One thread: this already runs beside the user interface, and a live view need not hurry.
    for (const StabilityPoint& point : analysis.compute({Statistic::Oadev}, factors, {{}, cancel}, 1))
        if (point.n > 0 && point.sigma > 0)
            result.curve.push_back({point.tau, point.sigma, point.sigmaMin, point.sigmaMax});
    return result;
}

LiveStability::LiveStability(const TrendStore& store, QObject* parent, Compute compute)
    : QObject(parent),
      m_store(store),
      m_compute(compute ? std::move(compute) : Compute(overlappingAllanDeviation)),
      m_task(this) {}

void LiveStability::request(qint64 fromMs, qint64 toMs) {
    // Overwritten even while a task runs, so of several requests made meanwhile only the last
    // range is computed.
    m_fromMs = fromMs;
    m_toMs = toMs;
    if (m_task.running()) {
        m_pending = true;
        return;
    }
    start();
}

void LiveStability::start() {
    m_pending = false;
    const int begin = m_store.lowerBound(m_fromMs), end = m_store.lowerBound(m_toMs);
    m_store.fractionalFrequencies(m_filling, begin, end, true);
    // Read before the task starts, so that the computation does not touch the store; end is
    // exclusive, hence end - 1.
    const qint64 fromMs = end > begin ? m_store.at(begin).timeMs : 0;
    const qint64 toMs = end > begin ? m_store.at(end - 1).timeMs : 0;
    m_task.start(
        [compute = m_compute, samples = std::move(m_filling), fromMs, toMs](TaskControl& control) mutable {
            // Braces evaluate left to right, so compute has finished reading the samples before
            // they are moved into the result.
            Computed computed{compute(samples, kSampleSeconds, control.cancelFlag()), std::move(samples)};
            computed.result.fromMs = fromMs;
            computed.result.toMs = toMs;
#if defined(__GLIBC__)
            // The computation's tables are freed by now; their pages go back to the system rather
            // than wait in a heap region for the next one.
            malloc_trim(0);
#endif
            return computed;
        },
        [this](TaskOutcome<Computed> outcome) { finished(std::move(outcome)); });
}

void LiveStability::finished(TaskOutcome<Computed> outcome) {
    ++m_completed;
    if (outcome.value) {
        // A failed task brings no buffer back, and the next start fills m_filling anew.
        m_filling = std::move(outcome.value->samples);
        emit updated(outcome.value->result);
    } else {
        emit failed(outcome.errorMessage());
    }
    if (m_pending) start();
}

}  // namespace orvanel
