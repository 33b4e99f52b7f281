// Confidence of the stability statistics: the equivalent degrees of freedom of each statistic for
// a power-law noise (by the general algorithm for variances built from differences of averaged
// phase), and the chi-squared quantiles that turn them into bounds.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "analysis/stability.h"
#include "analysis/statistics_table.h"

namespace orvanel::analysis {

namespace {

// Generalised autocovariance of the phase for noise alpha, integrated twice; its second difference
// over a width h, divided by h squared, is the covariance of the phase averaged over h.
double sw(double t, int alpha) {
    const double a = std::fabs(t);
    if (a == 0) return 0;
    switch (alpha) {
        case 2:
            return -a;
        case 1:
            return a * a * std::log(a);
        case 0:
            return a * a * a;
        case -1:
            return -a * a * a * a * std::log(a);
        case -2:
            return -std::pow(a, 5);
        case -3:
            return std::pow(a, 6) * std::log(a);
        case -4:
            return std::pow(a, 7);
    }
    return 0;
}

// Covariance of the phase averaged over 1/F of tau (F = m: one sample, unmodified statistics;
// F = 1: the whole of tau, the modified ones), t in units of tau.
double sx(double t, double F, int alpha) {
    if (std::isinf(F)) return sw(t, alpha + 2);  // point samples of the phase
    const double h = 1 / F;
    if (alpha == 2) return 2 * F * std::max(0.0, 1 - F * std::fabs(t));  // exact, no cancellation
    if (F > 1000) {
        // Narrow averaging: the limit, which is the next noise's function (for alpha <= 0, up to
        // a factor and terms the differences below cancel), or a series where t is far from h.
        if (alpha <= 0) return sw(t, alpha + 2);
        const double a = std::fabs(t);
        if (a > 10 * h) return -(2 * std::log(a) + 3 - h * h / (6 * a * a));
    }
    return F * F * (2 * sw(t, alpha) - sw(t - h, alpha) - sw(t + h, alpha));
}

// Covariance of the d-th differences, at lag t (units of tau).
double sz(double t, double F, int alpha, int d) {
    static const double kBinomial[4][4] = {{1, 0, 0, 0}, {2, -1, 0, 0}, {6, -4, 1, 0}, {20, -15, 6, -1}};
    double value = kBinomial[d][0] * sx(t, F, alpha);
    for (int k = 1; k <= d; ++k) value += kBinomial[d][k] * (sx(t - k, F, alpha) + sx(t + k, F, alpha));
    return value;
}

// edf of the mean of M squared summands, one every 1/S of tau, covariance sz. The unmodified
// statistics (F = m) see point samples of the phase for the frequency noises; only the phase
// noises need the averaging over one sample that bounds their bandwidth.
double differencesEdf(int alpha, int d, double m, double F, double S, double M) {
    if (M < 1) return 0;
    if (F == m && m > 1 && alpha <= 0) F = std::numeric_limits<double>::infinity();
    if (F == 1 && m == 1 && alpha <= 0) F = std::numeric_limits<double>::infinity();
    const double J = std::min(M, (d + 1) * S);
    const double z0 = sz(0, F, alpha, d);
    double sum = z0 * z0;
    // Past a few thousand lags the sum is taken on a coarser grid of the same lags, each point
    // standing for `step` of them.
    constexpr double kLags = 4000;
    const double step = std::max(1.0, std::ceil(J / kLags));
    for (double j = step; j < J; j += step) {
        const double z = sz(j / S, F, alpha, d);
        sum += 2 * step * (1 - j / M) * z * z;
    }
    if (J < M) {
        const double z = sz(J / S, F, alpha, d);
        sum += (1 - J / M) * z * z;
    }
    return z0 * z0 * M / sum;
}

// lgamma also sets the C library's global signgam, so two analyses on two threads (the live
// stability and a summary, or the factors run side by side) would race on it.
double logGamma(double a) {
    static std::mutex signgamInUse;
    const std::lock_guard<std::mutex> lock(signgamInUse);
    return std::lgamma(a);
}

// Regularised lower incomplete gamma function P(a, x).
double gammaP(double a, double x) {
    if (x <= 0) return 0;
    const double logPrefix = a * std::log(x) - x - logGamma(a);
    if (x < a + 1) {
        double term = 1 / a, total = term;
        for (int k = 1; k < 10000; ++k) {
            term *= x / (a + k);
            total += term;
            if (std::fabs(term) < std::fabs(total) * 1e-16) break;
        }
        return std::exp(logPrefix) * total;
    }
    // Continued fraction for Q (modified Lentz).
    constexpr double kTiny = 1e-300;
    double b = x + 1 - a, c = 1 / kTiny, dd = 1 / b, h = dd;
    for (int i = 1; i < 10000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        dd = an * dd + b;
        if (std::fabs(dd) < kTiny) dd = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        dd = 1 / dd;
        const double delta = dd * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-16) break;
    }
    return 1 - std::exp(logPrefix) * h;
}

}  // namespace

