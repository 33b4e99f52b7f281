#pragma once
// Power-law noise as fractional frequency, for tests and benchmarks: white PM (alpha 2), flicker
// PM (1), white FM (0), flicker FM (-1) and random walk FM (-2), unit white noise at their root.
// Flicker noise is white noise through Kasdin and Walter's filter h(0) = 1,
// h(k) = h(k - 1) (k - 1/2) / k, applied by the FFT; the phase noises are the first difference of
// a white or flicker phase. Deterministic for a seed on every library (Box-Muller on the standard
// 64-bit engine).
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace orvanel::test {

namespace power_law_detail {

inline std::vector<double> white(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<double> w(size);
    constexpr double kPi = 3.14159265358979323846;
    for (std::size_t i = 0; i < size; i += 2) {
        const double u1 = (static_cast<double>(random() >> 11) + 1.0) * 0x1.0p-53;
        const double u2 = static_cast<double>(random() >> 11) * 0x1.0p-53;
        const double r = std::sqrt(-2.0 * std::log(u1));
        w[i] = r * std::cos(2 * kPi * u2);
        if (i + 1 < size) w[i + 1] = r * std::sin(2 * kPi * u2);
    }
    return w;
}

// In place, radix 2; inverse without the 1/n.
inline void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    constexpr double kPi = 3.14159265358979323846;
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2 * kPi / static_cast<double>(length) * (inverse ? 1 : -1);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w(1);
            for (std::size_t j = 0; j < length / 2; ++j) {
                const std::complex<double> u = a[i + j], v = a[i + j + length / 2] * w;
                a[i + j] = u + v;
                a[i + j + length / 2] = u - v;
                w *= unit;
            }
        }
    }
}

// White noise through the flicker filter, the first `size` values of the linear convolution.
inline std::vector<double> flicker(std::size_t size, std::uint64_t seed) {
    const std::vector<double> w = white(size, seed);
    std::size_t n = 1;
    while (n < 2 * size) n <<= 1;
    std::vector<std::complex<double>> a(n), h(n);
    double hk = 1;
    for (std::size_t k = 0; k < size; ++k) {
        if (k > 0) hk *= (static_cast<double>(k) - 0.5) / static_cast<double>(k);
        h[k] = hk;
        a[k] = w[k];
    }
    fft(a, false);
    fft(h, false);
    for (std::size_t i = 0; i < n; ++i) a[i] *= h[i];
    fft(a, true);
    std::vector<double> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = a[i].real() / static_cast<double>(n);
    return out;
}

}  // namespace power_law_detail

inline std::vector<double> powerLawNoise(int alpha, std::size_t size, std::uint64_t seed) {
    using namespace power_law_detail;
    std::vector<double> y(size);
    switch (alpha) {
        case 2:
        case 1: {
            const std::vector<double> x = alpha == 2 ? white(size + 1, seed) : flicker(size + 1, seed);
            for (std::size_t i = 0; i < size; ++i) y[i] = x[i + 1] - x[i];
            break;
        }
        case 0:
            y = white(size, seed);
            break;
        case -1:
            y = flicker(size, seed);
            break;
        default: {
            const std::vector<double> w = white(size, seed);
            double walk = 0;
            for (std::size_t i = 0; i < size; ++i) y[i] = walk += w[i];
            break;
        }
    }
    return y;
}

}  // namespace orvanel::test
