#include "analysis/stability.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace orvanel::analysis {

namespace {

struct StatisticInfo {
    Statistic statistic;
    const char* name;
    const char* title;
};
constexpr StatisticInfo kInfo[] = {
    {Statistic::Adev, "adev", "ADEV"},       {Statistic::Oadev, "oadev", "Overlapping ADEV"},
    {Statistic::Mdev, "mdev", "MDEV"},       {Statistic::Tdev, "tdev", "TDEV"},
    {Statistic::Hdev, "hdev", "HDEV"},       {Statistic::Ohdev, "ohdev", "Overlapping HDEV"},
    {Statistic::Totdev, "totdev", "TOTDEV"},
};

bool isHadamard(Statistic s) {
    return s == Statistic::Hdev || s == Statistic::Ohdev;
}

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

    double average(std::int64_t a) const {
        if constexpr (Gaps)
            return (sum[a + m] - sum[a]) * inverse[count[a + m] - count[a]];
        else
            return (sum[a + m] - sum[a]) * inverseM;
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
        return c ? s / static_cast<double>(c) : kMissing;
    }
};

}  // namespace

QString statisticName(Statistic statistic) {
    for (const auto& i : kInfo)
        if (i.statistic == statistic) return QString::fromLatin1(i.name);
    return {};
}

QString statisticTitle(Statistic statistic) {
    for (const auto& i : kInfo)
        if (i.statistic == statistic) return QString::fromLatin1(i.title);
    return {};
}

std::optional<Statistic> statisticFromName(QStringView name) {
    for (const auto& i : kInfo)
        if (name.compare(QLatin1String(i.name), Qt::CaseInsensitive) == 0) return i.statistic;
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
    switch (statistic) {
        case Statistic::Adev:
        case Statistic::Oadev:
        case Statistic::Totdev:
            return samples >= 2 ? samples / 2 : 0;
        case Statistic::Mdev:
        case Statistic::Tdev:
            return samples >= 2 ? (samples + 1) / 3 : 0;
        case Statistic::Hdev:
        case Statistic::Ohdev:
            return samples >= 3 ? samples / 3 : 0;
    }
    return 0;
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

StabilityAnalysis::StabilityAnalysis(const std::vector<double>& y, double tau0)
    : m_tau0(tau0), m_size(static_cast<std::int64_t>(y.size())) {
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
    if (af < 1 || af > maxAveragingFactor(statistic, m_size)) return {};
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
    }
    if (n <= 0) return {};
    double sigma = std::sqrt(static_cast<double>(total / (divisor * static_cast<long double>(n))));
    if (statistic == Statistic::Tdev) sigma *= m * m_tau0 / std::sqrt(3.0);
    return {sigma, n};
}

StabilityAnalysis::NoiseSums StabilityAnalysis::noiseSums(std::int64_t m) const {
    // The non-overlapping averages z and their first and second differences in one pass: raw sums,
    // centred afterwards. The data's mean is already out, so the sums cancel little.
    NoiseSums r;
    if (m < 1 || m > m_size) return r;
    const std::int64_t blocks = m_size / m;
    const double* sums = m_sum.data();
    const std::int32_t* counts = m_gaps ? m_count.data() : nullptr;
    const double inverseM = 1.0 / static_cast<double>(m);
    constexpr int L = NoiseSums::kLevels;
    double sum[L] = {}, squares[L] = {}, lag[L] = {}, first[L] = {}, second[L] = {};
    std::int64_t count[L] = {}, pairs[L] = {};
    double z0 = kMissing, z1 = kMissing;
    double prev[L] = {kMissing, kMissing, kMissing};
    for (std::int64_t k = 0; k < blocks; ++k) {
        const std::int64_t a = k * m, b = a + m;
        double z2;
        if (counts) {
            const std::int32_t c = counts[b] - counts[a];
            z2 = c > 0 ? (sums[b] - sums[a]) / c : kMissing;
        } else {
            z2 = (sums[b] - sums[a]) * inverseM;
        }
        const double level[L] = {z2, z2 - z1, z2 - 2 * z1 + z0};
        z0 = z1;
        z1 = z2;
        for (int d = 0; d < L; ++d) {
            const double v = level[d];
            const bool ok = v == v, pair = ok && prev[d] == prev[d];
            sum[d] += ok ? v : 0.0;
            squares[d] += ok ? v * v : 0.0;
            count[d] += ok;
            lag[d] += pair ? v * prev[d] : 0.0;
            first[d] += pair ? prev[d] : 0.0;
            second[d] += pair ? v : 0.0;
            pairs[d] += pair;
            prev[d] = v;
        }
    }
    for (int d = 0; d < L; ++d) {
        r.count[d] = count[d];
        r.pairs[d] = pairs[d];
        if (count[d] == 0) continue;
        const double mean = sum[d] / static_cast<double>(count[d]);
        r.squares[d] = squares[d] - sum[d] * mean;
        r.lag[d] = lag[d] - mean * (first[d] + second[d]) + static_cast<double>(pairs[d]) * mean * mean;
    }
    r.rawDiffSquares = squares[1];
    return r;
}

