#include "analysis/stability.h"

#include "analysis/stability_kernels.h"
#include "analysis/statistics_table.h"
#include "platform/background_task.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#endif

namespace orvanel::analysis {

namespace {

// Sums of squares of terms that may be missing (NaN): blocks of terms in double with two
// accumulators, each block added in long double, so that millions of terms lose nothing that
// matters and the loop has no branch.
template <class Term>
long double sumSquares(std::int64_t begin, std::int64_t end, Term term, std::int64_t& n) {
    long double total = 0;
    std::int64_t i = begin, count = 0;
    while (i < end) {
        const std::int64_t stop = std::min(end, i + 1024);
        double a0 = 0, a1 = 0;
        for (; i + 2 <= stop; i += 2) {
            const double t0 = term(i), t1 = term(i + 1);
            const bool ok0 = t0 == t0, ok1 = t1 == t1;
            a0 += ok0 ? t0 * t0 : 0.0;
            a1 += ok1 ? t1 * t1 : 0.0;
            count += ok0 + ok1;
        }
        for (; i < stop; ++i) {
            const double t = term(i);
            const bool ok = t == t;
            a0 += ok ? t * t : 0.0;
            count += ok;
        }
        total += static_cast<long double>(a0 + a1);
    }
    n += count;
    return total;
}

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Averages over windows of m values, from the prefix sums: NaN where a window holds no value.
template <bool Gaps>
struct Windows {
    const double* sum;
    const std::int32_t* count;
    const double* inverse;  // 1 / c for the c values present in a window, NaN for none
    std::int64_t size;
    std::int64_t m;
    double inverseM;
    std::int32_t minimum = static_cast<std::int32_t>((m + 1) / 2);  // values an average needs

    double average(std::int64_t a) const {
        if constexpr (Gaps) {
            const std::int32_t c = count[a + m] - count[a];
            return c >= minimum ? (sum[a + m] - sum[a]) * inverse[c] : kMissing;
        } else {
            return (sum[a + m] - sum[a]) * inverseM;
        }
    }
};

}  // namespace

QString statisticName(Statistic statistic) {
    return QString::fromLatin1(statisticRow(statistic).name);
}

QString statisticTitle(Statistic statistic) {
    return QString::fromLatin1(statisticRow(statistic).title);
}

bool isTimeStatistic(Statistic s) {
    return inSeconds(statisticRow(s).unit);
}

bool hasBounds(Statistic s) {
    return statisticRow(s).edf.kind != EdfModel::None;
}

bool isHadamard(Statistic s) {
    return statisticRow(s).edf.d == 3;
}

bool takesFactor(Statistic s, std::int64_t af) {
    return s == Statistic::Theo1 ? af >= 10 && af % 2 == 0 : af >= 1;
}

std::int64_t termSpan(Statistic s, std::int64_t af) {
    switch (s) {
        case Statistic::Adev:
        case Statistic::Oadev:
        case Statistic::Totdev:
            return 2 * af;
        case Statistic::Theo1:
        case Statistic::Mtie:
        case Statistic::Tierms:
            return af;
        case Statistic::Mdev:
        case Statistic::Tdev:
        case Statistic::Mtot:
        case Statistic::Ttot:
            return 3 * af - 1;
        default:
            return 3 * af;
    }
}

double tauOf(Statistic s, std::int64_t af, double tau0) {
    return (s == Statistic::Theo1 ? 0.75 : 1.0) * static_cast<double>(af) * tau0;
}

std::optional<Statistic> statisticFromName(QStringView name) {
    for (const StatisticRow& row : kStatisticTable)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) return row.statistic;
    return std::nullopt;
}

QString noiseName(int alpha) {
    switch (alpha) {
        case 2:
            return QStringLiteral("white PM");
        case 1:
            return QStringLiteral("flicker PM");
        case 0:
            return QStringLiteral("white FM");
        case -1:
            return QStringLiteral("flicker FM");
        case -2:
            return QStringLiteral("random walk FM");
        case -3:
            return QStringLiteral("flicker walk FM");
        case -4:
            return QStringLiteral("random run FM");
        default:
            return QString::number(alpha);
    }
}

std::int64_t maxAveragingFactor(Statistic statistic, std::int64_t samples) {
    return statisticRow(statistic).largestFactor(samples);
}

std::vector<std::int64_t> averagingFactors(TauSpacing spacing, std::int64_t largest) {
    std::vector<std::int64_t> factors;
    switch (spacing) {
        case TauSpacing::Octave:
            for (std::int64_t m = 1; m <= largest; m *= 2) factors.push_back(m);
            break;
        case TauSpacing::Decade:
            for (std::int64_t decade = 1; decade <= largest; decade *= 10)
                for (std::int64_t step : {1, 2, 4})
                    if (decade * step <= largest) factors.push_back(decade * step);
            break;
        case TauSpacing::All:
            for (std::int64_t m = 1; m <= largest; ++m) factors.push_back(m);
            break;
    }
    return factors;
}

std::vector<std::int64_t> averagingFactors(TauSpacing spacing, const std::vector<Statistic>& statistics,
                                           std::int64_t samples) {
    std::int64_t largest = 0;
    for (Statistic s : statistics) largest = std::max(largest, maxAveragingFactor(s, samples));
    return averagingFactors(spacing, largest);
}

StabilityAnalysis::StabilityAnalysis(const std::vector<double>& y, double tau0, DataForm form,
                                     const GapMarks& marks)
    : m_tau0(tau0), m_form(form), m_size(static_cast<std::int64_t>(y.size())) {
    build(y, marks, nullptr);
}

StabilityAnalysis::StabilityAnalysis(std::vector<double>&& y, double tau0, DataForm form,
                                     const GapMarks& marks)
    : m_tau0(tau0), m_form(form), m_size(static_cast<std::int64_t>(y.size())) {
    std::vector<double> mine = std::move(y);
    build(mine, marks, &mine);
}

void StabilityAnalysis::build(const std::vector<double>& y, const GapMarks& marks,
                              std::vector<double>* release) {
    // The mean is taken out first: no statistic sees a constant offset, and the prefix sums stay
    // small, so that differences of them keep their digits.
    long double total = 0;
    std::int64_t present = 0;
    for (double v : y) {
        if (std::isnan(v)) continue;
        total += v;
        ++present;
    }
    m_gaps = m_size - present;
    m_mean = present ? static_cast<double>(total / present) : 0.0;

    m_sum.resize(static_cast<std::size_t>(m_size) + 1);
    if (m_gaps) m_count.resize(static_cast<std::size_t>(m_size) + 1);
    // The running sum is kept in long double: each stored prefix is the sum rounded once.
    long double running = 0;
    std::int32_t c = 0;
    m_sum[0] = 0;
    if (m_gaps) m_count[0] = 0;
    for (std::int64_t i = 0; i < m_size; ++i) {
        const double v = y[static_cast<std::size_t>(i)];
        const bool here = v == v;
        running += here ? v - m_mean : 0.0;
        c += here;
        m_sum[static_cast<std::size_t>(i) + 1] = static_cast<double>(running);
        if (m_gaps) m_count[static_cast<std::size_t>(i) + 1] = c;
    }

    // The gaps, each a run of missing values: long where it has more than kShortGapValues, where
    // the reader marks one of its values, or at either end of the record (nothing to fill from).
    // The stretches lie between the long ones; the unbroken runs between any two.
    std::map<std::int64_t, std::int64_t> unbroken;
    std::size_t mark = 0;
    std::int64_t runStart = -1, unbrokenStart = 0, stretchBegin = 0, stretchFilled = 0;
    for (std::int64_t k = 0; k <= m_size; ++k) {
        const bool gap = k < m_size && std::isnan(y[static_cast<std::size_t>(k)]);
        if (gap) {
            if (runStart < 0) {
                runStart = k;
                if (k > unbrokenStart) ++unbroken[k - unbrokenStart];
            }
            continue;
        }
        if (runStart < 0) {
            if (k == m_size && k > unbrokenStart) ++unbroken[k - unbrokenStart];
            continue;
        }
        while (mark < marks.longGaps.size() && marks.longGaps[mark] < runStart) ++mark;
        const std::int64_t length = k - runStart;
        const bool isLong = length > kShortGapValues || runStart == 0 || k == m_size ||
                            (mark < marks.longGaps.size() && marks.longGaps[mark] < k);
        if (isLong) {
            if (runStart > stretchBegin) m_stretches.push_back({stretchBegin, runStart, stretchFilled, 0});
            m_longBefore.push_back(m_longRuns.empty() ? 0 : m_longBefore.back() + m_longRuns.back().second);
            m_longRuns.emplace_back(runStart, length);
            stretchBegin = k;
            stretchFilled = 0;
        } else {
            ++m_shortGaps;
            m_shortGapValues += length;
            stretchFilled += length;
        }
        runStart = -1;
        unbrokenStart = k;
        if (k == m_size) break;
    }
    if (stretchBegin < m_size) m_stretches.push_back({stretchBegin, m_size, stretchFilled, 0});
    m_unbroken.assign(unbroken.begin(), unbroken.end());
    // What the reader filled, by stretch.
    std::size_t stretch = 0;
    for (const auto& [first, count] : marks.filled) {
        for (std::int64_t k = first; k < first + count && k < m_size;) {
            while (stretch < m_stretches.size() && m_stretches[stretch].end <= k) ++stretch;
            if (stretch == m_stretches.size()) break;
            Stretch& s = m_stretches[stretch];
            const std::int64_t from = std::max(k, s.begin), to = std::min(first + count, s.end);
            if (to > from) {
                s.readerFilled += to - from;
                m_readerFilled += to - from;
            }
            k = std::max(to, k + 1);
        }
    }
    if (release) std::vector<double>().swap(*release);
    buildFilled();
}

