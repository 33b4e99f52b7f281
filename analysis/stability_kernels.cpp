/*
 * Compiles the shared kernel body once or twice, each time in its own namespace against the Simd
 * type defined just before the include, and picks a build at run time. totalSums and theo1Sums
 * pass their arguments on unchanged, to the wide build where it exists and the processor supports
 * it, else to the baseline. The only state kept between calls is the cached answer of that
 * processor check.
 */
#include "analysis/stability_kernels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define ORVANEL_KERNELS_X86 1
#endif
#if defined(ORVANEL_KERNELS_X86) && defined(__GNUC__) && defined(__linux__)
// The wide build beside the baseline one, chosen once by what the processor has. Not on Windows:
// its compilers do not keep the stack aligned for the AVX registers they spill.
#define ORVANEL_KERNELS_WIDE 1
#endif
#if defined(__GNUC__)
#define ORVANEL_INLINE inline __attribute__((always_inline))
#else
#define ORVANEL_INLINE inline
#endif

namespace orvanel::analysis::kernels {

#ifdef ORVANEL_KERNELS_WIDE
// Only what is defined from here to the end of the wide namespace is built for the wide processor;
// the standard library's inline functions above keep the baseline build.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace wide {
// Must stand before the include, as the body derives its layout from kWidth: 8 / 4 gives two
// vectors per group of eight.
struct Simd {
    using V = __m256d;
    static constexpr int kWidth = 4;
    // Unaligned, because the body's pointers move by single doubles; an aligned load would fault.
    static ORVANEL_INLINE V load(const double* p) { return _mm256_loadu_pd(p); }
    static ORVANEL_INLINE V set(double v) { return _mm256_set1_pd(v); }
    static ORVANEL_INLINE V add(V a, V b) { return _mm256_add_pd(a, b); }
    static ORVANEL_INLINE V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static ORVANEL_INLINE V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    // Fused, so rounded once, where the baseline rounds the product and the sum; the last digits
    // can differ.
    static ORVANEL_INLINE V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static ORVANEL_INLINE V fnmadd(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
    static ORVANEL_INLINE double lanes(V v) {
        // The aligned store below needs this 32-byte alignment.
        alignas(32) double d[4];
        _mm256_store_pd(d, v);
        return (d[0] + d[1]) + (d[2] + d[3]);
    }
};
#include "analysis/stability_kernels_body.h"
}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace baseline {
#ifdef ORVANEL_KERNELS_X86
// SSE2 belongs to every x86-64 processor, so this build needs no run-time check.
struct Simd {
    using V = __m128d;
    static constexpr int kWidth = 2;
    static ORVANEL_INLINE V load(const double* p) { return _mm_loadu_pd(p); }
    static ORVANEL_INLINE V set(double v) { return _mm_set1_pd(v); }
    static ORVANEL_INLINE V add(V a, V b) { return _mm_add_pd(a, b); }
    static ORVANEL_INLINE V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static ORVANEL_INLINE V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static ORVANEL_INLINE V fmadd(V a, V b, V c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static ORVANEL_INLINE V fnmadd(V a, V b, V c) { return _mm_sub_pd(c, _mm_mul_pd(a, b)); }
    static ORVANEL_INLINE double lanes(V v) {
        alignas(16) double d[2];
        _mm_store_pd(d, v);
        return d[0] + d[1];
    }
};
#else
// One double per vector: the body then runs eight scalars side by side.
struct Simd {
    using V = double;
    static constexpr int kWidth = 1;
    static V load(const double* p) { return *p; }
    static V set(double v) { return v; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V fmadd(V a, V b, V c) { return a * b + c; }
    static V fnmadd(V a, V b, V c) { return c - a * b; }
    static double lanes(V v) { return v; }
};
#endif
#include "analysis/stability_kernels_body.h"
}  // namespace baseline

namespace {
#ifdef ORVANEL_KERNELS_WIDE
// Both features are tested because the wide build is compiled for both; running it without either
// could stop on an illegal instruction.
bool wideKernels() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif
}  // namespace

// m must be at least 1, since the grouped path divides by it. A count of 21 runs as two groups of
// eight and five single subsequences; 0 gives 0.
long double totalSums(const double* u, std::int64_t m, std::int64_t count, const double* zu0,
                      const double* slope) {
#ifdef ORVANEL_KERNELS_WIDE
    if (wideKernels()) return wide::totalBody(u, m, count, zu0, slope);
#endif
    return baseline::totalBody(u, m, count, zu0, slope);
}

// stride must be at least 1, or the block loop never advances. With count 1000 and stride 4,
// blocks 2, 6, 10 and 14 of 16 are taken, so *n is 256. The sum is not scaled up for skipped
// starts, and *n can be 0: count 100 has two blocks, and stride 4 starts at block 2.
long double theo1Sums(const double* x, std::int64_t m, std::int64_t count, std::int64_t stride,
                      std::int64_t* n) {
#ifdef ORVANEL_KERNELS_WIDE
    if (wideKernels()) return wide::theo1Body(x, m, count, stride, n);
#endif
    return baseline::theo1Body(x, m, count, stride, n);
}

}  // namespace orvanel::analysis::kernels
