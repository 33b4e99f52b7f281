#pragma once
// Frequency stability of fractional frequency data: Allan deviation and its relatives, the noise
// type at each averaging factor and the 68.3 % confidence bounds of each deviation.
//
// Data are fractional frequency values y at a fixed interval tau0; a NaN marks a missing value (a
// gap). Each statistic is a mean of squared differences of averages of y over windows of m samples
// (the averaging factor); a missing value is left out of every average, and a difference whose
// average has less than half of its values is skipped (kMinimumShare): next to a long gap an
// average of a few values would count as much as a whole one. The statistics built on the phase
// (MTOT, TTOT, Theo1, MTIE, TIE rms) and HTOT leave out every term that a gap falls into. With no
// gaps this is the usual definition on the phase x(i + 1) = x(i) + y(i) tau0, x(0) = 0, so N
// frequency values stand for N + 1 phase values; the mean frequency is taken out first.
#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvanel::analysis {

enum class Statistic { Adev, Oadev, Mdev, Tdev, Hdev, Ohdev, Totdev, Mtot, Ttot, Htot, Theo1, Mtie, Tierms };
// What orvanel-stability computes unless told: the seven of the Allan and Hadamard families and
// TOTDEV, computed in one pass over the data.
inline constexpr Statistic kDefaultStatistics[] = {Statistic::Adev,  Statistic::Oadev, Statistic::Mdev,
                                                   Statistic::Tdev,  Statistic::Hdev,  Statistic::Ohdev,
                                                   Statistic::Totdev};
// Every statistic: those and the total, Theo1 and time interval error statistics, which cost time
// in proportion to N times the averaging factor (MTOT, TTOT, HTOT, Theo1) or N (MTIE, TIE rms).
// Each has its row in analysis/statistics_table.h, in this order.
inline constexpr Statistic kEveryStatistic[] = {
    Statistic::Adev, Statistic::Oadev, Statistic::Mdev,  Statistic::Tdev,  Statistic::Hdev,
    Statistic::Ohdev, Statistic::Totdev, Statistic::Mtot, Statistic::Ttot, Statistic::Htot,
    Statistic::Theo1, Statistic::Mtie, Statistic::Tierms};

// An average counts when at least this share of its values is present.
inline constexpr double kMinimumShare = 0.5;

// "adev", "oadev", ... and back; an unknown name gives nothing.
QString statisticName(Statistic statistic);
std::optional<Statistic> statisticFromName(QStringView name);
// "ADEV", "Overlapping ADEV", ... for tables and charts.
QString statisticTitle(Statistic statistic);
// Whether a statistic is a time (TDEV, TTOT, MTIE, TIE rms: seconds) rather than fractional
// frequency, for an axis of its own.
bool isTimeStatistic(Statistic statistic);
// Whether a statistic has confidence bounds (all but MTIE and TIE rms).
bool hasBounds(Statistic statistic);
// Whether the noise type for a statistic is told from the Hadamard family's differences (HDEV,
// OHDEV, HTOT: alpha from -4 to 2) or the Allan family's (alpha from -2 to 2).
bool isHadamard(Statistic statistic);

enum class TauSpacing { Octave, Decade, All };

// The largest averaging factor a statistic reports for `samples` frequency values: half the data
// for the Allan and total deviations, a third for the Hadamard ones, (samples + 1) / 3 for the
// modified and time deviations and MTOT, TTOT, samples for Theo1, MTIE and TIE rms. 0 when there is
// none.
std::int64_t maxAveragingFactor(Statistic statistic, std::int64_t samples);
// Whether a statistic is defined at a factor: Theo1 at even factors from 10, the others from 1.
bool takesFactor(Statistic statistic, std::int64_t af);
// Theo1's tau is 0.75 m tau0; every other statistic's m tau0.
double tauOf(Statistic statistic, std::int64_t af, double tau0);

// How the data came: the noise type is told from the phase decimated to each factor for phase
// data, from the frequency averaged over each factor for frequency data.
enum class DataForm { Frequency, Phase };

// 1, 2, 4, 8, ... (octave), 1, 2, 4, 10, 20, 40, 100, ... (decade) or every factor, up to `largest`.
std::vector<std::int64_t> averagingFactors(TauSpacing spacing, std::int64_t largest);
// The same up to the largest factor any of the statistics reports for `samples` values.
std::vector<std::int64_t> averagingFactors(TauSpacing spacing, const std::vector<Statistic>& statistics,
                                           std::int64_t samples);

// Power-law noise types by the exponent alpha of the frequency spectrum S_y(f) ~ f^alpha.
// 2 white PM, 1 flicker PM, 0 white FM, -1 flicker FM, -2 random walk FM, -3, -4 (Hadamard only).
QString noiseName(int alpha);

struct StabilityPoint {
    Statistic statistic;
    std::int64_t af;  // averaging factor m
    double tau;       // m tau0, seconds
    std::int64_t n;   // analysis points: the differences that went into the mean
    int alpha;        // identified noise type
    double edf;       // equivalent degrees of freedom; 0 for MTIE and TIE rms
    double sigmaMin;  // 68.3 % confidence bounds; NaN for MTIE and TIE rms
    double sigma;     // fractional frequency; seconds for TDEV, TTOT, MTIE and TIE rms
    double sigmaMax;
};