void StabilityAnalysis::buildFilled() {
    m_x = m_sum.data();
    if (m_shortGaps == 0) return;
    // Each value of a short gap is the mean of the gap's two neighbours, read back from the sums;
    // the long gaps stay out (0), as in m_sum.
    m_filledSum.resize(m_sum.size());
    long double fill = 0;  // the filled values so far
    std::size_t longRun = 0;
    m_filledSum[0] = 0;
    for (std::int64_t k = 0; k < m_size;) {
        const auto at = static_cast<std::size_t>(k);
        if (m_count[at + 1] != m_count[at]) {
            m_filledSum[at + 1] = m_sum[at + 1] + static_cast<double>(fill);
            ++k;
            continue;
        }
        std::int64_t end = k + 1;
        while (end < m_size &&
               m_count[static_cast<std::size_t>(end) + 1] == m_count[static_cast<std::size_t>(end)])
            ++end;
        while (longRun < m_longRuns.size() && m_longRuns[longRun].first + m_longRuns[longRun].second <= k)
            ++longRun;
        const bool isLong = longRun < m_longRuns.size() && m_longRuns[longRun].first <= k;
        const double value =
            isLong ? 0.0
                   : 0.5 * ((m_sum[at] - m_sum[at - 1]) + (m_sum[static_cast<std::size_t>(end) + 1] -
                                                           m_sum[static_cast<std::size_t>(end)]));
        for (; k < end; ++k) {
            fill += value;
            m_filledSum[static_cast<std::size_t>(k) + 1] =
                m_sum[static_cast<std::size_t>(k) + 1] + static_cast<double>(fill);
        }
    }
    m_x = m_filledSum.data();
}

std::int64_t StabilityAnalysis::longGapValuesBefore(std::int64_t k) const {
    const auto after = std::upper_bound(
        m_longRuns.begin(), m_longRuns.end(), k,
        [](std::int64_t v, const std::pair<std::int64_t, std::int64_t>& run) { return v <= run.first; });
    if (after == m_longRuns.begin()) return 0;
    const auto r = static_cast<std::size_t>(after - m_longRuns.begin() - 1);
    return m_longBefore[r] + std::min(k - m_longRuns[r].first, m_longRuns[r].second);
}

std::vector<std::pair<std::int64_t, std::int64_t>> StabilityAnalysis::startRanges(std::int64_t span) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const Stretch& s : m_stretches)
        if (s.end - s.begin >= span) ranges.emplace_back(s.begin, s.end - span + 1);
    return ranges;
}

std::int64_t StabilityAnalysis::coveredValues(std::int64_t span) const {
    std::int64_t covered = 0;
    for (const Stretch& s : m_stretches)
        if (s.end - s.begin >= span) covered += s.end - s.begin;
    return covered;
}

namespace {
// 1 / c for the counts c of values in a window, NaN for an empty one.
std::vector<double> inverses(std::int64_t largest) {
    std::vector<double> inverse(static_cast<std::size_t>(largest) + 1);
    inverse[0] = kMissing;
    for (std::int64_t c = 1; c <= largest; ++c)
        inverse[static_cast<std::size_t>(c)] = 1.0 / static_cast<double>(c);
    return inverse;
}
}  // namespace

StabilityAnalysis::Deviation StabilityAnalysis::deviation(Statistic statistic, std::int64_t af) const {
    if (!takesFactor(statistic, af) || af > maxAveragingFactor(statistic, m_size)) return {};
    switch (statistic) {
        case Statistic::Mtot:
        case Statistic::Ttot:
        case Statistic::Htot:
            return totalDeviation(statistic, af, {});
        case Statistic::Theo1:
            return theo1(af, {});
        case Statistic::Mtie:
        case Statistic::Tierms:
            return timeInterval(statistic, af);
        default:
            break;
    }
    if (!m_gaps) return deviationImpl<false>(statistic, af, nullptr);
    return deviationImpl<true>(statistic, af, inverses(af).data());
}

template <bool Gaps>
StabilityAnalysis::Deviation StabilityAnalysis::deviationImpl(Statistic statistic, std::int64_t m,
                                                              const double* inverse) const {
    const Windows<Gaps> w{
        m_sum.data(), Gaps ? m_count.data() : nullptr, inverse, m_size, m, 1.0 / static_cast<double>(m)};
    const std::int64_t size = m_size;
    long double total = 0;
    std::int64_t n = 0;
    double divisor = 2;  // Allan family; 6 for Hadamard

    switch (statistic) {
        case Statistic::Adev:
            total = sumSquares(
                0, size / m - 1, [&](std::int64_t k) { return w.average((k + 1) * m) - w.average(k * m); },
                n);
            break;
        case Statistic::Oadev:
            total = sumSquares(
                0, size - 2 * m + 1, [&](std::int64_t i) { return w.average(i + m) - w.average(i); }, n);
            break;
        case Statistic::Hdev:
            divisor = 6;
            total = sumSquares(
                0, size / m - 2,
                [&](std::int64_t k) {
                    return w.average((k + 2) * m) - 2 * w.average((k + 1) * m) + w.average(k * m);
                },
                n);
            break;
        case Statistic::Ohdev:
            divisor = 6;
            total = sumSquares(
                0, size - 3 * m + 1,
                [&](std::int64_t i) { return w.average(i + 2 * m) - 2 * w.average(i + m) + w.average(i); },
                n);
            break;
        case Statistic::Mdev:
        case Statistic::Tdev: {
            // A window of m consecutive differences of adjacent averages, slid one value at a time;
            // missing differences are counted, not summed.
            const std::int64_t windows = size - 3 * m + 2;  // R(j), j < windows
            auto difference = [&](std::int64_t i) { return w.average(i + m) - w.average(i); };
            long double window = 0;
            std::int64_t missing = 0;
            for (std::int64_t i = 0; i < m; ++i) {
                const double t = difference(i);
                const bool gap = t != t;
                window += gap ? 0.0 : t;
                missing += gap;
            }
            total = sumSquares(
                0, windows,
                [&](std::int64_t j) {
                    const double r = missing == 0 ? static_cast<double>(window) : kMissing;
                    if (j + 1 < windows) {
                        const double out = difference(j), in = difference(j + m);
                        const bool outGap = out != out, inGap = in != in;
                        window += (inGap ? 0.0 : in) - (outGap ? 0.0 : out);
                        missing += inGap - outGap;
                    }
                    return r;
                },
                n);
            total /= static_cast<long double>(m) * m;
            break;
        }
        case Statistic::Totdev: {
            // Differences of adjacent averages around every inner point of the data, the data reflected
            // at both ends where a window reaches beyond them.
            const std::int64_t innerBegin = std::min(m, size), innerEnd = std::max(size - m + 1, innerBegin);
            std::int64_t inner = 0;
            total += sumSquares(
                innerBegin, innerEnd, [&](std::int64_t p) { return w.average(p) - w.average(p - m); }, inner);
            n = inner;
            double filled = 0;
            total += totdevEnds(m, n, &filled);
            if (n <= 0) return {};
            const double sigma = std::sqrt(static_cast<double>(total / (2 * static_cast<long double>(n))));
            return {sigma, n, totdevShare(m, inner, n, filled)};
        }
        default:
            return {};
    }
    if (n <= 0) return {};
    double sigma = std::sqrt(static_cast<double>(total / (divisor * static_cast<long double>(n))));
    if (statistic == Statistic::Tdev) sigma *= m * m_tau0 / std::sqrt(3.0);
    return {sigma, n};
}

