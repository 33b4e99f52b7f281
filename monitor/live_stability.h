#pragma once
// The stability of this run's samples, computed off the user-interface thread: request() takes a
// copy of the fractional frequencies of the trend store's windows (holdover lines and windows
// without a line as gaps) and hands it to a background task, which computes the overlapping Allan
// deviation. A request while one runs is remembered and run once the first is done.
//
// Memory stays what one computation needs, however long the program runs: the samples are bounded
// in proportion to the lines kept (the placement bounds the gaps), their buffer goes to the task and
// comes back with the result to be filled again, and what a computation freed is given back to
// the system when it is done.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

#include "device/device_format.h"
#include "monitor/stability_chart.h"
#include "platform/background_task.h"

namespace orvanel {

class TrendStore;

struct StabilityResult {
    std::vector<DeviationPoint> curve;
    int samples = 0;
    // The lines it is of: from the first to the last, UTC milliseconds (0 without lines).
    qint64 fromMs = 0, toMs = 0;
};

// The overlapping Allan deviation of fractional frequency samples taken every tau0 seconds (NaN
// for a missing one), at averaging times of tau0 times 1, 2, 4, ... as long as the samples allow;
// it stops part way once *cancel is set.
StabilityResult overlappingAllanDeviation(const std::vector<double>& fractionalFrequency, double tau0,
                                          const std::atomic<bool>* cancel = nullptr);

class LiveStability : public QObject {
    Q_OBJECT
public:
    static constexpr double kSampleSeconds = device_format::kWindowSeconds;  // one line per window

    // What computes the curve, on the task's thread: overlappingAllanDeviation unless a test says.
    using Compute = std::function<StabilityResult(const std::vector<double>&, double, const std::atomic<bool>*)>;

    explicit LiveStability(const TrendStore& store, QObject* parent = nullptr, Compute compute = {});
    // The stability of the locked lines of [fromMs, toMs) (all the lines kept by default), every
    // other line a gap: a loop settling after a start shows deviations many times its own.
    void request(qint64 fromMs = std::numeric_limits<qint64>::min(),
                 qint64 toMs = std::numeric_limits<qint64>::max());
    bool running() const { return m_task.running(); }
    // Requests finished so far, failed ones too (for the window's caption and for tests).
    int completed() const { return m_completed; }

signals:
    void updated(const orvanel::StabilityResult& result);
    // A computation failed (out of memory, say): the message says why; the next request tries again.
    void failed(const QString& message);

private:
    // The samples handed to the task come back with its result, to be filled again.
    struct Computed {
        StabilityResult result;
        std::vector<double> samples;
    };
    void start();
    void finished(TaskOutcome<Computed> outcome);

    const TrendStore& m_store;
    Compute m_compute;
    std::vector<double> m_filling;  // the buffer the next request fills
    bool m_pending = false;
    qint64 m_fromMs = 0, m_toMs = 0;  // the range of the request to start
    int m_completed = 0;
    BackgroundTask m_task;  // last: destroyed first, it waits for a computation still running
};

}  // namespace orvanel
