#include "analysis/stability.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanel::analysis {

namespace {

struct StatisticInfo {
    Statistic statistic;
    const char* name;
    const char* title;
};
constexpr StatisticInfo kInfo[] = {
    {Statistic::Adev, "adev", "ADEV"},          {Statistic::Oadev, "oadev", "Overlapping ADEV"},
    {Statistic::Mdev, "mdev", "MDEV"},          {Statistic::Tdev, "tdev", "TDEV"},
    {Statistic::Hdev, "hdev", "HDEV"},          {Statistic::Ohdev, "ohdev", "Overlapping HDEV"},
    {Statistic::Totdev, "totdev", "TOTDEV"},
};

bool isHadamard(Statistic s) {
    return s == Statistic::Hdev || s == Statistic::Ohdev;
}

// Sums of squares: blocks of terms in double with four accumulators, each block added in long
// double, so that millions of terms lose nothing that matters and the loop stays fast.
template <class Term>
long double sumSquares(std::int64_t begin, std::int64_t end, Term term) {
    long double total = 0;
    std::int64_t i = begin;
    while (i < end) {
        const std::int64_t stop = std::min(end, i + 1024);
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (; i + 4 <= stop; i += 4) {
            const double t0 = term(i), t1 = term(i + 1), t2 = term(i + 2), t3 = term(i + 3);
            a0 += t0 * t0;
            a1 += t1 * t1;
            a2 += t2 * t2;
            a3 += t3 * t3;
        }
        for (; i < stop; ++i) {
            const double t = term(i);
            a0 += t * t;
        }
        total += static_cast<long double>((a0 + a1) + (a2 + a3));
    }
    return total;
}

// The same for terms that may be missing: term(i, value) says whether there is one.
template <class Term>
long double sumSquaresChecked(std::int64_t begin, std::int64_t end, Term term, std::int64_t& n) {
    long double total = 0;
    std::int64_t i = begin;
    while (i < end) {
        const std::int64_t stop = std::min(end, i + 1024);
        double block = 0;
        for (; i < stop; ++i) {
            double t;
            if (term(i, t)) {
                block += t * t;
                ++n;
            }
        }
        total += static_cast<long double>(block);
    }
    return total;
}

// Window sums over the prefix sums, with or without counts of the values present.
template <bool Gaps>
struct Windows {
    const double* sum;
    const std::int32_t* count;
    std::int64_t size;

