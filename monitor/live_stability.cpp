#include "monitor/live_stability.h"

#include <QtConcurrent/QtConcurrentRun>

#include "monitor/trend_store.h"

namespace orvanel {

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
    m_watcher.setFuture(QtConcurrent::run([samples = std::move(samples)] {
        return overlappingAllanDeviation(samples, kSampleSeconds);
    }));
}

void LiveStability::finished() {
    ++m_completed;
    emit updated(m_watcher.result());
    if (m_pending) start();
}

}  // namespace orvanel