StabilityAnalysis::NoiseSums StabilityAnalysis::noiseSums(std::int64_t m) const {
    // The decimated phase, the non-overlapping averages z and their first and second differences
    // in one pass: raw sums, centred afterwards. The data's mean is already out, so the sums cancel
    // little. The phase is taken where the data came as phase and have no gap.
    NoiseSums r;
    r.af = m;
    if (m < 1 || m > m_size) return r;
    const std::int64_t blocks = m_size / m;
    const double* sums = m_sum.data();
    const std::int32_t* counts = m_gaps ? m_count.data() : nullptr;
    const std::int32_t minimum = static_cast<std::int32_t>((m + 1) / 2);
    const double inverseM = 1.0 / static_cast<double>(m);
    const bool phase = m_form == DataForm::Phase && !m_gaps;
    constexpr int L = NoiseSums::kLevels;
    double sum[L] = {}, squares[L] = {}, lag[L] = {}, first[L] = {}, second[L] = {};
    std::int64_t count[L] = {}, pairs[L] = {};
    double z0 = kMissing, z1 = kMissing;
    double prev[L] = {kMissing, kMissing, kMissing, kMissing};
    auto add = [&](int d, double v) {
        const bool ok = v == v, pair = ok && prev[d] == prev[d];
        sum[d] += ok ? v : 0.0;
        squares[d] += ok ? v * v : 0.0;
        count[d] += ok;
        lag[d] += pair ? v * prev[d] : 0.0;
        first[d] += pair ? prev[d] : 0.0;
        second[d] += pair ? v : 0.0;
        pairs[d] += pair;
        prev[d] = v;
    };
    if (phase) add(0, sums[0]);
    for (std::int64_t k = 0; k < blocks; ++k) {
        const std::int64_t a = k * m, b = a + m;
        double z2;
        if (counts) {
            const std::int32_t c = counts[b] - counts[a];
            z2 = c >= minimum ? (sums[b] - sums[a]) / c : kMissing;
        } else {
            z2 = (sums[b] - sums[a]) * inverseM;
        }
        if (phase) add(0, sums[b]);
        add(1, z2);
        add(2, z2 - z1);
        add(3, z2 - 2 * z1 + z0);
        z0 = z1;
        z1 = z2;
    }
    for (int d = 0; d < L; ++d) {
        r.count[d] = count[d];
        r.pairs[d] = pairs[d];
        if (count[d] == 0) continue;
        const double mean = sum[d] / static_cast<double>(count[d]);
        r.squares[d] = squares[d] - sum[d] * mean;
        r.lag[d] = lag[d] - mean * (first[d] + second[d]) + static_cast<double>(pairs[d]) * mean * mean;
    }
    r.rawDiffSquares = squares[2];
    return r;
}

namespace {
constexpr std::int64_t kLag1Averages = 30;  // averages the autocorrelation needs
constexpr std::int64_t kB1Averages = 4;     // and the variance ratio
}  // namespace

int StabilityAnalysis::decideNoise(const NoiseSums& r, bool hadamard, int previous) const {
    const int lowest = hadamard ? -4 : -2;
    if (r.count[1] >= kLag1Averages) {
        // Lag-1 autocorrelation: difference until the series is stationary enough. Level 0 is the
        // phase (a phase of white PM is white: alpha = 2), level 1 the frequency (alpha = 0 when
        // white), each level one difference more: alpha = -2 (delta + level - 1), rounded. The
        // Allan family stops at the second difference of the phase, the Hadamard at the third.
        const int top = hadamard ? 3 : 2;
        for (int level = r.count[0] >= kLag1Averages ? 0 : 1; level <= top; ++level) {
            if (r.squares[level] <= 0 || r.pairs[level] == 0) return previous;
            const double r1 = r.lag[level] / r.squares[level];
            if (r1 <= -1) return 2;
            const double delta = r1 / (1 + r1);
            if (delta < 0.25 || level == top) {
                const auto alpha = std::lround(-2 * (delta + level - 1));
                return static_cast<int>(std::clamp<long>(alpha, lowest, 2));
            }
        }
        return previous;
    }
    if (r.count[1] >= kB1Averages && r.count[2] > 0) {
        // Too few averages for the autocorrelation: the ratio of their standard variance to their
        // Allan variance, against its expectation for each power law of tau, the nearest on a log
        // scale.
        const double avar = r.rawDiffSquares / (2.0 * static_cast<double>(r.count[2]));
        if (avar <= 0) return previous;
        const double b1 = r.squares[1] / static_cast<double>(r.count[1] - 1) / avar;
        const double N = static_cast<double>(r.count[1]);
        auto expected = [N](int mu) {
            if (mu == 0) return N * std::log(N) / (2 * (N - 1) * std::log(2.0));
            return N * (1 - std::pow(N, mu)) / (2 * (N - 1) * (1 - std::pow(2.0, mu)));
        };
        int best = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int mu : {1, 0, -1, -2}) {
            const double distance = std::fabs(std::log(b1 / expected(mu)));
            if (distance < bestDistance) {
                bestDistance = distance;
                best = mu;
            }
        }
        if (best != -2) return std::max(-best - 1, lowest);
        // mu -2 covers both phase noises: the ratio of the modified to the Allan variance, R(n),
        // tells them apart, 1/n for white PM, 3.37 / (1.038 + 3 ln(pi n)) for flicker PM (bandwidth
        // half the sample rate), and tells a ratio that only chance put there from white FM (1/2):
        // the nearest on a log scale.
        const double n = static_cast<double>(r.af);
        constexpr double kPi = 3.14159265358979323846;  // M_PI is not standard C++
        if (!(r.ratioR > 0)) return 2;
        const std::pair<double, int> kinds[] = {
            {1 / n, 2}, {3.37 / (1.038 + 3 * std::log(kPi * n)), 1}, {0.5, 0}};
        int alpha = 2;
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& [expectedR, a] : kinds) {
            const double distance = std::fabs(std::log(r.ratioR / expectedR));
            if (distance < nearest) {
                nearest = distance;
                alpha = a;
            }
        }
        return alpha;
    }
    return previous;
}

