#pragma once
// The stability of this run's samples, computed off the user-interface thread: request() takes a
// copy of the fractional frequencies of the trend store's windows (holdover lines and windows
// without a line as gaps) and computes the overlapping Allan deviation on a worker thread. A
// request while one runs is remembered and run once the first is done.
#include <QFutureWatcher>
#include <QObject>
#include <vector>

#include "monitor/stability_chart.h"

namespace orvanel {

class TrendStore;

struct StabilityResult {
    std::vector<DeviationPoint> curve;
    int samples = 0;
};

// The overlapping Allan deviation of fractional frequency samples taken every tau0 seconds (NaN
// for a missing one), at averaging times of tau0 times 1, 2, 4, ... as long as the samples allow.
StabilityResult overlappingAllanDeviation(const std::vector<double>& fractionalFrequency, double tau0);

class LiveStability : public QObject {
    Q_OBJECT
public:
    static constexpr double kSampleSeconds = 16.0;  // one status line per 16-second window

    explicit LiveStability(const TrendStore& store, QObject* parent = nullptr);
    ~LiveStability() override;
    void request();
    bool running() const { return m_watcher.isRunning(); }
    // Requests finished so far (for the window's caption and for tests).
    int completed() const { return m_completed; }

signals:
    void updated(const orvanel::StabilityResult& result);

private:
    void start();
    void finished();

    const TrendStore& m_store;
    QFutureWatcher<StabilityResult> m_watcher;
    bool m_pending = false;
    int m_completed = 0;
};

}  // namespace orvanel
