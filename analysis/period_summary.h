#pragma once
// A summary of a period of the trends, for a report of a day, a week or a month at the device: the
// share of the time in each FLL state and without data, the holdovers and unlocks, the DAC's drift
// (the oscillator's ageing, which the loop follows) and how long the tuning range lasts at that
// rate, the mean frequency offset and its Allan deviation at 16 s and at one day.
//
// The time of each line is taken as the band draws it: a line's state holds from it to the next
// line joined to it, and a line without one holds for its own 16-second window; what no line
// covers is "no data".
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/stability.h"
#include "device/device_format.h"
#include "readings/trend_store.h"

namespace orvanel {

// The DAC value against time over the locked lines, fitted by least squares.
struct DacDrift {
    double perDay = 0;  // DAC steps per day
    // Its standard uncertainty. The residuals of a loop that follows a wandering oscillator are
    // far from independent: the uncertainty of the slope is widened by their lag-1
    // autocorrelation r, as if there were only n (1 - r) / (1 + r) independent points, and by
    // the random walk that their mean square difference over hours shows. NaN when that leaves
    // too few.
    double uncertaintyPerDay = 0;
    std::int64_t lines = 0;      // locked lines fitted
    double effectiveLines = 0;   // n (1 - r) / (1 + r)
    double spanDays = 0;         // from the first to the last of them
    double dacAtEnd = 0;         // the fitted line at the last of them
    // Days from the last locked line until the fitted line reaches the rail it heads for (0 or
    // 16383); nothing for a drift of zero.
    std::optional<double> daysToRail;
    int rail = 0;
};

// How far the oscillator's frequency moves for one DAC step, measured from the DAC steps in the
// period: the mean offset of the lines counted at the DAC after a step against that of the lines
// before it, fitted over every step by weighted least squares.
struct TuningSlope {
    double perStep = 0;      // fractional frequency per DAC step
    double uncertainty = 0;  // its standard uncertainty
    int steps = 0;           // DAC steps it is measured from
};

struct PeriodSummary {
    static constexpr int kDacRail = device_format::kDacMax;
    static constexpr std::int64_t kDayFactor = device_format::kWindowsPerDay;
    // The DAC steps a tuning slope needs, and how many of its standard uncertainties it must lie
    // from zero to be used.
    static constexpr int kStepsForSlope = 10;
    static constexpr double kSlopeSignificance = 3;
    // A drift is told apart from none, and a day given for a rail, beyond this many uncertainties.
    static constexpr double kDriftSignificance = 2;
    // The holdovers listed one by one; the rest are counted.
    static constexpr std::size_t kHoldoversListed = 20;

    struct Holdover {
        qint64 fromMs = 0, toMs = 0;  // as much of it as lies in the period
    };

    qint64 fromMs = 0, toMs = 0;
    int lines = 0;  // status lines in the period
    // Milliseconds in each state (FllBand order: locked, unlocked, disabled, holdover, other),
    // and without data.
    std::array<qint64, 5> stateMs{};
    qint64 noDataMs = 0;
    // The time without data by why (TrendBreak order; None: outside the lines kept).
    std::array<qint64, 5> noDataByReasonMs{};
    int holdovers = 0;  // runs of holdover lines, counted where they lie in the period
    qint64 holdoverTotalMs = 0, holdoverLongestMs = 0;
    std::vector<Holdover> holdoverList;  // the first kHoldoversListed, in time order
    int unlocks = 0;  // lock lost: unlocked after locked, a holdover in between or not
    std::optional<DacDrift> drift;
    // The oscillator's tuning slope, where the period's DAC steps measure it (else why not), and
    // with it the drift as fractional frequency: the ageing of the free-running oscillator, which
    // the DAC makes up for.
    std::optional<TuningSlope> slope;
    QString slopeMissing;
    std::optional<double> ageingPerDay, ageingUncertaintyPerDay;
    // Over the locked lines.
    int offsetLines = 0;
    std::optional<double> meanOffsetPpb;
    // The overlapping Allan deviation of the period's 16-second windows of locked lines (every
    // other line and the windows without a line as gaps), where the data allow.
    std::int64_t windows = 0;
    std::optional<analysis::StabilityPoint> adev16s, adevDay;

    double share(qint64 ms) const { return toMs > fromMs ? double(ms) / double(toMs - fromMs) : 0; }
    // Whether the drift is told apart from none (kDriftSignificance).
    bool driftSignificant() const;
};

// The summary of [fromMs, toMs) of the store.
PeriodSummary summarizePeriod(const TrendStore& store, qint64 fromMs, qint64 toMs);

// A report to read or print, every time in UTC, no line longer than kSummaryWidth characters.
constexpr int kSummaryWidth = 80;
QString summaryText(const PeriodSummary& summary);
// The same as CSV: "quantity,value,unit" and a row each.
QByteArray summaryCsv(const PeriodSummary& summary);

}  // namespace orvanel