int StabilityAnalysis::identifyNoise(std::int64_t m, bool hadamard, int previous) const {
    NoiseSums sums = noiseSums(m);
    if (sums.count[1] >= kB1Averages && sums.count[1] < kLag1Averages) {
        const Deviation mdev = deviation(Statistic::Mdev, m), oadev = deviation(Statistic::Oadev, m);
        if (mdev.n > 0 && oadev.sigma > 0) sums.ratioR = mdev.sigma * mdev.sigma / (oadev.sigma * oadev.sigma);
    }
    return decideNoise(sums, hadamard, previous);
}

namespace {

// Subsequences whose start lies within this many of the last one recomputed from scratch.
constexpr std::int64_t kResync = 64;

// The subsequences' first differences Zu(0) = U1 - 2 U2 + U3 over their three m-blocks and their
// slopes, from the halves' sums A and B: slid from one start to the next, recomputed every
// kResync starts so that rounding does not pile up; then the kernel.
long double totalPartSums(const double* u, std::int64_t m, std::int64_t from, std::int64_t to) {
    const std::int64_t L = 3 * m, h = L / 2, count = to - from;
    std::vector<double> zu(static_cast<std::size_t>(count)), slope(static_cast<std::size_t>(count));
    long double u1 = 0, u2 = 0, u3 = 0, a = 0, b = 0;
    const double halves = static_cast<double>(h) * static_cast<double>(L - h);
    for (std::int64_t s = from; s < to; ++s) {
        if ((s - from) % kResync == 0) {
            u1 = u2 = u3 = a = b = 0;
            for (std::int64_t j = 0; j < m; ++j) {
                u1 += u[s + j];
                u2 += u[s + m + j];
                u3 += u[s + 2 * m + j];
            }
            for (std::int64_t j = 0; j < h; ++j) {
                a += u[s + j];
                b += u[s + L - h + j];
            }
        } else {
            const std::int64_t q = s - 1;
            u1 += u[q + m] - u[q];
            u2 += u[q + 2 * m] - u[q + m];
            u3 += u[q + L] - u[q + 2 * m];
            a += u[q + h] - u[q];
            b += u[q + L] - u[q + L - h];
        }
        zu[static_cast<std::size_t>(s - from)] = static_cast<double>(u1 - 2 * u2 + u3);
        slope[static_cast<std::size_t>(s - from)] = static_cast<double>((b - a) / halves);
    }
    return kernels::totalSums(u + from, m, count, zu.data(), slope.data());
}

// Subsequences of a part of the work: about 1e8 terms each, so that a part takes some tens of
// milliseconds, a cancel is seen soon, and many cores share even one factor.
std::int64_t partStarts(std::int64_t costPerStart) {
    return std::clamp<std::int64_t>(100000000 / std::max<std::int64_t>(costPerStart, 1), 64, 65536);
}

// Splits ranges of starts into parts of at most `size` starts.
std::vector<std::pair<std::int64_t, std::int64_t>> split(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, std::int64_t size) {
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;
    for (const auto& [from, to] : ranges)
        for (std::int64_t s = from; s < to; s += size) parts.emplace_back(s, std::min(to, s + size));
    return parts;
}

}  // namespace

StabilityAnalysis::PartSum StabilityAnalysis::totalPart(const double* u, std::int64_t m, std::int64_t from,
                                                        std::int64_t to) const {
    return {totalPartSums(u, m, from, to), to - from};
}

std::vector<double> StabilityAnalysis::filledFrequency() const {
    std::vector<double> y(static_cast<std::size_t>(m_size));
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = m_x[k + 1] - m_x[k];
    return y;
}

StabilityAnalysis::Deviation StabilityAnalysis::totalDeviation(Statistic statistic, std::int64_t m,
                                                               const ProgressHook& progress) const {
    if (m < 1 || m > maxAveragingFactor(statistic, m_size)) return {};
    const bool hadamard = statistic == Statistic::Htot;
    if (hadamard && m == 1) return deviation(Statistic::Ohdev, 1);  // as the Hadamard variance
    // MTOT and TTOT on 3m phase values (3m - 1 frequency values), HTOT on 3m frequency values.
    const std::vector<double> frequency = hadamard ? filledFrequency() : std::vector<double>();
    const double* u = hadamard ? frequency.data() : m_x;
    long double total = 0;
    std::int64_t n = 0;
    for (const auto& [from, to] : split(startRanges(hadamard ? 3 * m : 3 * m - 1), partStarts(3 * m))) {
        if (progress.isCancelled()) return {};
        const PartSum part = totalPart(u, m, from, to);
        total += part.total;
        n += part.n;
    }
    if (n == 0) return {};
    return totalFromSums(statistic, m, total, n);
}

StabilityAnalysis::Deviation StabilityAnalysis::totalFromSums(Statistic statistic, std::int64_t m,
                                                              long double total, std::int64_t n) const {
    // total: the sums of Z(i)^2 = (m z(i))^2 over the 6m differences of each of n subsequences.
    const double md = static_cast<double>(m);
    const double meanSquare = static_cast<double>(total / (static_cast<long double>(n) * 6 * md * md * md));
    // A second difference of m-averaged phase is m times a difference of frequency averages.
    double sigma = statistic == Statistic::Htot ? std::sqrt(meanSquare / 6) : std::sqrt(meanSquare / 2) / md;
    if (statistic == Statistic::Ttot) sigma *= md * m_tau0 / std::sqrt(3.0);
    return {sigma, n};
}

StabilityAnalysis::PartSum StabilityAnalysis::theo1Part(std::int64_t m, std::int64_t from, std::int64_t to,
                                                        std::int64_t stride) const {
    // With k = m/2 - delta the term is a second difference of the phase at steps k and m - k,
    // x(i) - x(i + k) - x(i + m - k) + x(i + m), weighted 1/k, over the starts of the part.
    std::int64_t n = 0;
    const long double total = kernels::theo1Sums(m_x + from, m, to - from, stride, &n);
    return {total, n};
}

StabilityAnalysis::Deviation StabilityAnalysis::theo1(std::int64_t m, const ProgressHook& progress,
                                                      std::int64_t stride) const {
    if (!takesFactor(Statistic::Theo1, m) || m > maxAveragingFactor(Statistic::Theo1, m_size)) return {};
    long double total = 0;
    std::int64_t n = 0;
    for (const auto& [from, to] : split(startRanges(m), partStarts(m / 2) * stride)) {
        if (progress.isCancelled()) return {};
        const PartSum part = theo1Part(m, from, to, stride);
        total += part.total;
        n += part.n;
    }
    if (n == 0) return {};
    return theo1FromSums(m, total, n);
}

StabilityAnalysis::Deviation StabilityAnalysis::theo1FromSums(std::int64_t m, long double total,
                                                              std::int64_t n) const {
    const double md = static_cast<double>(m);
    return {std::sqrt(static_cast<double>(total / (0.75L * n * md * md))), n};
}

StabilityAnalysis::Deviation StabilityAnalysis::filledAllanDeviation(std::int64_t m) const {
    // The overlapping Allan deviation on the data as Theo1 sees them: second differences of the
    // phase within the stretches.
    long double total = 0;
    std::int64_t n = 0;
    for (const auto& [from, to] : startRanges(2 * m))
        total += sumSquares(
            from, to, [&](std::int64_t i) { return m_x[i + 2 * m] - 2 * m_x[i + m] + m_x[i]; }, n);
    if (n == 0) return {};
    const double md = static_cast<double>(m);
    return {std::sqrt(static_cast<double>(total / (2 * static_cast<long double>(n) * md * md))), n};
}

namespace {
// Theo1's bias takes at least this many terms where its budget would allow fewer.
constexpr std::int64_t kTheo1BiasFewestTerms = 8;
}  // namespace

