// The body of the kernels (analysis/stability_kernels.cpp), no header of its own: included once
// per instruction set inside a namespace that defines Simd: V (a vector of Simd::kWidth doubles), load, set,
// add, sub, mul, fmadd (a * b + c), fnmadd (c - a * b) and lanes (the sum of a vector's doubles). Eight
// subsequences or starts go side by side, in kVectors vectors.

constexpr int kVectors = 8 / Simd::kWidth;
using V = Simd::V;

// The differences Z(i) from i = first to last (within one sixth of them, where each of the four
// places i, i + m, i + 2m, i + 3m of the extended sequence moves one way): their squares summed
// into acc. With e(k) the extended sequence, Z moves along by e(i + 3m) - 3e(i + 2m) + 3e(i + m)
// - e(i); on the values as they are (zu), the trend coming out as slope times the same on the
// indices (zc).
template <int W>
ORVANEL_INLINE void totalRun(const double* u, std::int64_t m, std::int64_t first, std::int64_t last,
                             V (&zu)[W], double& zc, const V (&slope)[W], V (&acc)[W], V (&lastZ)[W]) {
    const std::int64_t L = 3 * m;
    const auto idx = [L](std::int64_t k) { return k < L ? L - 1 - k : k < 2 * L ? k - L : 3 * L - 1 - k; };
    const auto dir = [L](std::int64_t k) -> std::int64_t { return k >= L && k < 2 * L ? 1 : -1; };
    const double* p0 = u + idx(first);
    const double* p1 = u + idx(first + m);
    const double* p2 = u + idx(first + 2 * m);
    const double* p3 = u + idx(first + 3 * m);
    const std::int64_t s0 = dir(first), s1 = dir(first + m), s2 = dir(first + 2 * m), s3 = dir(first + 3 * m);
    double c =
        static_cast<double>(idx(first + 3 * m) - 3 * idx(first + 2 * m) + 3 * idx(first + m) - idx(first));
    const double cStep = static_cast<double>(s3 - 3 * s2 + 3 * s1 - s0);
    V z[W], a[W], s[W], y[W];
    for (int w = 0; w < W; ++w) {
        z[w] = zu[w];
        a[w] = acc[w];
        s[w] = slope[w];
        y[w] = Simd::set(0.0);
    }
    const V three = Simd::set(3.0);
    double t = zc;
    for (std::int64_t n = last - first + 1; n > 0; --n) {
        const V tv = Simd::set(t);
#pragma GCC unroll 8
        for (int w = 0; w < W; ++w) {
            const int o = w * Simd::kWidth;
            y[w] = Simd::fnmadd(s[w], tv, z[w]);
            a[w] = Simd::fmadd(y[w], y[w], a[w]);
            const V d = Simd::sub(Simd::load(p3 + o), Simd::load(p0 + o));
            const V e = Simd::sub(Simd::load(p1 + o), Simd::load(p2 + o));
            z[w] = Simd::add(z[w], Simd::fmadd(three, e, d));
        }
        t += c;
        c += cStep;
        p0 += s0;
        p1 += s1;
        p2 += s2;
        p3 += s3;
    }
    for (int w = 0; w < W; ++w) {
        zu[w] = z[w];
        acc[w] = a[w];
        lastZ[w] = y[w];
    }
    zc = t;
}

// The sums of eight subsequences starting at u, u + 1, ... The extended sequence is symmetric
// about the place between its first and second copy and about the one between its second and
// third, and so are the differences: Z(i) = Z(3m - i) for i from 0 to 3m and Z(i) = Z(9m - i) from
// 3m to 6m, with Z(3m) = Z(0). Each half of the 6m is so twice the sum over its first half and a
// quarter, less Z(0)^2 and, for even m, where 3m/2 is its own mirror, Z(3m/2)^2.
ORVANEL_INLINE double totalGroup(const double* u, std::int64_t m, const double* zu0, const double* slope) {
    const std::int64_t H = 3 * m / 2;
    V start[kVectors], sl[kVectors];
    for (int w = 0; w < kVectors; ++w) {
        start[w] = Simd::load(zu0 + w * Simd::kWidth);
        sl[w] = Simd::load(slope + w * Simd::kWidth);
    }
    double total = 0;
    for (std::int64_t half : {std::int64_t{0}, 3 * m}) {
        V zu[kVectors], acc[kVectors], lastZ[kVectors];
        for (int w = 0; w < kVectors; ++w) {
            zu[w] = start[w];
            acc[w] = lastZ[w] = Simd::set(0.0);
        }
        double zc = 0;
        for (std::int64_t from = half; from <= half + H;) {
            const std::int64_t to = std::min(half + H, (from / m + 1) * m - 1);  // to the sixth's end
            totalRun<kVectors>(u, m, from, to, zu, zc, sl, acc, lastZ);
            from = to + 1;
        }
        for (int w = 0; w < kVectors; ++w) {
            V sum = Simd::sub(Simd::add(acc[w], acc[w]), Simd::mul(start[w], start[w]));
            if (m % 2 == 0) sum = Simd::sub(sum, Simd::mul(lastZ[w], lastZ[w]));
            total += Simd::lanes(sum);
        }
    }
    return total;
}

