#pragma once
// Frequency stability of fractional frequency data: Allan deviation and its relatives, the noise
// type at each averaging factor and the 68.3 % confidence bounds of each deviation.
//
// Data are fractional frequency values y at a fixed interval tau0; a NaN marks a missing value (a
// gap). With no gaps each statistic is the usual definition on the phase x(i + 1) = x(i) + y(i)
// tau0, x(0) = 0, so N frequency values stand for N + 1 phase values; the mean frequency is taken
// out first, but for MTIE and TIE rms, which are of the phase as given.
//
// Gaps are told apart as a metrologist does. A short one (up to kShortGapValues missing values: a
// settling window after an adjustment, a lost line) leaves the record whole; a long one (more, or
// one its reader marks: holdover, a break) cuts it into stretches, and nothing is bridged across
// it. The classic statistics (ADEV, OADEV, MDEV, TDEV, HDEV, OHDEV and TOTDEV's inner terms) leave
// a missing value out of every average, and skip a difference whose average has less than half of
// its values (kMinimumShare): next to a long gap an average of a few values would count as much as
// a whole one. The statistics that need unbroken data (TOTDEV's reflected ends, MTOT, TTOT, HTOT,
// Theo1 and its bias, MTIE, TIE rms) see each short gap filled with the mean of its two neighbours
// and take their terms within the stretches: the terms that would cross a long gap are dropped,
// MTIE is the largest of the stretches', the others are pooled. Phase data come with their short
// gaps already filled by the reader, the phase interpolated linearly (GapMarks::filled).
//
// Where the noise at tau0 is phase noise, a gap breaks the sum that makes an average of frequency
// the phase difference across it, and every statistic whose terms reach past the record's unbroken
// runs comes out too high: such rows are marked (StabilityPoint::deadTimeLimited).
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
// A gap of at most this many missing values is short: the record goes on across it.
inline constexpr std::int64_t kShortGapValues = 2;

