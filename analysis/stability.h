#pragma once
// Frequency stability of fractional frequency data: Allan deviation and its relatives, the noise
// type at each averaging factor and the 68.3 % confidence bounds of each deviation.
//
// Data are fractional frequency values y at a fixed interval tau0; a NaN marks a missing value (a
// gap). Each statistic is a mean of squared differences of averages of y over windows of m samples
// (the averaging factor); a missing value is left out of every average, and a difference whose
// average has no value at all is skipped. With no gaps this is the usual definition on the phase
// x(i + 1) = x(i) + y(i) tau0, x(0) = 0, so N frequency values stand for N + 1 phase values.
#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvanel::analysis {

enum class Statistic { Adev, Oadev, Mdev, Tdev, Hdev, Ohdev, Totdev };
inline constexpr Statistic kAllStatistics[] = {Statistic::Adev,  Statistic::Oadev, Statistic::Mdev,
                                               Statistic::Tdev,  Statistic::Hdev,  Statistic::Ohdev,
                                               Statistic::Totdev};

// "adev", "oadev", ... and back; an unknown name gives nothing.
QString statisticName(Statistic statistic);
std::optional<Statistic> statisticFromName(QStringView name);
// "ADEV", "Overlapping ADEV", ... for tables and charts.
QString statisticTitle(Statistic statistic);

enum class TauSpacing { Octave, Decade, All };

// The largest averaging factor a statistic reports for `samples` frequency values: half the data
// for the Allan and total deviations, a third for the Hadamard ones, (samples + 1) / 3 for the
// modified and time deviations. 0 when there is none.
std::int64_t maxAveragingFactor(Statistic statistic, std::int64_t samples);

// 1, 2, 4, 8, ... (octave), 1, 2, 4, 10, 20, 40, 100, ... (decade) or every factor, up to `largest`.
std::vector<std::int64_t> averagingFactors(TauSpacing spacing, std::int64_t largest);

// Power-law noise types by the exponent alpha of the frequency spectrum S_y(f) ~ f^alpha.
// 2 white PM, 1 flicker PM, 0 white FM, -1 flicker FM, -2 random walk FM, -3, -4 (Hadamard only).
QString noiseName(int alpha);

struct StabilityPoint {
    Statistic statistic;
    std::int64_t af;  // averaging factor m
    double tau;       // m tau0, seconds
    std::int64_t n;   // analysis points: the differences that went into the mean
    int alpha;        // identified noise type
    double edf;       // equivalent degrees of freedom
    double sigmaMin;  // 68.3 % confidence bounds
    double sigma;
    double sigmaMax;
};

// Progress of a long computation: called with the work done so far and the whole; a set flag stops
// the computation, which then returns what it has.
struct ProgressHook {
    std::function<void(std::int64_t done, std::int64_t total)> report;
    const std::atomic<bool>* cancelled = nullptr;
    bool isCancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
};

class StabilityAnalysis {
public:
    // Builds prefix sums of y (12 bytes per value when there are gaps, 8 without); y is not kept.
    StabilityAnalysis(const std::vector<double>& y, double tau0);

    std::int64_t size() const { return m_size; }
    std::int64_t gapCount() const { return m_gaps; }
    double tau0() const { return m_tau0; }

    // One statistic at one averaging factor; nothing when the factor lies beyond the statistic's
    // largest or when gaps leave no difference.
    std::optional<StabilityPoint> compute(Statistic statistic, std::int64_t af) const;

    // Several statistics at several factors, grouped by statistic in the order given, factors in
    // ascending order. The noise type found at a factor serves every statistic there. Factors are
    // computed side by side on up to `threads` threads (0: as many as the machine has, at most 8);
    // they share one table of 4 bytes per value.
    std::vector<StabilityPoint> compute(const std::vector<Statistic>& statistics,
                                        const std::vector<std::int64_t>& factors,
                                        const ProgressHook& progress = {}, int threads = 0) const;

    // The deviation alone, with its number of analysis points (0: no result).
    struct Deviation {
        double sigma = 0;
        std::int64_t n = 0;
    };
    Deviation deviation(Statistic statistic, std::int64_t af) const;

    // The noise type at an averaging factor for the Allan (ADEV, OADEV, MDEV, TDEV, TOTDEV) or
    // Hadamard family; `previous` is kept where there are too few averages to tell.
    int identifyNoise(std::int64_t af, bool hadamard, int previous = 0) const;

private:
    struct NoiseSums {
        static constexpr int kLevels = 3;  // the averages, their first and second differences
        double squares[kLevels] = {}, lag[kLevels] = {}, rawDiffSquares = 0;
        std::int64_t count[kLevels] = {}, pairs[kLevels] = {};
    };
    NoiseSums noiseSums(std::int64_t af) const;
    static int decideNoise(const NoiseSums& sums, bool hadamard, int previous);
    struct Overlapping {
        Deviation oadev, mdev, ohdev, totdev;
    };
    template <bool Gaps>
    void overlappingImpl(std::int64_t af, const double* inverse, Overlapping& out) const;
    template <bool Gaps>
    Deviation deviationImpl(Statistic statistic, std::int64_t af, const double* inverse) const;
    StabilityPoint finish(Statistic statistic, std::int64_t af, const Deviation& d, int alpha) const;

    double m_tau0;
    std::int64_t m_size;
    std::int64_t m_gaps = 0;
    std::vector<double> m_sum;          // m_sum[k]: sum of (y - mean) over the values before k
    std::vector<std::int32_t> m_count;  // values present before k; empty when there are no gaps
};

// Equivalent degrees of freedom of a statistic for `points` analysis points at factor af, noise
// alpha, on `samples` frequency values.
double equivalentDegreesOfFreedom(Statistic statistic, int alpha, std::int64_t af, std::int64_t points,
                                  std::int64_t samples);

// Quantile of the chi-squared distribution with `dof` (not necessarily whole) degrees of freedom.
double chiSquaredQuantile(double probability, double dof);

}  // namespace orvanel::analysis