std::vector<std::int64_t> StabilityAnalysis::theo1BiasTerms() const {
    // i = 0 .. n, n = floor(P/6) - 3 for P phase values, as far as both factors reach.
    const std::int64_t phases = m_size + 1;
    std::int64_t last = phases / 6 - 3;
    last = std::min({last, (maxAveragingFactor(Statistic::Oadev, m_size) - 9) / 3,
                     (maxAveragingFactor(Statistic::Theo1, m_size) - 12) / 4});
    std::vector<std::int64_t> terms;
    if (last < 0) return terms;
    double cost = 0;
    for (std::int64_t i = 0; i <= last; ++i) {
        const double m = static_cast<double>(12 + 4 * i);
        cost += m / 2 * (static_cast<double>(phases) - m) + static_cast<double>(phases);
    }
    const std::int64_t fewest = std::min(last + 1, kTheo1BiasFewestTerms);
    const std::int64_t most = std::max<std::int64_t>(1, (last + 1) / fewest);
    // Every term, or one from the middle of each stride: the ratio falls steeply over the first
    // terms (for phase noise the first is several times the mean), so that a sample which always
    // holds the first is too high. The stride is the shortest whose terms fit the budget.
    const auto sample = [&](std::int64_t step) {
        std::vector<std::int64_t> taken;
        for (std::int64_t i = step == 1 ? 0 : step / 2; i <= last; i += step) taken.push_back(i);
        return taken;
    };
    const auto costOf = [&](const std::vector<std::int64_t>& taken) {
        double c = 0;
        for (std::int64_t i : taken) {
            const double m = static_cast<double>(12 + 4 * i);
            c += m / 2 * (static_cast<double>(phases) - m);
        }
        return c;
    };
    std::int64_t step =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(cost / kTheo1BiasBudget)), 1, most);
    terms = sample(step);
    while (step < most && costOf(terms) > kTheo1BiasBudget) terms = sample(++step);
    return terms;
}

std::int64_t StabilityAnalysis::theo1BiasStartStride() const {
    double cost = 0;
    for (std::int64_t i : theo1BiasTerms()) {
        const double m = static_cast<double>(12 + 4 * i);
        cost += m / 2 * (static_cast<double>(m_size + 1) - m);
    }
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(cost / kTheo1BiasBudget)));
}

double StabilityAnalysis::theo1BiasTerm(std::int64_t i, const ProgressHook& progress) const {
    const Deviation avar = filledAllanDeviation(9 + 3 * i);
    const Deviation theo = theo1(12 + 4 * i, progress, theo1BiasStartStride());
    if (avar.n == 0 || theo.n == 0 || !(theo.sigma > 0)) return kMissing;
    return avar.sigma * avar.sigma / (theo.sigma * theo.sigma);
}

namespace {
double meanOfPresent(const std::vector<double>& terms) {
    long double total = 0;
    std::int64_t count = 0;
    for (double t : terms) {
        if (std::isnan(t)) continue;
        total += t;
        ++count;
    }
    return count ? static_cast<double>(total / count) : 1.0;
}
}  // namespace

double StabilityAnalysis::theo1Bias(const ProgressHook& progress) const {
    std::vector<double> terms;
    for (std::int64_t i : theo1BiasTerms()) terms.push_back(theo1BiasTerm(i, progress));
    return meanOfPresent(terms);
}

StabilityAnalysis::Deviation StabilityAnalysis::timeInterval(Statistic statistic, std::int64_t m) const {
    if (m < 1 || m > maxAveragingFactor(statistic, m_size)) return {};
    // The phase as given: x(k) + mean k, unless its mean frequency is to be taken out.
    const double* x = m_x;
    const double mean = m_timeErrorOffsetRemoved ? 0.0 : m_mean;
    const auto ranges = startRanges(m);
    if (statistic == Statistic::Tierms) {
        long double total = 0;
        std::int64_t n = 0;
        const double ramp = mean * static_cast<double>(m);
        for (const auto& [from, to] : ranges)
            total += sumSquares(
                from, to, [&](std::int64_t i) { return (x[i + m] - x[i]) + ramp; }, n);
        if (n == 0) return {};
        return {std::sqrt(static_cast<double>(total / n)) * m_tau0, n};
    }
    // MTIE: the largest span of the phase over m + 1 consecutive values, by two monotone queues
    // over each stretch, the largest of the stretches'.
    double largest = -1;
    std::int64_t n = 0;
    std::vector<std::int64_t> lows, highs;
    const auto phase = [&](std::int64_t k) { return x[k] + mean * static_cast<double>(k); };
    for (const auto& [from, to] : ranges) {
        // Phase values from .. to - 1 + m lie within the stretch.
        const std::int64_t begin = from, end = to + m;
        lows.clear();
        highs.clear();
        std::size_t lowHead = 0, highHead = 0;
        for (std::int64_t i = begin; i < end; ++i) {
            const double v = phase(i);
            while (lows.size() > lowHead && phase(lows.back()) >= v) lows.pop_back();
            while (highs.size() > highHead && phase(highs.back()) <= v) highs.pop_back();
            lows.push_back(i);
            highs.push_back(i);
            if (i - begin < m) continue;
            while (lows[lowHead] < i - m) ++lowHead;
            while (highs[highHead] < i - m) ++highHead;
            largest = std::max(largest, phase(highs[highHead]) - phase(lows[lowHead]));
            ++n;
            if (lowHead > 4096 && lowHead * 2 > lows.size()) {
                lows.erase(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(lowHead));
                lowHead = 0;
            }
            if (highHead > 4096 && highHead * 2 > highs.size()) {
                highs.erase(highs.begin(), highs.begin() + static_cast<std::ptrdiff_t>(highHead));
                highHead = 0;
            }
        }
    }
    if (n == 0) return {};
    return {largest * m_tau0, n};
}

template <bool Gaps>
void StabilityAnalysis::overlappingImpl(std::int64_t m, const double* inverse, Overlapping& out) const {
    // One pass over the differences d(i) of adjacent averages serves four statistics: OADEV sums
    // d(i)^2, TOTDEV the same and the reflected terms at both ends, OHDEV (d(i) - d(i - m))^2 and
    // MDEV the squares of sums of m consecutive d, slid along.
    const Windows<Gaps> w{
        m_sum.data(), Gaps ? m_count.data() : nullptr, inverse, m_size, m, 1.0 / static_cast<double>(m)};
    const std::int64_t differences = m_size - 2 * m + 1;
    if (differences <= 0) return;
    long double window = 0;
    std::int64_t missing = 0;  // missing differences in the window
    long double tO = 0, tH = 0, tM = 0;
    std::int64_t nO = 0, nH = 0, nM = 0;
    for (std::int64_t i = 0; i < differences;) {
        const std::int64_t stop = std::min(differences, i + 1024);
        double bO = 0, bH = 0, bM = 0;
        for (; i < stop; ++i) {
            const double here = w.average(i);
            const double d = w.average(i + m) - here;
            const bool ok = d == d;
            bO += ok ? d * d : 0.0;
            nO += ok;
            const bool full = i >= m;
            const double old = full ? here - w.average(full ? i - m : 0) : kMissing;  // d(i - m)
            const double h = d - old;
            const bool hOk = h == h;
            bH += hOk ? h * h : 0.0;
            nH += hOk;
            const bool oldOk = old == old;
            window += (ok ? d : 0.0) - (oldOk ? old : 0.0);
            missing += !ok - (full && !oldOk);
            const bool mOk = i >= m - 1 && missing == 0;
            const double rw = static_cast<double>(window);
            bM += mOk ? rw * rw : 0.0;
            nM += mOk;
        }
        tO += bO;
        tH += bH;
        tM += bM;
    }
    out.oadev = {std::sqrt(static_cast<double>(tO / (2 * static_cast<long double>(nO)))), nO};
    if (nH > 0) out.ohdev = {std::sqrt(static_cast<double>(tH / (6 * static_cast<long double>(nH)))), nH};
    if (nM > 0)
        out.mdev = {std::sqrt(static_cast<double>(tM / (2 * static_cast<long double>(nM) * m * m))), nM};
    // TOTDEV: the overlapping terms and those of the reflected ends.
    std::int64_t nT = nO;
    double filled = 0;
    const long double tT = tO + totdevEnds(m, nT, &filled);
    if (nT > 0)
        out.totdev = {std::sqrt(static_cast<double>(tT / (2 * static_cast<long double>(nT)))), nT,
                      totdevShare(m, nO, nT, filled)};
    if (nO == 0) out.oadev = {};
}