// What the data's reader knows of its gaps beyond the NaN of each missing value.
struct GapMarks {
    // A missing value of each gap that is long whatever its length (holdover, a break), ascending.
    std::vector<std::int64_t> longGaps;
    // Runs of values that the reader filled in (first, count), ascending: the phase interpolated
    // across a short gap of phase data. They count as present, and in each row's filled share.
    std::vector<std::pair<std::int64_t, std::int64_t>> filled;
};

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
// The frequency values one term of a statistic spans at a factor: 2m for the Allan deviations and
// TOTDEV, 3m - 1 for the modified ones, MTOT and TTOT, 3m for the Hadamard ones, m for Theo1, MTIE
// and TIE rms.
std::int64_t termSpan(Statistic statistic, std::int64_t af);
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
    double edf;       // equivalent degrees of freedom; 0 where there are none (MTIE, TIE rms)
    double sigmaMin;  // 68.3 % confidence bounds; NaN where there are none (MTIE, TIE rms, no edf)
    double sigma;     // fractional frequency; seconds for TDEV, TTOT, MTIE and TIE rms
    double sigmaMax;
    // The share of the values its terms span that were filled in (short gaps), 0 to 1.
    double filledShare = 0;
    // The noise at tau0 is phase noise and most of its terms reach past the unbroken runs of the
    // record: dead time makes it too high.
    bool deadTimeLimited = false;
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
    // Builds prefix sums of y (12 bytes per value when there are gaps, 8 without) and of y with
    // its short gaps filled (8 bytes per value more where there are short gaps); y is not kept.
    StabilityAnalysis(const std::vector<double>& y, double tau0, DataForm form = DataForm::Frequency,
                      const GapMarks& marks = {});
    // The same, letting y go as soon as its sums are made.
    StabilityAnalysis(std::vector<double>&& y, double tau0, DataForm form = DataForm::Frequency,
                      const GapMarks& marks = {});

    std::int64_t size() const { return m_size; }
    DataForm form() const { return m_form; }
    std::int64_t gapCount() const { return m_gaps; }
    double tau0() const { return m_tau0; }
    // Values filled in: those of the short gaps and those the reader filled.
    std::int64_t filledCount() const { return m_shortGapValues + m_readerFilled; }
    // Gaps of each kind, and the stretches between the long ones.
    std::int64_t shortGaps() const { return m_shortGaps; }
    std::int64_t shortGapValues() const { return m_shortGapValues; }
    std::int64_t longGaps() const { return static_cast<std::int64_t>(m_longRuns.size()); }
    std::int64_t stretches() const { return static_cast<std::int64_t>(m_stretches.size()); }

    // MTIE and TIE rms of the phase with its mean frequency taken out (they are of the phase as
    // given otherwise). Set before computing.
    void setTimeErrorOffsetRemoved(bool removed) { m_timeErrorOffsetRemoved = removed; }
    bool timeErrorOffsetRemoved() const { return m_timeErrorOffsetRemoved; }

    // One statistic at one averaging factor; nothing when the factor lies beyond the statistic's
    // largest or when gaps leave no difference.
    std::optional<StabilityPoint> compute(Statistic statistic, std::int64_t af) const;

    // Several statistics at several factors, grouped by statistic in the order given, factors in
    // ascending order. The noise type found at a factor serves every statistic there. The work is
    // done side by side on up to `threads` threads (0: as many as the machine has, at most 8), in
    // parts that do not depend on the threads, so that the results do not either: the factors,
    // and the subsequences of the statistics whose time grows with the factor. An exception of any
    // part (bad_alloc) reaches the caller once all have stopped.
    std::vector<StabilityPoint> compute(const std::vector<Statistic>& statistics,
                                        const std::vector<std::int64_t>& factors,
                                        const ProgressHook& progress = {}, int threads = 0) const;

    // Why a statistic has no row at any of the factors: beyond the largest, not a factor it takes,
    // or gaps leave no term there.
    QString whyNoRows(Statistic statistic, const std::vector<std::int64_t>& factors) const;

    // Theo1's bias against the Allan variance, taken out of the Theo1 that compute() reports (the
    // bias-removed Theo1): the mean over i = 0 .. n of Avar(9 + 3i) / Theo1(12 + 4i), two
    // variances at the same tau on the data as Theo1 sees them, with n = floor(P / 6) - 3 for P
    // phase values (N + 1), as far as both factors reach. Where all terms would cost more than
    // kTheo1BiasBudget phase terms (from about 11,000 values on) every s-th is taken, from the
    // middle of each stride, at least 8; where even 8 would cost more (from about 200,000 values
    // on), each of them takes every t-th block of 64 subsequences, so that the cost stays within
    // it at every size. 1 for records too short to have a term.
    static constexpr double kTheo1BiasBudget = 2e10;
    double theo1Bias(const ProgressHook& progress = {}) const;
    // The i whose terms it takes, and the stride of the blocks of subsequences of each.
    std::vector<std::int64_t> theo1BiasTerms() const;
    std::int64_t theo1BiasStartStride() const;

    // The deviation alone, with its number of analysis points (0: no result); Theo1 and HTOT
    // before their bias is taken out.
    struct Deviation {
        double sigma = 0;
        std::int64_t n = 0;
        double filledShare = -1;  // where only the computation knows it (TOTDEV's reflected ends)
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
    // A stretch of values between long gaps, [begin, end), and the values filled in it.
    struct Stretch {
        std::int64_t begin, end;
        std::int64_t filled;        // short-gap values the analysis fills
        std::int64_t readerFilled;  // values the reader filled
    };
    // A part of the work of compute(): the sum of squared terms of one statistic at one factor
    // over a range of subsequences.
    struct PartSum {
        long double total = 0;
        std::int64_t n = 0;
    };
    void build(const std::vector<double>& y, const GapMarks& marks, std::vector<double>* release);
    void buildFilled();
    NoiseSums noiseSums(std::int64_t af) const;
    int decideNoise(const NoiseSums& sums, bool hadamard, int previous) const;
    Deviation totalDeviation(Statistic statistic, std::int64_t af, const ProgressHook& progress) const;
    // The total deviations' part on the values u: the phase (MTOT, TTOT) or the frequency (HTOT).
    PartSum totalPart(const double* u, std::int64_t m, std::int64_t from, std::int64_t to) const;
    // The frequency with the short gaps filled (long gaps 0), for HTOT.
    std::vector<double> filledFrequency() const;
    Deviation totalFromSums(Statistic statistic, std::int64_t m, long double total, std::int64_t n) const;
    Deviation theo1FromSums(std::int64_t m, long double total, std::int64_t n) const;
    Deviation theo1(std::int64_t af, const ProgressHook& progress, std::int64_t stride = 1) const;
    PartSum theo1Part(std::int64_t m, std::int64_t from, std::int64_t to, std::int64_t stride) const;
    Deviation filledAllanDeviation(std::int64_t af) const;
    Deviation timeInterval(Statistic statistic, std::int64_t af) const;
    // The ranges of starts [from, to) whose `span` values lie within one stretch.
    std::vector<std::pair<std::int64_t, std::int64_t>> startRanges(std::int64_t span) const;
    struct Overlapping {
        Deviation oadev, mdev, ohdev, totdev;
    };
    template <bool Gaps>
    void overlappingImpl(std::int64_t af, const double* inverse, Overlapping& out) const;
    template <bool Gaps>
    Deviation deviationImpl(Statistic statistic, std::int64_t af, const double* inverse) const;
    // TOTDEV's reflected terms at both ends, on the filled data: their sum of squares, their count
    // added to n, the filled values their windows hold added to *filled.
    long double totdevEnds(std::int64_t af, std::int64_t& n, double* filled) const;
    double totdevShare(std::int64_t af, std::int64_t inner, std::int64_t n, double filled) const;
    StabilityPoint finish(Statistic statistic, std::int64_t af, const Deviation& d, int alpha,
                          double theo1Bias, int noiseAtTau0) const;
    // The noise type at factor 1, where the marks of dead time need it.
    int noiseAtTau0() const;
    double filledShare(Statistic statistic, std::int64_t af) const;
    std::int64_t coveredValues(std::int64_t span) const;
    bool limitedByDeadTime(Statistic statistic, std::int64_t af) const;
    double theo1BiasTerm(std::int64_t i, const ProgressHook& progress) const;
    // Values of long gaps before k.
    std::int64_t longGapValuesBefore(std::int64_t k) const;

    double m_tau0;
    DataForm m_form;
    std::int64_t m_size = 0;
    std::int64_t m_gaps = 0;
    double m_mean = 0;                  // of the values present, taken out of the sums
    std::vector<double> m_sum;          // m_sum[k]: sum of (y - mean) over the values before k
    std::vector<std::int32_t> m_count;  // values present before k; empty when there are no gaps
    // The same sums with the short gaps filled (long gaps as 0); empty where they are m_sum's.
    std::vector<double> m_filledSum;
    const double* m_x = nullptr;                                    // m_filledSum or m_sum
    std::vector<std::pair<std::int64_t, std::int64_t>> m_longRuns;  // (first, count), ascending
    std::vector<std::int64_t> m_longBefore;                         // long-gap values before each run
    std::vector<Stretch> m_stretches;
    std::int64_t m_shortGaps = 0, m_shortGapValues = 0, m_readerFilled = 0;
    // The lengths of the runs of values without a gap, and how many runs have each.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_unbroken;
    bool m_timeErrorOffsetRemoved = false;
};

// Each thread's first allocation gives it a heap arena of its own (glibc), 64 MB of address space
// reserved and twice that for a moment: the threads of compute() alone would reserve some 800 MB,
// which under an address-space limit leaves a program little of the rest. This holds the process
// to two arenas, which serve the analysis as fast, unless the user set a limit in the
// environment. compute() calls it; a program calls it before its first threads to have it hold
// for them too.
void holdHeapArenas();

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