int StabilityAnalysis::decideNoise(const NoiseSums& r, bool hadamard, int previous) {
    const int lowest = hadamard ? -4 : -2;
    if (r.count[0] >= 30) {
        // Lag-1 autocorrelation: difference until the series is stationary enough.
        const int dmax = hadamard ? 2 : 1;
        for (int d = 0; d <= dmax; ++d) {
            if (r.squares[d] <= 0 || r.pairs[d] == 0) return previous;
            const double r1 = r.lag[d] / r.squares[d];
            if (r1 <= -1) return 2;
            const double delta = r1 / (1 + r1);
            if (delta < 0.25 || d == dmax) {
                const int alpha = static_cast<int>(std::lround(-2 * (delta + d)));
                return std::clamp(alpha, lowest, 2);
            }
        }
        return previous;
    }
    if (r.count[0] >= 4 && r.count[1] > 0) {
        // Too few averages for the autocorrelation: the ratio of their standard variance to their
        // Allan variance, against its expectation for each power law of tau.
        const double avar = r.rawDiffSquares / (2.0 * static_cast<double>(r.count[1]));
        if (avar <= 0) return previous;
        const double b1 = r.squares[0] / static_cast<double>(r.count[0] - 1) / avar;
        const double N = static_cast<double>(r.count[0]);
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
        // mu -2 covers both phase noises; the ratio cannot tell them apart: white PM is taken.
        return best == -2 ? 2 : -best - 1;
    }
    return previous;
}

int StabilityAnalysis::identifyNoise(std::int64_t m, bool hadamard, int previous) const {
    return decideNoise(noiseSums(m), hadamard, previous);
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

StabilityPoint StabilityAnalysis::finish(Statistic statistic, std::int64_t af, const Deviation& d,
                                         int alpha) const {
    StabilityPoint p{statistic, af, af * m_tau0, d.n, alpha, 0, 0, d.sigma, 0};
    p.edf = equivalentDegreesOfFreedom(statistic, alpha, af, d.n, m_size);
    if (p.edf > 0) {
        constexpr double kLow = (1 - 0.683) / 2, kHigh = 1 - kLow;
        p.sigmaMin = d.sigma * std::sqrt(p.edf / chiSquaredQuantile(kHigh, p.edf));
        p.sigmaMax = d.sigma * std::sqrt(p.edf / chiSquaredQuantile(kLow, p.edf));
    } else {
        p.sigmaMin = p.sigmaMax = d.sigma;
    }
    return p;
}

std::optional<StabilityPoint> StabilityAnalysis::compute(Statistic statistic, std::int64_t af) const {
    const Deviation d = deviation(statistic, af);
    if (d.n == 0) return std::nullopt;
    return finish(statistic, af, d, identifyNoise(af, isHadamard(statistic)));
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
    auto work = [&](std::size_t f) {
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
        auto single = [&](Statistic statistic) {
            if (m < 1 || m > maxAveragingFactor(statistic, m_size)) return Deviation{};
            return m_gaps ? deviationImpl<true>(statistic, m, inverse.data())
                          : deviationImpl<false>(statistic, m, nullptr);
        };
        bool any = false;
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            const Statistic statistic = statistics[s];
            if (m > maxAveragingFactor(statistic, m_size)) continue;
            Deviation d;
            if (!fused) {
                d = single(statistic);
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
                        d = single(statistic);
                }
            }
            r.deviations[s] = d;
            any = any || d.n > 0;
        }
        if (any) r.noise = noiseSums(m);
        r.done = true;
    };

    // Largest factors first, so that the long ones do not come last.
    if (threads <= 0)
        threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threads), std::max<std::size_t>(1, factors.size())));
    std::mutex mutex;
    std::int64_t finished = 0;
    std::size_t next = factors.size();
    auto worker = [&] {
        for (;;) {
            std::size_t f;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next == 0 || progress.isCancelled()) return;
                f = --next;
            }
            work(f);
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            if (progress.report) progress.report(finished, static_cast<std::int64_t>(factors.size()));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();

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
            perStatistic[s].push_back(
                finish(statistic, factors[f], d, isHadamard(statistic) ? hadamard : allan));
        }
    }
    std::vector<StabilityPoint> points;
    for (auto& v : perStatistic) points.insert(points.end(), v.begin(), v.end());
    return points;
}

}  // namespace orvanel::analysis