// The confidence level of the bounds.
inline constexpr double kConfidence = 0.683;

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
    StabilityAnalysis(const std::vector<double>& y, double tau0, DataForm form = DataForm::Frequency);

    std::int64_t size() const { return m_size; }
    DataForm form() const { return m_form; }
    std::int64_t gapCount() const { return m_gaps; }
    double tau0() const { return m_tau0; }

    // One statistic at one averaging factor; nothing when the factor lies beyond the statistic's
    // largest or when gaps leave no difference.
    std::optional<StabilityPoint> compute(Statistic statistic, std::int64_t af) const;

    // Several statistics at several factors, grouped by statistic in the order given, factors in
    // ascending order. The noise type found at a factor serves every statistic there. Factors are
    // computed side by side on up to `threads` threads (0: as many as the machine has, at most 8);
    // they share one table of 4 bytes per value. An exception of any of them (bad_alloc) reaches
    // the caller once all have stopped.
    std::vector<StabilityPoint> compute(const std::vector<Statistic>& statistics,
                                        const std::vector<std::int64_t>& factors,
                                        const ProgressHook& progress = {}, int threads = 0) const;

    // Theo1's bias against the Allan variance, taken out of the Theo1 that compute() reports (the
    // bias-removed Theo1): the mean over i = 0 .. n of Avar(9 + 3i) / Theo1(12 + 4i), two
    // variances at the same tau, with n = floor(P / 6) - 3 for P phase values (N + 1), as far as
    // both factors reach. The terms cost about P m / 2 each: where all of them would cost more
    // than 2e10 phase terms (from about 11,000 values on) every s-th is taken, at least 8. 1 for
    // records too short to have a term.
    double theo1Bias(const ProgressHook& progress = {}) const;
    // The i whose terms it takes.
    std::vector<std::int64_t> theo1BiasTerms() const;

    // The deviation alone, with its number of analysis points (0: no result); Theo1 and HTOT
    // before their bias is taken out.
    struct Deviation {
        double sigma = 0;
        std::int64_t n = 0;
    };
    Deviation deviation(Statistic statistic, std::int64_t af) const;

    // The noise type at an averaging factor for the Allan (ADEV, OADEV, MDEV, TDEV, TOTDEV, MTOT,
    // TTOT, Theo1) or Hadamard family; `previous` is kept where there are too few averages to tell.
    // With 30 averages or more: the lag-1 autocorrelation of the decimated phase or the averaged
    // frequency, differenced until it is stationary; with 4 to 29: the ratio of the standard to
    // the Allan variance (B1) against its expectation for each noise, and for the phase noises the
    // ratio of the modified to the Allan variance (R(n)) to tell white from flicker.
    int identifyNoise(std::int64_t af, bool hadamard, int previous = 0) const;

private:
    struct NoiseSums {
        // The decimated phase, the averages, their first and second differences.
        static constexpr int kLevels = 4;
        double squares[kLevels] = {}, lag[kLevels] = {}, rawDiffSquares = 0;
        std::int64_t count[kLevels] = {}, pairs[kLevels] = {};
        double ratioR = -1;  // MVAR / AVAR at the factor, where the B1 ratio needs it
        std::int64_t af = 0;
    };
    NoiseSums noiseSums(std::int64_t af) const;
    int decideNoise(const NoiseSums& sums, bool hadamard, int previous) const;
    Deviation totalDeviation(Statistic statistic, std::int64_t af, const ProgressHook& progress) const;
    Deviation theo1(std::int64_t af, const ProgressHook& progress) const;
    Deviation timeInterval(Statistic statistic, std::int64_t af) const;
    bool present(std::int64_t from, std::int64_t to) const;  // whether y[from, to) has no gap
    struct Overlapping {
        Deviation oadev, mdev, ohdev, totdev;
    };
    template <bool Gaps>
    void overlappingImpl(std::int64_t af, const double* inverse, Overlapping& out) const;
    template <bool Gaps>
    Deviation deviationImpl(Statistic statistic, std::int64_t af, const double* inverse) const;
    StabilityPoint finish(Statistic statistic, std::int64_t af, const Deviation& d, int alpha,
                          double theo1Bias = 1) const;
    double theo1BiasTerm(std::int64_t i, const ProgressHook& progress) const;

    double m_tau0;
    DataForm m_form;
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

// The bias of the Hadamard total variance against the Hadamard variance for noise alpha:
// Htotvar = (1 + a) Hvar; HTOT is reported divided by it.
double htotBias(int alpha);

// Frequency drift removed from fractional frequency data (NaN for gaps): the least-squares line
// through y against time is taken out, its level kept.
struct Drift {
    double perSecond = 0;  // slope of y, 1/s
    double perDay() const { return perSecond * 86400; }
    std::int64_t values = 0;  // values the fit used
};
Drift removeDrift(std::vector<double>& y, double tau0);

// A statistic over a window that slides along the data: for each window start (every `step`
// values, the window `window` values long) the statistic at the given factors.
struct DynamicRow {
    std::int64_t start;  // first value of the window
    double startSeconds;  // start * tau0
    StabilityPoint point;
};
std::vector<DynamicRow> dynamicDeviation(const std::vector<double>& y, double tau0, std::int64_t window,
                                         std::int64_t step, Statistic statistic,
                                         const std::vector<std::int64_t>& factors,
                                         const ProgressHook& progress = {});

// The phase (time error) of fractional frequency data, seconds: x(0) = 0, x(k + 1) = x(k) + y(k)
// tau0; a phase value after a gap is NaN (the series goes on as if the missing value were 0).
std::vector<double> phaseFromFrequency(const std::vector<double>& y, double tau0);

}  // namespace orvanel::analysis