double chiSquaredQuantile(double probability, double dof) {
    if (!(dof > 0) || !(probability > 0) || !(probability < 1))
        return std::numeric_limits<double>::quiet_NaN();
    // Bisection on a bracket that surely holds the quantile, in the log of x.
    double lo = 1e-300, hi = std::max(10.0, dof * 10 + 100);
    while (gammaP(dof / 2, hi / 2) < probability) hi *= 2;
    for (int i = 0; i < 400 && hi - lo > hi * 1e-14; ++i) {
        const double x = std::sqrt(lo * hi);
        if (gammaP(dof / 2, x / 2) < probability)
            lo = x;
        else
            hi = x;
    }
    return 0.5 * (lo + hi);
}

double htotBias(int alpha) {
    switch (std::clamp(alpha, -4, 2)) {
        case 0:
            return -0.005;
        case -1:
            return -0.149;
        case -2:
            return -0.229;
        case -3:
            return -0.283;
        case -4:
            return -0.321;
        default:
            return 0;  // the phase noises: HTOT is meant for frequency noise
    }
}

double equivalentDegreesOfFreedom(Statistic statistic, int alpha, std::int64_t af, std::int64_t points,
                                  std::int64_t samples) {
    if (points <= 0) return 0;
    const double m = static_cast<double>(af), n = static_cast<double>(points);
    auto edf = [&](int d, double F, double S) {
        const int a = std::clamp(alpha, d == 2 ? -2 : -4, 2);
        return differencesEdf(a, d, m, F, S, n);
    };
    const double N = static_cast<double>(samples);
    const EdfModel& model = statisticRow(statistic).edf;
    const auto differences = [&] { return edf(model.d, model.fIsFactor ? m : 1, model.sIsFactor ? m : 1); };
    switch (model.kind) {
        case EdfModel::None:
            return 0;
        case EdfModel::ModifiedTotal: {
            // b T/tau - c, T the record's length.
            static const double kB[] = {0.75, 0.85, 1.10, 1.20, 1.90}, kC[] = {0.31, 0.50, 1.20, 1.40, 2.10};
            const int i = std::clamp(alpha, -2, 2) + 2;
            return std::max(kB[i] * N / m - kC[i], 1.0);
        }
        case EdfModel::HadamardTotal: {
            // (N/m) / (b0 + b1 m/N) for the frequency noises; otherwise, and at factor 1 where HTOT is
            // the Hadamard deviation, the overlapping Hadamard deviation's.
            static const double kB0[] = {0.938, 0.868, 0.559}, kB1[] = {1.696, 1.140, 1.004};
            if (af > 1 && alpha <= 0 && alpha >= -2) {
                const int i = alpha + 2;
                return (N / m) / (kB0[i] + kB1[i] * m / N);
            }
            return differences();
        }
        case EdfModel::Theo1: {
            // Of N phase values, r = 0.75 m.
            const double n = N + 1, r = 0.75 * m;
            switch (std::clamp(alpha, -2, 2)) {
                case 2:
                    return 0.86 * (n + 1) * (n - 4 * r / 3) / (n - r) * r / (r + 1.14);
                case 1:
                    return (4.798 * n * n - 6.374 * n * r + 12.387 * r) / (std::sqrt(r + 36.6) * (n - r)) * r /
                           (r + 0.3);
                case 0:
                    return ((4.1 * n + 0.8) / r - (3.1 * n + 6.5) / n) * std::pow(r, 1.5) / (std::pow(r, 1.5) + 5.2);
                case -1:
                    return (2 * n * n - 1.3 * n * r - 3.5 * r) / (n * r) * r * r * r / (r * r * r + 2.3);
                default:
                    return (4.4 * n - 2) / (2.9 * r) *
                           ((4.4 * n - 1) * (4.4 * n - 1) - 8.6 * r * (4.4 * n - 1) + 11.4 * r * r) /
                           ((4.4 * n - 3) * (4.4 * n - 3));
            }
        }
        case EdfModel::Differences:
            return differences();
        case EdfModel::Total: {
            // For the frequency noises, b T/tau - c with the record length T; for the phase noises, the
            // overlapping Allan deviation's.
            const double ratio = (n + 1) / m;
            switch (std::clamp(alpha, -2, 2)) {
                case 0:
                    return 1.50 * ratio;
                case -1:
                    return std::max(1.17 * ratio - 0.22, 1.0);
                case -2:
                    return std::max(0.93 * ratio - 0.36, 1.0);
                default: {
                    // The overlapping Allan deviation's for its inner terms, those without the
                    // reflected ones at both ends (N - 2m + 1 without gaps).
                    const double overlapping = std::max(n - 2 * (m - 1), 1.0);
                    return differencesEdf(std::clamp(alpha, -2, 2), 2, m, m, m, overlapping);
                }
            }
        }
    }
    return 0;
}

}  // namespace orvanel::analysis
