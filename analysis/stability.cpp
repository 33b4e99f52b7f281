#include "analysis/stability.h"

#include "analysis/statistics_table.h"
#include "platform/background_task.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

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
    // The same on the data reflected at both ends (..., y1, y0 | y0, y1, ... | y(N-1), y(N-2), ...),
    // for windows that reach at most one data length beyond either end.
    double reflectedAverage(std::int64_t a) const {
        std::int64_t b = a + m;
        double s = 0;
        std::int64_t c = 0;
        if (a < 0) {
            s += sum[-a];
            c += Gaps ? count[-a] : -a;
            a = 0;
        }
        if (b > size) {
            s += sum[size] - sum[2 * size - b];
            c += Gaps ? count[size] - count[2 * size - b] : b - size;
            b = size;
        }
        if (b > a) {
            s += sum[b] - sum[a];
            c += Gaps ? count[b] - count[a] : b - a;
        }
        return c && c >= minimum ? s / static_cast<double>(c) : kMissing;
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

StabilityAnalysis::StabilityAnalysis(const std::vector<double>& y, double tau0, DataForm form)
    : m_tau0(tau0), m_form(form), m_size(static_cast<std::int64_t>(y.size())) {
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
    const double mean = present ? static_cast<double>(total / present) : 0.0;

    m_sum.resize(static_cast<std::size_t>(m_size) + 1);
    if (m_gaps) m_count.resize(static_cast<std::size_t>(m_size) + 1);
    // The running sum is kept in long double: each stored prefix is the sum rounded once.
    long double running = 0;
    std::int32_t c = 0;
    m_sum[0] = 0;
    if (m_gaps) m_count[0] = 0;
    for (std::int64_t i = 0; i < m_size; ++i) {
        const double v = y[static_cast<std::size_t>(i)];
        const bool present = v == v;
        running += present ? v - mean : 0.0;
        c += present;
        m_sum[static_cast<std::size_t>(i) + 1] = static_cast<double>(running);
        if (m_gaps) m_count[static_cast<std::size_t>(i) + 1] = c;
    }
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
            auto edge = [&](std::int64_t p) { return w.reflectedAverage(p) - w.reflectedAverage(p - m); };
            const std::int64_t innerBegin = std::min(m, size), innerEnd = std::max(size - m + 1, innerBegin);
            total += sumSquares(1, innerBegin, edge, n);
            total += sumSquares(
                innerBegin, innerEnd, [&](std::int64_t p) { return w.average(p) - w.average(p - m); }, n);
            total += sumSquares(innerEnd, size, edge, n);
            break;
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

bool StabilityAnalysis::present(std::int64_t from, std::int64_t to) const {
    return m_gaps == 0 ||
           m_count[static_cast<std::size_t>(to)] - m_count[static_cast<std::size_t>(from)] == to - from;
}

namespace {
// A subsequence of 3m values (phase for MTOT, frequency for HTOT), its linear trend taken out by
// the averages of its halves, extended at both ends by its mirror image (x(-1) = x(0), ...) to 9m
// values: the sum of the squares of the 6m second differences of m-averages over it, over 6m.
// `extended` is a work area.
double reflectedSecondDifferences(const double* s, std::int64_t m, std::vector<double>& extended) {
    const std::int64_t L = 3 * m, h = L / 2;
    double a = 0, b = 0;
    for (std::int64_t i = 0; i < h; ++i) {
        a += s[i];
        b += s[L - h + i];
    }
    const double slope = (b - a) / static_cast<double>(h) / static_cast<double>(L - h);
    const double level = s[0];
    extended.resize(static_cast<std::size_t>(9 * m + 1));
    double* P = extended.data();  // prefix sums of the extended sequence
    P[0] = 0;
    long double running = 0;
    for (std::int64_t k = 0; k < 9 * m; ++k) {
        const std::int64_t j = k < L ? L - 1 - k : (k < 2 * L ? k - L : 3 * L - 1 - k);
        running += s[j] - level - slope * static_cast<double>(j);
        P[k + 1] = static_cast<double>(running);
    }
    double total = 0;
    const double inverseM = 1 / static_cast<double>(m);
    for (std::int64_t i = 0; i < 6 * m; ++i) {
        const double z = (P[i + 3 * m] - 3 * P[i + 2 * m] + 3 * P[i + m] - P[i]) * inverseM;
        total += z * z;
    }
    return total / static_cast<double>(6 * m);
}
}  // namespace

StabilityAnalysis::Deviation StabilityAnalysis::totalDeviation(Statistic statistic, std::int64_t m,
                                                               const ProgressHook& progress) const {
    if (m < 1 || m > maxAveragingFactor(statistic, m_size)) return {};
    const bool hadamard = statistic == Statistic::Htot;
    if (hadamard && m == 1) return deviation(Statistic::Ohdev, 1);  // as the Hadamard variance
    // MTOT and TTOT on the N + 1 phase values (m_sum), HTOT on the N frequency values.
    const std::int64_t values = hadamard ? m_size : m_size + 1;
    const std::int64_t subsequences = values - 3 * m + 1;
    std::vector<double> extended, copy(static_cast<std::size_t>(hadamard ? 3 * m : 0));
    long double total = 0;
    std::int64_t n = 0;
    for (std::int64_t start = 0; start < subsequences; ++start) {
        if ((start & 255) == 0 && progress.isCancelled()) return {};
        // The values' span of frequency values has no gap.
        if (!present(start, start + 3 * m - (hadamard ? 0 : 1))) continue;
        const double* s = m_sum.data() + start;
        if (hadamard) {
            for (std::int64_t j = 0; j < 3 * m; ++j)
                copy[static_cast<std::size_t>(j)] = s[j + 1] - s[j];
            s = copy.data();
        }
        total += reflectedSecondDifferences(s, m, extended);
        ++n;
    }
    if (n == 0) return {};
    const double meanSquare = static_cast<double>(total / static_cast<long double>(n));
    // A second difference of m-averaged phase is m times a difference of frequency averages.
    double sigma = hadamard ? std::sqrt(meanSquare / 6) : std::sqrt(meanSquare / 2) / static_cast<double>(m);
    if (statistic == Statistic::Ttot) sigma *= static_cast<double>(m) * m_tau0 / std::sqrt(3.0);
    return {sigma, n};
}

StabilityAnalysis::Deviation StabilityAnalysis::theo1(std::int64_t m, const ProgressHook& progress) const {
    if (!takesFactor(Statistic::Theo1, m) || m > maxAveragingFactor(Statistic::Theo1, m_size)) return {};
    // With k = m/2 - delta the term is a second difference of the phase at steps k and m - k,
    // x(i) - x(i + k) - x(i + m - k) + x(i + m), weighted 1/k. Summed for each k over every start
    // i whose span of m frequency values has no gap, in runs of such starts: a loop without a
    // branch over consecutive phase values.
    const double* x = m_sum.data();
    const std::int64_t starts = m_size + 1 - m;
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t i = 0; i < starts;) {
        if (!present(i, i + m)) {
            ++i;
            continue;
        }
        std::int64_t end = i + 1;
        while (end < starts && present(end, end + m)) ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    if (runs.empty()) return {};
    long double total = 0;
    for (std::int64_t k = 1; k <= m / 2; ++k) {
        if (progress.isCancelled()) return {};
        const double *a = x, *b = x + k, *c = x + m - k, *d = x + m;
        double s0 = 0, s1 = 0;
        for (const auto& [begin, end] : runs) {
            std::int64_t i = begin;
            for (; i + 2 <= end; i += 2) {
                const double v0 = (a[i] - b[i]) + (d[i] - c[i]);
                const double v1 = (a[i + 1] - b[i + 1]) + (d[i + 1] - c[i + 1]);
                s0 += v0 * v0;
                s1 += v1 * v1;
            }
            if (i < end) {
                const double v = (a[i] - b[i]) + (d[i] - c[i]);
                s0 += v * v;
            }
        }
        total += static_cast<long double>(s0 + s1) / k;
    }
    std::int64_t n = 0;
    for (const auto& [begin, end] : runs) n += end - begin;
    const double md = static_cast<double>(m);
    return {std::sqrt(static_cast<double>(total / (0.75L * n * md * md))), n};
}

namespace {
// Theo1's bias terms cost about this many phase terms at most; a longer record takes every s-th.
constexpr double kTheo1BiasBudget = 2e10;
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
    const auto step = std::max<std::int64_t>(
        1, std::min(static_cast<std::int64_t>(std::ceil(cost / kTheo1BiasBudget)), (last + 1) / fewest));
    for (std::int64_t i = 0; i <= last; i += step) terms.push_back(i);
    return terms;
}

double StabilityAnalysis::theo1BiasTerm(std::int64_t i, const ProgressHook& progress) const {
    const Deviation avar = deviation(Statistic::Oadev, 9 + 3 * i);
    const Deviation theo = theo1(12 + 4 * i, progress);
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
    const double* x = m_sum.data();
    const std::int64_t phases = m_size + 1;
    if (statistic == Statistic::Tierms) {
        long double total = 0;
        std::int64_t n = 0;
        for (std::int64_t i = 0; i + m < phases; ++i) {
            if (!present(i, i + m)) continue;
            const double d = x[i + m] - x[i];
            total += d * d;
            ++n;
        }
        if (n == 0) return {};
        return {std::sqrt(static_cast<double>(total / n)) * m_tau0, n};
    }
    // MTIE: the largest span of the phase over m + 1 consecutive values, by two monotone queues
    // over each stretch of phase without a gap.
    double largest = -1;
    std::int64_t n = 0;
    std::vector<std::int64_t> lows, highs;
    std::int64_t begin = 0;
    while (begin < phases) {
        std::int64_t end = begin + 1;  // phase values [begin, end) join without a gap
        while (end < phases && present(end - 1, end)) ++end;
        lows.clear();
        highs.clear();
        std::size_t lowHead = 0, highHead = 0;
        for (std::int64_t i = begin; i < end; ++i) {
            while (lows.size() > lowHead && x[lows.back()] >= x[i]) lows.pop_back();
            while (highs.size() > highHead && x[highs.back()] <= x[i]) highs.pop_back();
            lows.push_back(i);
            highs.push_back(i);
            if (i - begin < m) continue;
            while (lows[lowHead] < i - m) ++lowHead;
            while (highs[highHead] < i - m) ++highHead;
            largest = std::max(largest, x[highs[highHead]] - x[lows[lowHead]]);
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
        begin = end;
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
    long double tT = tO;
    auto edge = [&](std::int64_t p) { return w.reflectedAverage(p) - w.reflectedAverage(p - m); };
    tT += sumSquares(1, std::min(m, m_size), edge, nT);
    tT += sumSquares(m_size - m + 1, m_size, edge, nT);
    if (nT > 0) out.totdev = {std::sqrt(static_cast<double>(tT / (2 * static_cast<long double>(nT)))), nT};
    if (nO == 0) out.oadev = {};
}

StabilityPoint StabilityAnalysis::finish(Statistic statistic, std::int64_t af, const Deviation& d, int alpha,
                                         double theo1Bias) const {
    StabilityPoint p{statistic, af, tauOf(statistic, af, m_tau0), d.n, alpha, 0, 0, d.sigma, 0};
    if (statistic == Statistic::Htot && af > 1) p.sigma /= std::sqrt(1 + htotBias(alpha));
    if (statistic == Statistic::Theo1) p.sigma *= std::sqrt(theo1Bias);
    if (!hasBounds(statistic)) {
        p.sigmaMin = p.sigmaMax = std::numeric_limits<double>::quiet_NaN();
        return p;
    }
    p.edf = equivalentDegreesOfFreedom(statistic, alpha, af, d.n, m_size);
    if (p.edf > 0) {
        constexpr double kLow = (1 - kConfidence) / 2, kHigh = 1 - kLow;
        p.sigmaMin = p.sigma * std::sqrt(p.edf / chiSquaredQuantile(kHigh, p.edf));
        p.sigmaMax = p.sigma * std::sqrt(p.edf / chiSquaredQuantile(kLow, p.edf));
    } else {
        p.sigmaMin = p.sigmaMax = p.sigma;
    }
    return p;
}

std::optional<StabilityPoint> StabilityAnalysis::compute(Statistic statistic, std::int64_t af) const {
    const Deviation d = deviation(statistic, af);
    if (d.n == 0) return std::nullopt;
    return finish(statistic, af, d, identifyNoise(af, isHadamard(statistic)),
                  statistic == Statistic::Theo1 ? theo1Bias() : 1.0);
}

std::vector<StabilityPoint> StabilityAnalysis::compute(const std::vector<Statistic>& statistics,
                                                       const std::vector<std::int64_t>& factorsGiven,
                                                       const ProgressHook& progress, int threads) const {
    std::vector<std::int64_t> factors = factorsGiven;
    std::sort(factors.begin(), factors.end());
    factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
    auto wanted = [&](Statistic s) {
        return std::find(statistics.begin(), statistics.end(), s) != statistics.end();
    };
    const bool fused = (wanted(Statistic::Oadev) + wanted(Statistic::Mdev) + wanted(Statistic::Tdev) +
                        wanted(Statistic::Ohdev) + wanted(Statistic::Totdev)) >= 2;

    // What each factor needs, computed independently of the others.
    struct FactorResult {
        std::vector<Deviation> deviations;  // per statistic
        NoiseSums noise;
        bool done = false;
    };
    std::vector<FactorResult> results(factors.size());
    const std::vector<double> inverse =
        m_gaps && !factors.empty() ? inverses(std::min(factors.back(), m_size)) : std::vector<double>();
    auto single = [&](Statistic statistic, std::int64_t m) {
        if (!takesFactor(statistic, m) || m > maxAveragingFactor(statistic, m_size)) return Deviation{};
        switch (statistic) {
            case Statistic::Mtot:
            case Statistic::Ttot:
            case Statistic::Htot:
                return totalDeviation(statistic, m, progress);
            case Statistic::Theo1:
                return theo1(m, progress);
            case Statistic::Mtie:
            case Statistic::Tierms:
                return timeInterval(statistic, m);
            default:
                return m_gaps ? deviationImpl<true>(statistic, m, inverse.data())
                              : deviationImpl<false>(statistic, m, nullptr);
        }
    };
    // Theo1's bias terms are work of their own beside the factors.
    const std::vector<std::int64_t> biasTerms =
        wanted(Statistic::Theo1) ? theo1BiasTerms() : std::vector<std::int64_t>();
    std::vector<double> biasResults(biasTerms.size(), kMissing);
    std::vector<char> biasDone(biasTerms.size(), 0);
    auto work = [&](std::size_t f) {
        if (f >= factors.size()) {
            const std::size_t t = f - factors.size();
            biasResults[t] = theo1BiasTerm(biasTerms[t], progress);
            biasDone[t] = !progress.isCancelled();
            return;
        }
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
        bool any = false;
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            const Statistic statistic = statistics[s];
            Deviation d;
            if (!fused) {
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
            any = any || d.n > 0;
        }
        if (progress.isCancelled()) return;  // a long statistic may have stopped part way
        if (any) {
            r.noise = noiseSums(m);
            if (r.noise.count[1] >= kB1Averages && r.noise.count[1] < kLag1Averages) {
                const Deviation mdev = single(Statistic::Mdev, m), oadev = single(Statistic::Oadev, m);
                if (mdev.n > 0 && oadev.sigma > 0)
                    r.noise.ratioR = mdev.sigma * mdev.sigma / (oadev.sigma * oadev.sigma);
            }
        }
        r.done = true;
    };

    // Theo1's bias terms first, then the factors, each the largest first, so that the long ones do
    // not come last. The first failure stops the others and reaches the caller, a cancel stops them.
    const std::size_t tasks = factors.size() + biasTerms.size();
    const std::size_t pool = threads > 0 ? static_cast<std::size_t>(threads)
                                         : std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    std::mutex reporting;
    std::int64_t finished = 0;
    BackgroundTask::runParts(
        tasks, pool,
        [&](std::size_t part) {
            work(tasks - 1 - part);
            const std::lock_guard<std::mutex> lock(reporting);
            ++finished;
            if (progress.report) progress.report(finished, static_cast<std::int64_t>(tasks));
        },
        progress.cancelled);

    // Theo1 is reported only with its whole bias.
    const bool biasWhole = std::all_of(biasDone.begin(), biasDone.end(), [](char done) { return done; });
    const double theo1Bias = meanOfPresent(biasResults);

    // Noise types in ascending order of factor: each keeps the one before where none can be told.
    std::vector<std::vector<StabilityPoint>> perStatistic(statistics.size());
    int allan = 0, hadamard = 0;
    for (std::size_t f = 0; f < factors.size(); ++f) {
        const FactorResult& r = results[f];
        if (!r.done) continue;
        bool identified = false;
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            const Deviation& d = r.deviations[s];
            if (d.n <= 0) continue;
            if (!identified) {
                allan = decideNoise(r.noise, false, allan);
                hadamard = decideNoise(r.noise, true, hadamard);
                identified = true;
            }
            const Statistic statistic = statistics[s];
            if (statistic == Statistic::Theo1 && !biasWhole) continue;
            perStatistic[s].push_back(
                finish(statistic, factors[f], d, isHadamard(statistic) ? hadamard : allan, theo1Bias));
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