// The same for one subsequence.
ORVANEL_INLINE double totalOne(const double* u, std::int64_t m, double zu0, double slope) {
    const std::int64_t L = 3 * m, H = 3 * m / 2;
    const auto idx = [L](std::int64_t k) { return k < L ? L - 1 - k : k < 2 * L ? k - L : 3 * L - 1 - k; };
    double total = 0;
    for (std::int64_t half : {std::int64_t{0}, 3 * m}) {
        double zu = zu0, zc = 0, acc = 0, z = 0;
        for (std::int64_t i = half; i <= half + H; ++i) {
            z = zu - slope * zc;
            acc += z * z;
            zu += (u[idx(i + 3 * m)] - u[idx(i)]) + 3 * (u[idx(i + m)] - u[idx(i + 2 * m)]);
            zc += static_cast<double>(idx(i + 3 * m) - 3 * idx(i + 2 * m) + 3 * idx(i + m) - idx(i));
        }
        total += 2 * acc - zu0 * zu0 - (m % 2 == 0 ? z * z : 0.0);
    }
    return total;
}

long double totalBody(const double* u, std::int64_t m, std::int64_t count, const double* zu0,
                      const double* slope) {
    long double total = 0;
    std::int64_t s = 0;
    for (; s + 8 <= count; s += 8) total += totalGroup(u + s, m, zu0 + s, slope + s);
    for (; s < count; ++s) total += totalOne(u + s, m, zu0[s], slope[s]);
    return total;
}

// One block of starts: over k of the sums of squares, weighted 1/k; four accumulators of eight
// starts each keep the additions apart.
ORVANEL_INLINE long double theo1Block(const double* x, std::int64_t m, std::int64_t size) {
    V weighted[kVectors];
    for (V& v : weighted) v = Simd::set(0.0);
    double tail = 0;
    const std::int64_t whole = size / 8 * 8;
    for (std::int64_t k = 1; k <= m / 2; ++k) {
        const double *a = x, *b = x + k, *c = x + m - k, *d = x + m;
        V acc[kVectors];
        for (V& v : acc) v = Simd::set(0.0);
        std::int64_t i = 0;
        for (; i < whole; i += 8)
#pragma GCC unroll 8
            for (int w = 0; w < kVectors; ++w) {
                const std::int64_t j = i + w * Simd::kWidth;
                const V v = Simd::add(Simd::sub(Simd::load(a + j), Simd::load(b + j)),
                                      Simd::sub(Simd::load(d + j), Simd::load(c + j)));
                acc[w] = Simd::fmadd(v, v, acc[w]);
            }
        double rest = 0;
        for (; i < size; ++i) {
            const double v = (a[i] - b[i]) + (d[i] - c[i]);
            rest += v * v;
        }
        const double weight = 1.0 / static_cast<double>(k);
        const V wv = Simd::set(weight);
        for (int w = 0; w < kVectors; ++w) weighted[w] = Simd::fmadd(acc[w], wv, weighted[w]);
        tail += rest * weight;
    }
    double total = tail;
    for (const V& v : weighted) total += Simd::lanes(v);
    return total;
}

long double theo1Body(const double* x, std::int64_t m, std::int64_t count, std::int64_t stride,
                      std::int64_t* n) {
    long double total = 0;
    std::int64_t taken = 0;
    const std::int64_t blocks = (count + kBlock - 1) / kBlock;
    for (std::int64_t b = stride > 1 ? stride / 2 : 0; b < blocks; b += stride) {
        const std::int64_t from = b * kBlock, size = std::min(kBlock, count - from);
        total += theo1Block(x + from, m, size);
        taken += size;
    }
    *n = taken;
    return total;
}
