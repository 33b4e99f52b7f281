#pragma once
// The inner loops of the statistics whose time grows with N times the factor (MTOT, TTOT, HTOT,
// Theo1), eight subsequences or starts side by side. Built for the machine's widest vectors where
// the processor has them (AVX2 and FMA on x86-64 Linux), else for the baseline; both give the
// same sums to the last few digits.
#include <cstdint>

namespace orvanel::analysis::kernels {

// The total deviations' sums of `count` subsequences of 3m values u(s), u(s + 1), ..., s = 0 ..
// count - 1 (u has count + 3m - 1 values): each detrended by its slope, extended at both ends by
// its mirror image to 9m values, the sum of the squares of its 6m second differences of m-sums.
// zu0[s] is the first of those differences on u as it is (U1 - 2 U2 + U3 over the three m-blocks),
// slope[s] the subsequence's slope: the phase for MTOT and TTOT, the frequency for HTOT.
long double totalSums(const double* u, std::int64_t m, std::int64_t count, const double* zu0,
                      const double* slope);

// Theo1's sum for `count` starts i = 0 .. count - 1 of the phase x (x has count + m values): over
// k = 1 .. m/2 of (1/k) times the sum of (x(i) - x(i + k) + x(i + m) - x(i + m - k))^2. With
// stride > 1 the starts are taken in blocks of kBlock every stride blocks, from the middle of each
// stride; *n gets the starts taken.
inline constexpr std::int64_t kBlock = 64;
long double theo1Sums(const double* x, std::int64_t m, std::int64_t count, std::int64_t stride,
                      std::int64_t* n);

}  // namespace orvanel::analysis::kernels
