#include "monitor/live_stability.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "analysis/stability.h"
#include "monitor/trend_store.h"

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

LiveStability::LiveStability(const TrendStore& store, QObject* parent) : QObject(parent), m_store(store) {
    connect(&m_watcher, &QFutureWatcher<StabilityResult>::finished, this, &LiveStability::finished);
}

LiveStability::~LiveStability() {
    // The worker holds its own copy of the samples; only its result would reach this object.
    m_watcher.disconnect(this);
    m_watcher.waitForFinished();
}

void LiveStability::request() {
    if (m_watcher.isRunning()) {
        m_pending = true;
        return;
    }
    start();
}

void LiveStability::start() {
    m_pending = false;
    std::vector<double> samples = m_store.fractionalFrequencies();
    m_watcher.setFuture(QtConcurrent::run(
        [samples = std::move(samples)] { return overlappingAllanDeviation(samples, kSampleSeconds); }));
}

void LiveStability::finished() {
    ++m_completed;
    emit updated(m_watcher.result());
    if (m_pending) start();
}

}  // namespace orvanel
