#pragma once
// The stability of this run's samples, computed off the user-interface thread: request() takes a
// copy of the fractional frequencies of the trend store's windows (holdover lines and windows
// without a line as gaps) and hands it to the one worker thread of this object, which computes the
// overlapping Allan deviation. A request while one runs is remembered and run once the first is
// done.
//
// Memory stays what one computation needs, however long the program runs: the samples are bounded
// in proportion to the lines kept (the placement bounds the gaps), their two buffers are reused from
// one computation to the next, every computation runs on the same thread (so in the same heap
// region), and what it freed is given back to the system when it is done.
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "device/device_format.h"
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
    static constexpr double kSampleSeconds = device_format::kWindowSeconds;  // one line per window

    explicit LiveStability(const TrendStore& store, QObject* parent = nullptr);
    ~LiveStability() override;
    void request();
    bool running() const { return m_running; }
    // Requests finished so far (for the window's caption and for tests).
    int completed() const { return m_completed; }

signals:
    void updated(const orvanel::StabilityResult& result);

private:
    void start();
    void finished(const StabilityResult& result);
    void work();

    const TrendStore& m_store;
    // This thread's side.
    std::vector<double> m_filling;  // the buffer the next request fills
    bool m_running = false;
    bool m_pending = false;
    int m_completed = 0;
    // Shared with the worker, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<double> m_handed;  // the samples of the request the worker is to take
    bool m_hasWork = false;
    bool m_stopping = false;
    std::thread m_worker;  // last: it starts once everything above is in place
};

}  // namespace orvanel