long double StabilityAnalysis::totdevEnds(std::int64_t m, std::int64_t& n, double* filled) const {
    // The data reflected at both ends (..., y1, y0 | y0, y1, ... | y(N-1), y(N-2), ...), the short
    // gaps filled, for windows that reach at most one data length beyond either end; a window
    // counts with half its values, as an inner average does.
    const std::int64_t size = m_size;
    const bool longs = !m_longRuns.empty();
    const std::int64_t minimum = (m + 1) / 2;
    // The long-gap values before a place, for places that move one at a time as the edge does:
    // a cursor into the long runs, so that each costs O(1).
    struct LongCursor {
        const StabilityAnalysis* a;
        std::size_t r = 0;  // the runs that start before the place
        std::int64_t before(std::int64_t k) {
            const auto& runs = a->m_longRuns;
            while (r > 0 && runs[r - 1].first >= k) --r;
            while (r < runs.size() && runs[r].first < k) ++r;
            return r == 0 ? 0 : a->m_longBefore[r - 1] + std::min(k - runs[r - 1].first, runs[r - 1].second);
        }
    };
    struct Window {
        double sum = 0;
        std::int64_t values = 0, filled = 0;
        void take(const StabilityAnalysis& a, std::int64_t from, std::int64_t to, bool longs, LongCursor* c) {
            const auto f = static_cast<std::size_t>(from), t = static_cast<std::size_t>(to);
            sum += a.m_x[t] - a.m_x[f];
            const std::int64_t missing = a.m_count.empty() ? 0 : (to - from) - (a.m_count[t] - a.m_count[f]);
            const std::int64_t outside = longs ? c[1].before(to) - c[0].before(from) : 0;
            values += (to - from) - outside;
            filled += missing - outside;
        }
    };
    // Each place a window's parts start or end at has a cursor of its own: 6 for each window.
    std::vector<LongCursor> cursors(12, LongCursor{this});
    const auto window = [&](std::int64_t a, LongCursor* c) {
        Window w;
        std::int64_t b = a + m;
        if (a < 0) {
            w.take(*this, 0, -a, longs, c);
            a = 0;
        }
        if (b > size) {
            w.take(*this, 2 * size - b, size, longs, c + 2);
            b = size;
        }
        if (b > a) w.take(*this, a, b, longs, c + 4);
        return w;
    };
    long double total = 0;
    const auto edges = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t p = from; p < to; ++p) {
            const Window before = window(p - m, cursors.data()), after = window(p, cursors.data() + 6);
            if (before.values == 0 || after.values == 0 || before.values < minimum || after.values < minimum)
                continue;
            const double d = after.sum / static_cast<double>(after.values) -
                             before.sum / static_cast<double>(before.values);
            total += static_cast<long double>(d) * d;
            ++n;
            *filled += static_cast<double>(before.filled + after.filled);
        }
    };
    const std::int64_t innerBegin = std::min(m, size), innerEnd = std::max(size - m + 1, innerBegin);
    edges(1, innerBegin);
    edges(innerEnd, size);
    return total;
}

double StabilityAnalysis::totdevShare(std::int64_t m, std::int64_t inner, std::int64_t n,
                                      double filled) const {
    // The reflected terms' windows hold the short gaps' filled values; every window holds the
    // reader's in proportion.
    if (n <= 0) return 0;
    const double present = static_cast<double>(m_size - m_gaps);
    const double reader = present > 0 ? static_cast<double>(m_readerFilled) / present : 0.0;
    const double values = 2.0 * static_cast<double>(m) * static_cast<double>(n);
    return std::min(1.0,
                    (filled + reader * 2.0 * static_cast<double>(m) * static_cast<double>(inner)) / values);
}

namespace {
// The statistics that need unbroken data and take their terms within the stretches.
bool withinStretches(Statistic statistic, std::int64_t af) {
    switch (statistic) {
        case Statistic::Mtot:
        case Statistic::Ttot:
        case Statistic::Theo1:
        case Statistic::Mtie:
        case Statistic::Tierms:
            return true;
        case Statistic::Htot:
            return af > 1;  // at 1 it is the overlapping Hadamard deviation
        default:
            return false;
    }
}
}  // namespace

double StabilityAnalysis::filledShare(Statistic statistic, std::int64_t af) const {
    if (filledCount() == 0) return 0;
    if (!withinStretches(statistic, af)) {
        // The classic statistics fill nothing themselves; what the reader filled they take as data.
        const std::int64_t present = m_size - m_gaps;
        return present > 0 ? static_cast<double>(m_readerFilled) / static_cast<double>(present) : 0.0;
    }
    const std::int64_t span = termSpan(statistic, af);
    std::int64_t filled = 0, values = 0;
    for (const Stretch& s : m_stretches)
        if (s.end - s.begin >= span) {
            filled += s.filled + s.readerFilled;
            values += s.end - s.begin;
        }
    return values > 0 ? static_cast<double>(filled) / static_cast<double>(values) : 0.0;
}

bool StabilityAnalysis::limitedByDeadTime(Statistic statistic, std::int64_t af) const {
    // Most windows of the term's span meet a gap: fewer than half of them lie within one of the
    // record's unbroken runs. At factor 1 the classic statistics average nothing: a term that
    // meets a gap is left out, and what is left is whole.
    if (m_gaps == 0 || (af == 1 && !withinStretches(statistic, af))) return false;
    const std::int64_t span = termSpan(statistic, af);
    const std::int64_t windows = m_size - span + 1;
    if (windows <= 0) return true;
    std::int64_t free = 0;
    for (const auto& [length, runs] : m_unbroken)
        if (length >= span) free += runs * (length - span + 1);
    return 2 * free < windows;
}

StabilityPoint StabilityAnalysis::finish(Statistic statistic, std::int64_t af, const Deviation& d, int alpha,
                                         double theo1Bias, int noiseAtTau0) const {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    StabilityPoint p{statistic, af, tauOf(statistic, af, m_tau0), d.n, alpha, 0, kNone, d.sigma, kNone};
    if (statistic == Statistic::Htot && af > 1) p.sigma /= std::sqrt(1 + htotBias(alpha));
    if (statistic == Statistic::Theo1) p.sigma *= std::sqrt(theo1Bias);
    p.filledShare = d.filledShare >= 0 ? d.filledShare : filledShare(statistic, af);
    p.deadTimeLimited = noiseAtTau0 >= 1 && limitedByDeadTime(statistic, af);
    if (!hasBounds(statistic)) return p;
    // The statistics whose degrees of freedom come from the record's length take the length of
    // the stretches that hold their terms.
    const EdfModel::Kind kind = statisticRow(statistic).edf.kind;
    const bool byLength =
        kind == EdfModel::ModifiedTotal || kind == EdfModel::HadamardTotal || kind == EdfModel::Theo1;
    const std::int64_t samples = byLength ? coveredValues(termSpan(statistic, af)) : m_size;
    p.edf = equivalentDegreesOfFreedom(statistic, alpha, af, d.n, samples);
    if (!(p.edf > 0) || !std::isfinite(p.edf)) {
        p.edf = 0;  // no bounds rather than bounds of no width
        return p;
    }
    constexpr double kLow = (1 - kConfidence) / 2, kHigh = 1 - kLow;
    p.sigmaMin = p.sigma * std::sqrt(p.edf / chiSquaredQuantile(kHigh, p.edf));
    p.sigmaMax = p.sigma * std::sqrt(p.edf / chiSquaredQuantile(kLow, p.edf));
    return p;
}

int StabilityAnalysis::noiseAtTau0() const {
    // Only the marks of dead time need it.
    return m_gaps ? identifyNoise(1, false) : 0;
}