    // Average of the values present in [a, a + m); false when there is none.
    bool average(std::int64_t a, std::int64_t m, double& value) const {
        if constexpr (Gaps) {
            const std::int32_t c = count[a + m] - count[a];
            if (c == 0) return false;
            value = (sum[a + m] - sum[a]) / c;
        } else {
            value = (sum[a + m] - sum[a]) / static_cast<double>(m);
        }
        return true;
    }
    // The same on the data reflected at both ends (..., y1, y0 | y0, y1, ... | y(N-1), y(N-2), ...),
    // for windows that reach at most one data length beyond either end.
    bool reflectedAverage(std::int64_t a, std::int64_t m, double& value) const {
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
        if (c == 0) return false;
        value = s / static_cast<double>(c);
        return true;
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
    case 2: return QStringLiteral("white PM");
    case 1: return QStringLiteral("flicker PM");
    case 0: return QStringLiteral("white FM");
    case -1: return QStringLiteral("flicker FM");
    case -2: return QStringLiteral("random walk FM");
    case -3: return QStringLiteral("flicker walk FM");
    case -4: return QStringLiteral("random run FM");
    default: return QString::number(alpha);
    }
}

std::int64_t maxAveragingFactor(Statistic statistic, std::int64_t samples) {
    switch (statistic) {
    case Statistic::Adev:
    case Statistic::Oadev:
    case Statistic::Totdev: return samples >= 2 ? samples / 2 : 0;
    case Statistic::Mdev:
    case Statistic::Tdev: return samples >= 2 ? (samples + 1) / 3 : 0;
    case Statistic::Hdev:
    case Statistic::Ohdev: return samples >= 3 ? samples / 3 : 0;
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
    : m_y(y), m_tau0(tau0), m_size(static_cast<std::int64_t>(y.size())) {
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
    // Compensated running sum: each stored prefix is the exact sum rounded once.
    double s = 0, carry = 0;
    std::int32_t c = 0;
    m_sum[0] = 0;
    if (m_gaps) m_count[0] = 0;
    for (std::int64_t i = 0; i < m_size; ++i) {
        const double v = y[static_cast<std::size_t>(i)];
        if (!std::isnan(v)) {
            const double term = (v - mean) - carry;
            const double next = s + term;
            carry = (next - s) - term;
            s = next;
            ++c;
        }
        m_sum[static_cast<std::size_t>(i) + 1] = s;
        if (m_gaps) m_count[static_cast<std::size_t>(i) + 1] = c;
    }
}

StabilityAnalysis::Deviation StabilityAnalysis::deviation(Statistic statistic, std::int64_t af) const {
    if (af < 1 || af > maxAveragingFactor(statistic, m_size)) return {};
    return m_gaps ? deviationImpl<true>(statistic, af) : deviationImpl<false>(statistic, af);
}

template <bool Gaps>
StabilityAnalysis::Deviation StabilityAnalysis::deviationImpl(Statistic statistic, std::int64_t m) const {
    const Windows<Gaps> w{m_sum.data(), Gaps ? m_count.data() : nullptr, m_size};
    const double* s = m_sum.data();
    const std::int64_t size = m_size;
    const double inv = 1.0 / static_cast<double>(m);
    long double total = 0;
    std::int64_t n = 0;
    double divisor = 2;  // Allan family; 6 for Hadamard

    switch (statistic) {
    case Statistic::Adev: {
        const std::int64_t blocks = size / m;
        if constexpr (Gaps) {
            total = sumSquaresChecked(0, blocks - 1, [&](std::int64_t k, double& t) {
                double a, b;
                if (!w.average(k * m, m, a) || !w.average((k + 1) * m, m, b)) return false;
                t = b - a;
                return true;
            }, n);
        } else {
            n = blocks - 1;
            total = sumSquares(0, n, [&](std::int64_t k) {
                return (s[(k + 2) * m] - 2 * s[(k + 1) * m] + s[k * m]) * inv;
            });
        }
        break;
    }
    case Statistic::Oadev: {
        const std::int64_t end = size - 2 * m + 1;
        if constexpr (Gaps) {
            total = sumSquaresChecked(0, end, [&](std::int64_t i, double& t) {
                double a, b;
                if (!w.average(i, m, a) || !w.average(i + m, m, b)) return false;
                t = b - a;
                return true;
            }, n);
        } else {
            n = end;
            total = sumSquares(0, end, [&](std::int64_t i) { return (s[i + 2 * m] - 2 * s[i + m] + s[i]) * inv; });
        }
        break;
    }
    case Statistic::Hdev: {
        const std::int64_t blocks = size / m;
        divisor = 6;
        if constexpr (Gaps) {
            total = sumSquaresChecked(0, blocks - 2, [&](std::int64_t k, double& t) {
                double a, b, c;
                if (!w.average(k * m, m, a) || !w.average((k + 1) * m, m, b) || !w.average((k + 2) * m, m, c))
                    return false;
                t = c - 2 * b + a;
                return true;
            }, n);
        } else {
            n = blocks - 2;
            total = sumSquares(0, n, [&](std::int64_t k) {
                return (s[(k + 3) * m] - 3 * s[(k + 2) * m] + 3 * s[(k + 1) * m] - s[k * m]) * inv;
            });
        }
        break;
    }
    case Statistic::Ohdev: {
        const std::int64_t end = size - 3 * m + 1;
        divisor = 6;
        if constexpr (Gaps) {
            total = sumSquaresChecked(0, end, [&](std::int64_t i, double& t) {
                double a, b, c;
                if (!w.average(i, m, a) || !w.average(i + m, m, b) || !w.average(i + 2 * m, m, c)) return false;
                t = c - 2 * b + a;
                return true;
            }, n);
        } else {
            n = end;
            total = sumSquares(0, end, [&](std::int64_t i) {
                return (s[i + 3 * m] - 3 * s[i + 2 * m] + 3 * s[i + m] - s[i]) * inv;
            });
        }
        break;
    }
    case Statistic::Mdev:
    case Statistic::Tdev: {
        // Window of m consecutive differences of adjacent averages, slid one value at a time.
        const std::int64_t differences = size - 2 * m + 1;  // d(i), i < differences
        const std::int64_t windows = size - 3 * m + 2;      // R(j), j < windows
        auto difference = [&](std::int64_t i, double& t) {
            double a, b;
            if (!w.average(i, m, a) || !w.average(i + m, m, b)) return false;
            t = b - a;
            return true;
        };
        long double window = 0;
        std::int64_t missing = 0;
        for (std::int64_t i = 0; i < m && i < differences; ++i) {
            double t;
            if (difference(i, t))
                window += t;
            else
                ++missing;
        }
        double block = 0;
        int inBlock = 0;
        for (std::int64_t j = 0; j < windows; ++j) {
            if (missing == 0) {
                const double r = static_cast<double>(window);
                block += r * r;
                ++n;
                if (++inBlock == 1024) {
                    total += block;
                    block = 0;
                    inBlock = 0;
                }
            }
            if (j + 1 < windows) {
                double t;
                if (difference(j, t))
                    window -= t;
                else
                    --missing;
                if (difference(j + m, t))
                    window += t;
                else
                    ++missing;
            }
        }
        total += block;
        total /= static_cast<long double>(m) * m;
        break;
    }
    case Statistic::Totdev: {
        // Differences of adjacent averages around every inner point of the data, the data reflected
        // at both ends where a window reaches beyond them.
        auto term = [&](std::int64_t p, double& t) {
            double a, b;
            if (!w.reflectedAverage(p - m, m, a) || !w.reflectedAverage(p, m, b)) return false;
            t = b - a;
            return true;
        };
        const std::int64_t innerBegin = m, innerEnd = size - m + 1;  // both windows inside
        total += sumSquaresChecked(1, std::min(innerBegin, size), term, n);
        if constexpr (Gaps) {
            total += sumSquaresChecked(innerBegin, innerEnd, term, n);
        } else {
            if (innerEnd > innerBegin) {
                n += innerEnd - innerBegin;
                total += sumSquares(innerBegin, innerEnd,
                                    [&](std::int64_t p) { return (s[p + m] - 2 * s[p] + s[p - m]) * inv; });
            }
        }
        total += sumSquaresChecked(std::max(innerEnd, innerBegin), size, term, n);
        break;
    }
    }
    if (n <= 0) return {};
    double sigma = std::sqrt(static_cast<double>(total / (divisor * static_cast<long double>(n))));
    if (statistic == Statistic::Tdev) sigma *= m * m_tau0 / std::sqrt(3.0);
    return {sigma, n};
}

int StabilityAnalysis::identifyNoise(std::int64_t m, bool hadamard, int previous) const {
    if (m < 1 || m > m_size) return previous;
    const std::int64_t blocks = m_size / m;
    const int lowest = hadamard ? -4 : -2;
    auto block = [&](std::int64_t k, double& v) {
        return m_gaps ? Windows<true>{m_sum.data(), m_count.data(), m_size}.average(k * m, m, v)
                      : Windows<false>{m_sum.data(), nullptr, m_size}.average(k * m, m, v);
    };
    // The averages and their first and second differences, streamed twice: means first, then the
    // centred sums of squares and of lag-1 products.
    constexpr int kLevels = 3;
    long double sum[kLevels] = {}, squares[kLevels] = {}, lag[kLevels] = {}, rawDiffSquares = 0;
    std::int64_t count[kLevels] = {}, pairs[kLevels] = {}, diffPairs = 0;
    double mean[kLevels] = {};
    for (int pass = 0; pass < 2; ++pass) {
        double z[3] = {0, 0, 0};
        bool ok[3] = {false, false, false};
        double prev[kLevels] = {0, 0, 0};
        bool prevOk[kLevels] = {false, false, false};
        for (std::int64_t k = 0; k < blocks; ++k) {
            z[0] = z[1];
            ok[0] = ok[1];
            z[1] = z[2];
            ok[1] = ok[2];
            ok[2] = block(k, z[2]);
            const double level[kLevels] = {z[2], z[2] - z[1], z[2] - 2 * z[1] + z[0]};
            const bool levelOk[kLevels] = {ok[2], ok[2] && ok[1], ok[2] && ok[1] && ok[0]};
            for (int d = 0; d < kLevels; ++d) {
                if (!levelOk[d]) {
                    prevOk[d] = false;
                    continue;
                }
                if (pass == 0) {
                    sum[d] += level[d];
                    ++count[d];
                } else {
                    const double c = level[d] - mean[d];
                    squares[d] += c * c;
                    if (prevOk[d]) {
                        lag[d] += c * (prev[d] - mean[d]);
                        ++pairs[d];
                    }
                    if (d == 1) {
                        rawDiffSquares += level[1] * level[1];
                        ++diffPairs;
                    }
                }
                prev[d] = level[d];
                prevOk[d] = true;
            }
        }
        if (pass == 0)
            for (int d = 0; d < kLevels; ++d) mean[d] = count[d] ? static_cast<double>(sum[d] / count[d]) : 0.0;
    }

    if (count[0] >= 30) {
        // Lag-1 autocorrelation: difference until the series is stationary enough.
        const int dmax = hadamard ? 2 : 1;
        for (int d = 0; d <= dmax; ++d) {
            if (squares[d] <= 0 || pairs[d] == 0) return previous;
            const double r1 = static_cast<double>(lag[d] / squares[d]);
            if (r1 <= -1) return 2;
            const double delta = r1 / (1 + r1);
            if (delta < 0.25 || d == dmax) {
                const int alpha = static_cast<int>(std::lround(-2 * (delta + d)));
                return std::clamp(alpha, lowest, 2);
            }
        }
        return previous;
    }
    if (count[0] >= 4 && diffPairs > 0) {
        // Too few averages for the autocorrelation: the ratio of their standard variance to their
        // Allan variance, against its expectation for each power law of tau.
        const double avar = static_cast<double>(rawDiffSquares / (2 * diffPairs));
        if (avar <= 0) return previous;
        const double b1 = static_cast<double>(squares[0] / (count[0] - 1)) / avar;
        const double N = static_cast<double>(count[0]);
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

StabilityPoint StabilityAnalysis::finish(Statistic statistic, std::int64_t af, const Deviation& d, int alpha) const {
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
                                                       const ProgressHook& progress) const {
    std::vector<std::int64_t> factors = factorsGiven;
    std::sort(factors.begin(), factors.end());
    factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
    std::vector<std::vector<StabilityPoint>> perStatistic(statistics.size());
    const auto total = static_cast<std::int64_t>(factors.size() * statistics.size());
    std::int64_t done = 0;
    int allan = 0, hadamard = 0;  // the last noise types found, kept where none can be told
    for (std::int64_t m : factors) {
        bool allanFound = false, hadamardFound = false;
        for (std::size_t s = 0; s < statistics.size(); ++s) {
            if (progress.isCancelled()) goto stop;
            const Statistic statistic = statistics[s];
            const Deviation d = deviation(statistic, m);
            if (d.n > 0) {
                const bool h = isHadamard(statistic);
                if (h && !hadamardFound) {
                    hadamard = identifyNoise(m, true, hadamard);
                    hadamardFound = true;
                } else if (!h && !allanFound) {
                    allan = identifyNoise(m, false, allan);
                    allanFound = true;
                }
                perStatistic[s].push_back(finish(statistic, m, d, h ? hadamard : allan));
            }
            ++done;
            if (progress.report) progress.report(done, total);
        }
    }
stop:
    std::vector<StabilityPoint> points;
    for (auto& v : perStatistic) points.insert(points.end(), v.begin(), v.end());
    return points;
}

}  // namespace orvanel::analysis