std::optional<StabilityPoint> StabilityAnalysis::compute(Statistic statistic, std::int64_t af) const {
    const Deviation d = deviation(statistic, af);
    if (d.n == 0) return std::nullopt;
    return finish(statistic, af, d, identifyNoise(af, isHadamard(statistic)),
                  statistic == Statistic::Theo1 ? theo1Bias() : 1.0, noiseAtTau0());
}

QString StabilityAnalysis::whyNoRows(Statistic statistic, const std::vector<std::int64_t>& factors) const {
    const std::int64_t largest = maxAveragingFactor(statistic, m_size);
    if (largest == 0)
        return QStringLiteral("too few values for %1 (%2)").arg(statisticTitle(statistic)).arg(m_size);
    const bool taken = std::any_of(factors.begin(), factors.end(),
                                   [&](std::int64_t m) { return takesFactor(statistic, m); });
    if (!taken)
        return statistic == Statistic::Theo1 ? QStringLiteral("Theo1 takes even factors from 10")
                                             : QStringLiteral("no averaging factor asked for");
    const bool within = std::any_of(factors.begin(), factors.end(), [&](std::int64_t m) {
        return takesFactor(statistic, m) && m <= largest;
    });
    if (!within)
        return QStringLiteral("the factors asked for are beyond the largest for %1 values (%2)")
            .arg(m_size)
            .arg(largest);
    const bool stretches = std::any_of(factors.begin(), factors.end(),
                                       [&](std::int64_t m) { return withinStretches(statistic, m); });
    if (stretches && !m_longRuns.empty())
        return QStringLiteral(
            "every term at these factors would cross a long gap (holdover, an outage, a break)");
    return QStringLiteral("the gaps leave no average with half its values at these factors");
}

void holdHeapArenas() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max"))) return;
        mallopt(M_ARENA_MAX, 2);
    });
#endif
}

std::vector<StabilityPoint> StabilityAnalysis::compute(const std::vector<Statistic>& statistics,
                                                       const std::vector<std::int64_t>& factorsGiven,
                                                       const ProgressHook& progress, int threads) const {
    holdHeapArenas();
    std::vector<std::int64_t> factors = factorsGiven;
    std::sort(factors.begin(), factors.end());
    factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
    auto wanted = [&](Statistic s) {
        return std::find(statistics.begin(), statistics.end(), s) != statistics.end();
    };
    const bool fused = (wanted(Statistic::Oadev) + wanted(Statistic::Mdev) + wanted(Statistic::Tdev) +
                        wanted(Statistic::Ohdev) + wanted(Statistic::Totdev)) >= 2;
    const bool modifiedTotal = wanted(Statistic::Mtot) || wanted(Statistic::Ttot);
    const auto heavy = [](Statistic s, std::int64_t m) {
        return s == Statistic::Mtot || s == Statistic::Ttot || s == Statistic::Theo1 ||
               (s == Statistic::Htot && m > 1);
    };

    // The work in parts that do not depend on the threads: per factor the statistics of one pass
    // over the data (and the noise), and the subsequences of the slow ones in pieces.
    struct Part {
        enum Kind { Light, ModifiedTotal, HadamardTotal, Theo1, Bias } kind;
        std::size_t index;  // of the factor, or of the bias term
        std::int64_t m, from = 0, to = 0, stride = 1;
        double cost;
        PartSum sum;
        bool done = false;
    };
    std::vector<Part> parts;
    const auto lightCost =
        static_cast<double>(m_size) * static_cast<double>(std::max<std::size_t>(statistics.size(), 1));
    for (std::size_t f = 0; f < factors.size(); ++f) {
        const std::int64_t m = factors[f];
        parts.push_back({Part::Light, f, m, 0, 0, 1, lightCost, {}, false});
        const auto add = [&](Part::Kind kind, std::int64_t span, std::int64_t perStart) {
            for (const auto& [from, to] : split(startRanges(span), partStarts(perStart)))
                parts.push_back({kind,
                                 f,
                                 m,
                                 from,
                                 to,
                                 1,
                                 static_cast<double>(to - from) * static_cast<double>(perStart),
                                 {},
                                 false});
        };
        // Each subsequence costs 3m: half its differences mirror the other half.
        if (modifiedTotal && m >= 1 && m <= maxAveragingFactor(Statistic::Mtot, m_size))
            add(Part::ModifiedTotal, 3 * m - 1, 3 * m);
        if (wanted(Statistic::Htot) && m > 1 && m <= maxAveragingFactor(Statistic::Htot, m_size))
            add(Part::HadamardTotal, 3 * m, 3 * m);
        if (wanted(Statistic::Theo1) && takesFactor(Statistic::Theo1, m) &&
            m <= maxAveragingFactor(Statistic::Theo1, m_size))
            add(Part::Theo1, m, m / 2);
    }
    // Theo1's bias terms are work of their own beside the factors.
    const std::vector<std::int64_t> biasTerms =
        wanted(Statistic::Theo1) ? theo1BiasTerms() : std::vector<std::int64_t>();
    const std::int64_t biasStride = biasTerms.empty() ? 1 : theo1BiasStartStride();
    for (std::size_t t = 0; t < biasTerms.size(); ++t) {
        const std::int64_t m = 12 + 4 * biasTerms[t];
        for (const auto& [from, to] : split(startRanges(m), partStarts(m / 2) * biasStride))
            parts.push_back({Part::Bias,
                             t,
                             m,
                             from,
                             to,
                             biasStride,
                             static_cast<double>(to - from) / static_cast<double>(biasStride) *
                                 static_cast<double>(m / 2),
                             {},
                             false});
    }

    // HTOT reads the frequency values, made once for all its parts (8 bytes per value while it runs).
    const bool hadamardParts =
        std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.kind == Part::HadamardTotal; });
    const std::vector<double> frequency = hadamardParts ? filledFrequency() : std::vector<double>();

    struct FactorResult {
        std::vector<Deviation> deviations;  // per statistic, of the one pass
        NoiseSums noise;
    };
    std::vector<FactorResult> results(factors.size());
    const std::vector<double> inverse =
        m_gaps && !factors.empty() ? inverses(std::min(factors.back(), m_size)) : std::vector<double>();
    auto single = [&](Statistic statistic, std::int64_t m) {
        if (!takesFactor(statistic, m) || m > maxAveragingFactor(statistic, m_size)) return Deviation{};
        switch (statistic) {
            case Statistic::Mtie:
            case Statistic::Tierms:
                return timeInterval(statistic, m);
            default:
                return m_gaps ? deviationImpl<true>(statistic, m, inverse.data())
                              : deviationImpl<false>(statistic, m, nullptr);
        }
    };
    auto light = [&](std::size_t f) {
        const std::int64_t m = factors[f];
        FactorResult& r = results[f];
        r.deviations.resize(statistics.size());
        Overlapping shared;
        if (fused && m >= 1 && m <= m_size / 2) {
            if (m_gaps)
                overlappingImpl<true>(m, inverse.data(), shared);
            else
                overlappingImpl<false>(m, nullptr, shared);
        }
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            const Statistic statistic = statistics[s];
            if (heavy(statistic, m)) continue;
            Deviation d;
            if (statistic == Statistic::Htot) {  // at factor 1: the overlapping Hadamard deviation
                if (m <= maxAveragingFactor(Statistic::Htot, m_size)) d = single(Statistic::Ohdev, 1);
            } else if (!fused) {
                d = single(statistic, m);
            } else {
                switch (statistic) {
                    case Statistic::Oadev:
                        d = shared.oadev;
                        break;
                    case Statistic::Ohdev:
                        d = shared.ohdev;
                        break;
                    case Statistic::Mdev:
                        d = shared.mdev;
                        break;
                    case Statistic::Tdev:
                        d = {shared.mdev.sigma * m * m_tau0 / std::sqrt(3.0), shared.mdev.n};
                        break;
                    case Statistic::Totdev:
                        d = shared.totdev;
                        break;
                    default:
                        d = single(statistic, m);
                }
                if (m > maxAveragingFactor(statistic, m_size)) d = {};
            }
            r.deviations[s] = d;
        }
        r.noise = noiseSums(m);
        if (r.noise.count[1] >= kB1Averages && r.noise.count[1] < kLag1Averages) {
            const Deviation mdev = single(Statistic::Mdev, m), oadev = single(Statistic::Oadev, m);
            if (mdev.n > 0 && oadev.sigma > 0)
                r.noise.ratioR = mdev.sigma * mdev.sigma / (oadev.sigma * oadev.sigma);
        }
    };
    auto work = [&](Part& part) {
        switch (part.kind) {
            case Part::Light:
                light(part.index);
                break;
            case Part::ModifiedTotal:
            case Part::HadamardTotal:
                part.sum = totalPart(part.kind == Part::HadamardTotal ? frequency.data() : m_x, part.m,
                                     part.from, part.to);
                break;
            case Part::Theo1:
            case Part::Bias:
                part.sum = theo1Part(part.m, part.from, part.to, part.stride);
                break;
        }
        part.done = !progress.isCancelled();
    };

    // The costliest parts first, so that the long ones do not come last; among equals the larger
    // factors. The first failure stops the others and reaches the caller, a cancel stops them.
    std::vector<std::size_t> order(parts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (parts[a].cost != parts[b].cost) return parts[a].cost > parts[b].cost;
        return parts[a].m > parts[b].m;
    });
    const std::size_t pool = threads > 0 ? static_cast<std::size_t>(threads)
                                         : std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    std::mutex reporting;
    std::int64_t finished = 0;
    BackgroundTask::runParts(
        parts.size(), pool,
        [&](std::size_t i) {
            work(parts[order[i]]);
            const std::lock_guard<std::mutex> lock(reporting);
            ++finished;
            if (progress.report) progress.report(finished, static_cast<std::int64_t>(parts.size()));
        },
        progress.cancelled);

    // The parts put together, in the order they were made, so that the sums do not depend on
    // which thread took which part.
    struct Sums {
        long double total = 0;
        std::int64_t n = 0;
        bool whole = true;
    };
    std::vector<Sums> modified(factors.size()), hadamard(factors.size()), theo(factors.size()),
        bias(biasTerms.size());
    std::vector<char> lightDone(factors.size(), 0);
    for (const Part& part : parts) {
        if (part.kind == Part::Light) {
            lightDone[part.index] = part.done;
            continue;
        }
        Sums& s = (part.kind == Part::ModifiedTotal   ? modified
                   : part.kind == Part::HadamardTotal ? hadamard
                   : part.kind == Part::Theo1         ? theo
                                                      : bias)[part.index];
        s.whole = s.whole && part.done;
        s.total += part.sum.total;
        s.n += part.sum.n;
    }
    // Theo1 is reported only with its whole bias.
    bool biasWhole = true;
    std::vector<double> biasRatios(biasTerms.size(), kMissing);
    for (std::size_t t = 0; t < biasTerms.size(); ++t) {
        biasWhole = biasWhole && bias[t].whole;
        if (!bias[t].whole || bias[t].n == 0) continue;
        const Deviation avar = filledAllanDeviation(9 + 3 * biasTerms[t]);
        const Deviation theoTerm = theo1FromSums(12 + 4 * biasTerms[t], bias[t].total, bias[t].n);
        if (avar.n > 0 && theoTerm.sigma > 0)
            biasRatios[t] = avar.sigma * avar.sigma / (theoTerm.sigma * theoTerm.sigma);
    }
    const double theo1Bias = meanOfPresent(biasRatios);
    const int tau0Noise = noiseAtTau0();

    // Noise types in ascending order of factor: each keeps the one before where none can be told.
    std::vector<std::vector<StabilityPoint>> perStatistic(statistics.size());
    int allan = 0, hadamardNoise = 0;
    for (std::size_t f = 0; f < factors.size(); ++f) {
        if (!lightDone[f]) continue;
        const std::int64_t m = factors[f];
        FactorResult& r = results[f];
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            const Statistic statistic = statistics[s];
            if (!heavy(statistic, m)) continue;
            const Sums& sums = statistic == Statistic::Htot    ? hadamard[f]
                               : statistic == Statistic::Theo1 ? theo[f]
                                                               : modified[f];
            if (!sums.whole || sums.n == 0) continue;
            r.deviations[s] = statistic == Statistic::Theo1 ? theo1FromSums(m, sums.total, sums.n)
                                                            : totalFromSums(statistic, m, sums.total, sums.n);
        }
        bool identified = false;
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            const Deviation& d = r.deviations[s];
            if (d.n <= 0) continue;
            if (!identified) {
                allan = decideNoise(r.noise, false, allan);
                hadamardNoise = decideNoise(r.noise, true, hadamardNoise);
                identified = true;
            }
            const Statistic statistic = statistics[s];
            if (statistic == Statistic::Theo1 && !biasWhole) continue;
            perStatistic[s].push_back(
                finish(statistic, m, d, isHadamard(statistic) ? hadamardNoise : allan, theo1Bias, tau0Noise));
        }
    }
    std::vector<StabilityPoint> points;
    for (auto& v : perStatistic) points.insert(points.end(), v.begin(), v.end());
    return points;
}

Drift removeDrift(std::vector<double>& y, double tau0) {
    // Least squares on t = k tau0 about the means, in long double: a year of values keeps its digits.
    long double sk = 0, sy = 0;
    std::int64_t n = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        if (std::isnan(y[k])) continue;
        sk += static_cast<long double>(k);
        sy += y[k];
        ++n;
    }
    Drift drift;
    drift.values = n;
    if (n < 2) return drift;
    const long double kMean = sk / n, yMean = sy / n;
    long double skk = 0, sky = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        if (std::isnan(y[k])) continue;
        const long double dk = static_cast<long double>(k) - kMean;
        skk += dk * dk;
        sky += dk * (y[k] - yMean);
    }
    if (skk <= 0) return drift;
    const long double perValue = sky / skk;
    drift.perSecond = static_cast<double>(perValue / tau0);
    for (std::size_t k = 0; k < y.size(); ++k)
        if (!std::isnan(y[k])) y[k] -= static_cast<double>(perValue * (static_cast<long double>(k) - kMean));
    return drift;
}

std::vector<DynamicRow> dynamicDeviation(const std::vector<double>& y, double tau0, std::int64_t window,
                                         std::int64_t step, Statistic statistic,
                                         const std::vector<std::int64_t>& factors, const ProgressHook& progress) {
    std::vector<DynamicRow> rows;
    const auto size = static_cast<std::int64_t>(y.size());
    if (window < 2 || step < 1 || window > size) return rows;
    const std::int64_t windows = (size - window) / step + 1;
    std::vector<double> slice(static_cast<std::size_t>(window));
    for (std::int64_t w = 0; w < windows; ++w) {
        if (progress.isCancelled()) break;
        const std::int64_t start = w * step;
        std::copy(y.begin() + start, y.begin() + start + window, slice.begin());
        const StabilityAnalysis analysis(slice, tau0);
        for (const StabilityPoint& p : analysis.compute({statistic}, factors, {}, 1))
            rows.push_back({start, static_cast<double>(start) * tau0, p});
        if (progress.report) progress.report(w + 1, windows);
    }
    return rows;
}

std::vector<double> phaseFromFrequency(const std::vector<double>& y, double tau0) {
    std::vector<double> x(y.size() + 1);
    long double running = 0;
    x[0] = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        const bool gap = std::isnan(y[k]);
        running += gap ? 0.0L : static_cast<long double>(y[k]) * tau0;
        x[k + 1] = gap ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(running);
    }
    return x;
}

}  // namespace orvanel::analysis
