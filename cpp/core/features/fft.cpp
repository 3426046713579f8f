#include "core/features/fft.hpp"

#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::core::features {

namespace {

// Lengths whose prime factors are all at most this go through the mixed-radix transform
// (a factor p costs p products per output value); others through Bluestein's method.
constexpr std::size_t kLargestRadix = 61;
// Plans kept per thread and kind (rolling windows use one length, at most a few).
constexpr std::size_t kPlanSlots = 8;

bool is_pow2(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Plain complex product: std::complex's operator* also rescues infinities (C99 Annex G),
// a slow path that the transforms do not need.
inline cplx mul(const cplx& a, double c, double s) {
    return cplx(a.real() * c - a.imag() * s, a.real() * s + a.imag() * c);
}
inline cplx mul(const cplx& a, const cplx& b) { return mul(a, b.real(), b.imag()); }

// Twiddles e^{-2 pi i k / n} for k < n (the whole circle; a power-of-two transform uses
// the first half).
struct RootsPlan {
    std::size_t n = 0;
    std::vector<double> c, s;  // cos and sin of 2 pi k / n
    // The same roots laid out per radix-2 stage (stage of half-size h at offset h - 1:
    // root k * n / (2h) for k < h), made on first use: the butterflies then read their
    // twiddles in order instead of at a stride across the whole circle.
    mutable std::vector<double> stage_c, stage_s;
};

struct BluesteinPlan {
    std::size_t n = 0, m = 0;
    std::vector<cplx> chirp;  // e^{-i pi k^2 / n}, k < n
    std::vector<cplx> bfft;   // transform of the conjugate chirp laid out circularly on m
};

template <class Plan>
struct PlanCache {
    std::unique_ptr<Plan> slots[kPlanSlots];
    std::size_t next = 0;
    template <class Make>
    const Plan& get(std::size_t n, Make make) {
        for (auto& p : slots)
            if (p && p->n == n) return *p;
        auto& slot = slots[next];
        next = (next + 1) % kPlanSlots;
        slot = std::make_unique<Plan>();
        make(*slot, n);
        return *slot;
    }
};

void make_roots(RootsPlan& p, std::size_t n) {
    p.n = n;
    p.c.resize(n);
    p.s.resize(n);
    for (std::size_t k = 0; k < n; ++k) unit_root(k, n, p.c[k], p.s[k]);
}

const RootsPlan& roots_plan(std::size_t n) {
    thread_local PlanCache<RootsPlan> cache;
    return cache.get(n, make_roots);
}

// The butterflies of the stages of sizes first_len .. len over one bit-reversed block of
// len values (interleaved re/im).  After the bit reversal the stages below len work inside
// the two halves independently, so a long block does its halves first (each small enough
// to stay in cache) and then its own stage: every butterfly computes what the stage-by-
// stage order computes, from the same inputs.
constexpr std::size_t kCacheBlock = 2048;

void radix2_stages(double* ad, std::size_t len_total, std::size_t first_len, const RootsPlan& r, double sign) {
    if (len_total > kCacheBlock) {
        const std::size_t half_total = len_total / 2;
        radix2_stages(ad, half_total, first_len, r, sign);
        radix2_stages(ad + 2 * half_total, half_total, first_len, r, sign);
        first_len = len_total;
    }
    for (std::size_t len = first_len; len <= len_total; len <<= 1) {
        const std::size_t half = len >> 1;
        const double* tc = r.stage_c.data() + (half - 1);
        const double* ts = r.stage_s.data() + (half - 1);
        for (std::size_t i = 0; i < len_total; i += len) {
            double* lo = ad + 2 * i;
            double* hi = ad + 2 * (i + half);
            for (std::size_t k = 0; k < half; ++k) {
                // v = a[i+k+half] * (c + i sign s); a[i+k] = u + v; a[i+k+half] = u - v
                const double c = tc[k], sn = sign * ts[k];
                const double xr = hi[2 * k], xi = hi[2 * k + 1];
                const double vr = xr * c - xi * sn, vi = xr * sn + xi * c;
                const double ur = lo[2 * k], ui = lo[2 * k + 1];
                lo[2 * k] = ur + vr;
                lo[2 * k + 1] = ui + vi;
                hi[2 * k] = ur - vr;
                hi[2 * k + 1] = ui - vi;
            }
        }
    }
}

// Iterative radix-2 transform of a power-of-two length with the roots of that length.
void radix2(cplx* a, std::size_t n, const RootsPlan& r, bool inverse) {
    if (n <= 1) return;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    if (r.stage_c.size() != n - 1) {
        r.stage_c.resize(n - 1);
        r.stage_s.resize(n - 1);
        for (std::size_t half = 1; half < n; half <<= 1) {
            const std::size_t step = n / (2 * half);
            for (std::size_t k = 0; k < half; ++k) {
                r.stage_c[half - 1 + k] = r.c[k * step];
                r.stage_s[half - 1 + k] = r.s[k * step];
            }
        }
    }
    radix2_stages(reinterpret_cast<double*>(a), n, 2, r, inverse ? 1.0 : -1.0);
}

void make_bluestein(BluesteinPlan& p, std::size_t n) {
    p.n = n;
    p.m = next_pow2(2 * n - 1);
    p.chirp.resize(n);
    const std::size_t two_n = 2 * n;
    for (std::size_t k = 0; k < n; ++k) {
        // k^2 mod 2n keeps the angle small and exact
        const std::size_t idx = static_cast<std::size_t>((static_cast<unsigned __int128>(k) * k) % two_n);
        double c, s;
        unit_root(idx, two_n, c, s);
        p.chirp[k] = cplx(c, -s);
    }
    p.bfft.assign(p.m, cplx(0.0, 0.0));
    p.bfft[0] = std::conj(p.chirp[0]);
    for (std::size_t k = 1; k < n; ++k) {
        p.bfft[k] = std::conj(p.chirp[k]);
        p.bfft[p.m - k] = std::conj(p.chirp[k]);
    }
    radix2(p.bfft.data(), p.m, roots_plan(p.m), false);
}

const BluesteinPlan& bluestein_plan(std::size_t n) {
    thread_local PlanCache<BluesteinPlan> cache;
    return cache.get(n, make_bluestein);
}

void bluestein(cplx* a, std::size_t n, bool inverse) {
    const BluesteinPlan& p = bluestein_plan(n);
    const RootsPlan& r = roots_plan(p.m);
    std::vector<cplx> buf(p.m, cplx(0.0, 0.0));
    // The inverse transform is the conjugate of the forward transform of the conjugate.
    for (std::size_t k = 0; k < n; ++k) buf[k] = mul(inverse ? std::conj(a[k]) : a[k], p.chirp[k]);
    radix2(buf.data(), p.m, r, false);
    for (std::size_t k = 0; k < p.m; ++k) buf[k] = mul(buf[k], p.bfft[k]);
    radix2(buf.data(), p.m, r, true);
    const double scale = 1.0 / static_cast<double>(p.m);
    for (std::size_t k = 0; k < n; ++k) {
        const cplx v = mul(buf[k] * scale, p.chirp[k]);
        a[k] = inverse ? std::conj(v) : v;
    }
}

// Largest prime factor of n (n >= 2).
std::size_t largest_factor(std::size_t n) {
    std::size_t best = 1;
    for (std::size_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            best = p;
            n /= p;
        }
    }
    return n > 1 ? n : best;
}

std::size_t smallest_factor(std::size_t n) {
    if (n % 4 == 0) return 4;
    for (std::size_t p = 2; p * p <= n; ++p)
        if (n % p == 0) return p;
    return n;
}

// The twiddles of one depth of the mixed-radix recursion (every call at one depth has the
// same length n = p * m and the same stride into the roots): the root of index q * k *
// tw_step for k < m and q < p, laid out as [k][q], so that a butterfly reads its p
// twiddles side by side instead of across the whole circle.
struct MixedLevel {
    std::size_t p = 0, m = 0;
    std::vector<double> c, s;    // [k][q]
    std::vector<double> cq, sq;  // the same roots laid out [q][k], for two k at a time
};

struct MixedPlan {
    std::size_t n = 0;
    std::vector<MixedLevel> levels;
};

void make_mixed(MixedPlan& plan, std::size_t n) {
    plan.n = n;
    const RootsPlan& r = roots_plan(n);
    std::size_t len = n, tw_step = 1;
    while (len > 1) {
        MixedLevel lv;
        lv.p = smallest_factor(len);
        lv.m = len / lv.p;
        lv.c.resize(len);
        lv.s.resize(len);
        lv.cq.resize(len);
        lv.sq.resize(len);
        for (std::size_t k = 0; k < lv.m; ++k) {
            for (std::size_t q = 0; q < lv.p; ++q) {
                const std::size_t t = q * k * tw_step;  // < N
                lv.c[k * lv.p + q] = lv.cq[q * lv.m + k] = r.c[t];
                lv.s[k * lv.p + q] = lv.sq[q * lv.m + k] = r.s[t];
            }
        }
        plan.levels.push_back(std::move(lv));
        tw_step *= plan.levels.back().p;
        len = plan.levels.back().m;
    }
}

const MixedPlan& mixed_plan(std::size_t n) {
    thread_local PlanCache<MixedPlan> cache;
    return cache.get(n, make_mixed);
}

#if defined(__x86_64__)
const bool kAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The vector butterflies below (lambdas included) are compiled for AVX2 and run only where
// the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")

// The butterflies of radix 2, 3, 4 and 5 on one vector register of two lanes (two complex
// values): the scalar loop's operations, in its order, lane by lane.  `a[q]` are the p
// inputs, `cv`/`sv` their twiddles' cosines and (signed) sines; the p outputs go to out[j].
template <std::size_t p, class Put>
__attribute__((target("avx2"), always_inline)) inline void butterfly_lanes(const __m256d* t, double sign, Put put) {
    // v * (sign * i): (-sign * im, sign * re)
    const __m256d rot = _mm256_setr_pd(-sign, sign, -sign, sign);
#define VELMORA_TIMES_I(v) _mm256_mul_pd(_mm256_permute_pd((v), 0x5), rot)
#define VELMORA_SCALE(c, v) _mm256_mul_pd(_mm256_set1_pd(c), (v))
    if constexpr (p == 2) {
        put(0, _mm256_add_pd(t[0], t[1]));
        put(1, _mm256_sub_pd(t[0], t[1]));
    } else if constexpr (p == 4) {
        const __m256d a0 = _mm256_add_pd(t[0], t[2]), a1 = _mm256_sub_pd(t[0], t[2]);
        const __m256d b0 = _mm256_add_pd(t[1], t[3]), b1 = _mm256_sub_pd(t[1], t[3]);
        const __m256d jb1 = VELMORA_TIMES_I(b1);
        put(0, _mm256_add_pd(a0, b0));
        put(2, _mm256_sub_pd(a0, b0));
        put(1, _mm256_add_pd(a1, jb1));
        put(3, _mm256_sub_pd(a1, jb1));
    } else if constexpr (p == 3) {
        constexpr double c = -0.5, s3 = 0.866025403784438646763723170752936183;
        const __m256d u = _mm256_add_pd(t[1], t[2]), d = _mm256_sub_pd(t[1], t[2]);
        const __m256d t2 = _mm256_add_pd(t[0], VELMORA_SCALE(c, u));
        const __m256d id =
            _mm256_mul_pd(_mm256_permute_pd(d, 0x5), _mm256_setr_pd(-sign * s3, sign * s3, -sign * s3, sign * s3));
        put(0, _mm256_add_pd(t[0], u));
        put(1, _mm256_add_pd(t2, id));
        put(2, _mm256_sub_pd(t2, id));
    } else {  // p == 5
        constexpr double c1 = 0.309016994374947424102293417182819059;
        constexpr double c2 = -0.809016994374947424102293417182819059;
        constexpr double s1 = 0.951056516295153572116439333379382143;
        constexpr double s2 = 0.587785252292473129168705954639072769;
        const __m256d a14 = _mm256_add_pd(t[1], t[4]), d14 = _mm256_sub_pd(t[1], t[4]);
        const __m256d a23 = _mm256_add_pd(t[2], t[3]), d23 = _mm256_sub_pd(t[2], t[3]);
        const __m256d r1 = _mm256_add_pd(_mm256_add_pd(t[0], VELMORA_SCALE(c1, a14)), VELMORA_SCALE(c2, a23));
        const __m256d r2 = _mm256_add_pd(_mm256_add_pd(t[0], VELMORA_SCALE(c2, a14)), VELMORA_SCALE(c1, a23));
        const __m256d v1 = _mm256_add_pd(VELMORA_SCALE(s1, d14), VELMORA_SCALE(s2, d23));
        const __m256d v2 = _mm256_sub_pd(VELMORA_SCALE(s2, d14), VELMORA_SCALE(s1, d23));
        const __m256d i1 = VELMORA_TIMES_I(v1), i2 = VELMORA_TIMES_I(v2);
        put(0, _mm256_add_pd(_mm256_add_pd(t[0], a14), a23));
        put(1, _mm256_add_pd(r1, i1));
        put(4, _mm256_sub_pd(r1, i1));
        put(2, _mm256_add_pd(r2, i2));
        put(3, _mm256_sub_pd(r2, i2));
    }
#undef VELMORA_TIMES_I
#undef VELMORA_SCALE
}

// The butterflies of one block of p * m values for two k at a time (one register holds
// out[k] and out[k + 1]).  Returns the number of k done (even).
template <std::size_t p>
__attribute__((target("avx2"))) std::size_t butterflies_avx2_p(cplx* out, std::size_t m, const MixedLevel& lv,
                                                               double sign) {
    double* o = reinterpret_cast<double*>(out);
    const __m256d sg = _mm256_set1_pd(sign);
    __m256d t[5];
    std::size_t k = 0;
    for (; k + 2 <= m; k += 2) {
        for (std::size_t q = 0; q < p; ++q) {
            // t_q = Y_q[k] W^{qk}: (re c - im s, re s + im c) with s = sign * root's sine
            const __m256d a = _mm256_loadu_pd(o + 2 * (q * m + k));
            const __m256d cv =
                _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lv.cq.data() + q * m + k)), 0x50);
            const __m256d sv = _mm256_mul_pd(
                sg, _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lv.sq.data() + q * m + k)), 0x50));
            t[q] = _mm256_addsub_pd(_mm256_mul_pd(a, cv), _mm256_mul_pd(_mm256_permute_pd(a, 0x5), sv));
        }
        butterfly_lanes<p>(t, sign, [&](std::size_t j, const __m256d& v) { _mm256_storeu_pd(o + 2 * (k + j * m), v); });
    }
    return k;
}

// The butterflies of index k of two blocks at once (blocks at x and y), which share their
// twiddles.
template <std::size_t p>
__attribute__((target("avx2"))) void butterflies_pair_avx2_p(cplx* x, cplx* y, std::size_t k, std::size_t m,
                                                             const MixedLevel& lv, double sign) {
    double* ox = reinterpret_cast<double*>(x);
    double* oy = reinterpret_cast<double*>(y);
    __m256d t[5];
    for (std::size_t q = 0; q < p; ++q) {
        const std::size_t at = 2 * (q * m + k);
        const __m256d a = _mm256_set_m128d(_mm_loadu_pd(oy + at), _mm_loadu_pd(ox + at));
        const __m256d cv = _mm256_set1_pd(lv.cq[q * m + k]);
        const __m256d sv = _mm256_set1_pd(sign * lv.sq[q * m + k]);
        t[q] = _mm256_addsub_pd(_mm256_mul_pd(a, cv), _mm256_mul_pd(_mm256_permute_pd(a, 0x5), sv));
    }
    butterfly_lanes<p>(t, sign, [&](std::size_t j, const __m256d& v) {
        const std::size_t at = 2 * (k + j * m);
        _mm_storeu_pd(ox + at, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(oy + at, _mm256_extractf128_pd(v, 1));
    });
}

#pragma GCC pop_options

std::size_t butterflies_avx2(cplx* out, std::size_t m, std::size_t p, const MixedLevel& lv, double sign) {
    switch (p) {
        case 2: return butterflies_avx2_p<2>(out, m, lv, sign);
        case 3: return butterflies_avx2_p<3>(out, m, lv, sign);
        case 4: return butterflies_avx2_p<4>(out, m, lv, sign);
        default: return butterflies_avx2_p<5>(out, m, lv, sign);
    }
}

void butterflies_pair_avx2(cplx* x, cplx* y, std::size_t k, std::size_t m, std::size_t p, const MixedLevel& lv,
                           double sign) {
    switch (p) {
        case 2: return butterflies_pair_avx2_p<2>(x, y, k, m, lv, sign);
        case 3: return butterflies_pair_avx2_p<3>(x, y, k, m, lv, sign);
        case 4: return butterflies_pair_avx2_p<4>(x, y, k, m, lv, sign);
        default: return butterflies_pair_avx2_p<5>(x, y, k, m, lv, sign);
    }
}
#endif

// The butterfly of index k of one block of p * m values (p transforms of length m laid
// side by side in out), in place.  Every twiddle comes from the roots of the full length.
inline void butterfly_scalar(cplx* out, std::size_t k, std::size_t m, std::size_t p, const MixedLevel& lv,
                             const RootsPlan& r, double sign, cplx* scratch) {
    const double* lc = lv.c.data();
    const double* ls = lv.s.data();
    const std::size_t p_step = r.n / p;  // roots of order p
    // twiddled inputs t_q = Y_q[k] W_n^{qk}
    for (std::size_t q = 0; q < p; ++q) scratch[q] = mul(out[q * m + k], lc[k * p + q], sign * ls[k * p + q]);
    if (p == 2) {
        out[k] = scratch[0] + scratch[1];
        out[k + m] = scratch[0] - scratch[1];
    } else if (p == 4) {
        // the quarter turns are exact: multiply by -i (forward) or i (inverse)
        const cplx a0 = scratch[0] + scratch[2], a1 = scratch[0] - scratch[2];
        const cplx b0 = scratch[1] + scratch[3], b1 = scratch[1] - scratch[3];
        const cplx jb1(-sign * b1.imag(), sign * b1.real());  // b1 * (sign * i)
        out[k] = a0 + b0;
        out[k + 2 * m] = a0 - b0;
        out[k + m] = a1 + jb1;
        out[k + 3 * m] = a1 - jb1;
    } else if (p == 3) {
        constexpr double c = -0.5, s3 = 0.866025403784438646763723170752936183;
        const cplx t1 = scratch[1] + scratch[2], d = scratch[1] - scratch[2];
        const cplx t2 = scratch[0] + c * t1;
        const cplx id(-sign * s3 * d.imag(), sign * s3 * d.real());  // i * sign * s3 * d
        out[k] = scratch[0] + t1;
        out[k + m] = t2 + id;
        out[k + 2 * m] = t2 - id;
    } else if (p == 5) {
        constexpr double c1 = 0.309016994374947424102293417182819059;
        constexpr double c2 = -0.809016994374947424102293417182819059;
        constexpr double s1 = 0.951056516295153572116439333379382143;
        constexpr double s2 = 0.587785252292473129168705954639072769;
        const cplx a14 = scratch[1] + scratch[4], d14 = scratch[1] - scratch[4];
        const cplx a23 = scratch[2] + scratch[3], d23 = scratch[2] - scratch[3];
        const cplx r1 = scratch[0] + c1 * a14 + c2 * a23, r2 = scratch[0] + c2 * a14 + c1 * a23;
        const cplx v1 = s1 * d14 + s2 * d23, v2 = s2 * d14 - s1 * d23;
        const cplx i1(-sign * v1.imag(), sign * v1.real()), i2(-sign * v2.imag(), sign * v2.real());
        out[k] = scratch[0] + a14 + a23;
        out[k + m] = r1 + i1;
        out[k + 4 * m] = r1 - i1;
        out[k + 2 * m] = r2 + i2;
        out[k + 3 * m] = r2 - i2;
    } else {
        for (std::size_t s2 = 0; s2 < p; ++s2) {
            cplx acc(0.0, 0.0);
            std::size_t idx = 0;
            for (std::size_t q = 0; q < p; ++q) {
                const std::size_t t = idx * p_step;
                acc += mul(scratch[q], r.c[t], sign * r.s[t]);
                idx += s2;
                if (idx >= p) idx -= p;
            }
            out[k + s2 * m] = acc;
        }
    }
}

// All butterflies of one block of p * m values.
void butterflies(cplx* out, std::size_t m, const MixedLevel& lv, const RootsPlan& r, double sign, cplx* scratch) {
    const std::size_t p = lv.p;
    std::size_t k_done = 0;
#if defined(__x86_64__)
    if (kAvx2 && p <= 5 && m >= 2) k_done = butterflies_avx2(out, m, p, lv, sign);
#endif
    for (std::size_t k = k_done; k < m; ++k) butterfly_scalar(out, k, m, p, lv, r, sign, scratch);
}

// The n values in[0], in[stride], ... in the order the transform's last depth reads them.
void gather(const cplx* in, std::size_t stride, cplx* out, std::size_t n, const MixedLevel* level) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const std::size_t p = level->p, m = level->m;
    if (m == 1) {
        for (std::size_t q = 0; q < p; ++q) out[q] = in[q * stride];
        return;
    }
    for (std::size_t q = 0; q < p; ++q) gather(in + q * stride, stride * p, out + q * m, m, level + 1);
}

// Transforms of at most this many values are done depth by depth from the deepest up
// (they fit in the first-level cache); longer ones split recursively.
constexpr std::size_t kMixedBlock = 4096;

// Recursive decimation in time: the n values in[0], in[stride], ... are transformed into
// out[0..n).  A short transform is gathered into place and its depths then run from the
// deepest up over all its sub-blocks: each butterfly computes what the depth-first
// recursion computes, from the same inputs, and blocks of one depth share their twiddles,
// so an odd leftover index is done for two blocks at once.
void mixed_radix(const cplx* in, std::size_t stride, cplx* out, std::size_t n, const RootsPlan& r,
                 const MixedLevel* level, double sign, cplx* scratch) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    if (n > kMixedBlock) {
        const std::size_t p = level->p, m = level->m;
        for (std::size_t q = 0; q < p; ++q)
            mixed_radix(in + q * stride, stride * p, out + q * m, m, r, level + 1, sign, scratch);
        butterflies(out, m, *level, r, sign, scratch);
        return;
    }
    gather(in, stride, out, n, level);
    std::size_t depth = 0;
    for (std::size_t len = n; len > 1; ++depth) len = level[depth].m;
    while (depth-- > 0) {
        const MixedLevel& lv = level[depth];
        const std::size_t p = lv.p, m = lv.m, len = p * m, blocks = n / len;
        std::size_t b = 0;
#if defined(__x86_64__)
        if (kAvx2 && p <= 5 && m % 2 == 1) {
            // the odd last index: two blocks per register
            for (; b + 2 <= blocks; b += 2) {
                cplx* x = out + b * len;
                if (m >= 2) butterflies_avx2(x, m, p, lv, sign);
                if (m >= 2) butterflies_avx2(x + len, m, p, lv, sign);
                butterflies_pair_avx2(x, x + len, m - 1, m, p, lv, sign);
            }
        }
#endif
        for (; b < blocks; ++b) butterflies(out + b * len, m, lv, r, sign, scratch);
    }
}

void mixed(cplx* a, std::size_t n, bool inverse) {
    const RootsPlan& r = roots_plan(n);
    const MixedPlan& plan = mixed_plan(n);
    thread_local std::vector<cplx> buf, scratch(kLargestRadix + 4);
    buf.assign(a, a + n);
    mixed_radix(buf.data(), 1, a, n, r, plan.levels.data(), inverse ? 1.0 : -1.0, scratch.data());
}

// X[k] of an even length n = 2 * half from the transform Z of the n/2 complex values
// z[j] = x[2j] + i x[2j+1]:
//   X[k] = E[k] + W^k O[k],  E[k] = (Z[k] + conj Z[h-k]) / 2,  O[k] = (Z[k] - conj Z[h-k]) / 2i
// (plain doubles: building complex values lane by lane would stall on store forwarding).
inline void rfft_split(const double* zd, std::size_t half, const RootsPlan& r, double* od, std::size_t k) {
    const std::size_t a = (k == half ? 0 : k), b = (k == 0 ? 0 : half - k);
    const double ar = zd[2 * a], ai = zd[2 * a + 1];
    const double br = zd[2 * b], bi = -zd[2 * b + 1];  // conj Z[h-k]
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
    // (Z[k] - conj Z[h-k]) / 2i
    const double orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br);
    const double c = r.c[k], s = -r.s[k];  // W^k = e^{-2 pi i k / n}
    od[2 * k] = er + (orr * c - oi * s);
    od[2 * k + 1] = ei + (orr * s + oi * c);
}

#if defined(__x86_64__)
// rfft_split for k = 1, 2, ... two at a time (one register holds X[k] and X[k + 1]), the
// scalar operations in their order lane by lane.  Returns the first k not done.
__attribute__((target("avx2"))) std::size_t rfft_split_avx2(const double* zd, std::size_t half, const RootsPlan& r,
                                                            double* od) {
    const __m256d conj = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);  // flips the imaginary signs
    const __m256d sign_all = _mm256_set1_pd(-0.0);
    const __m256d h = _mm256_set1_pd(0.5), oh = _mm256_setr_pd(0.5, -0.5, 0.5, -0.5);
    std::size_t k = 1;
    for (; k + 2 <= half; k += 2) {
        const __m256d za = _mm256_loadu_pd(zd + 2 * k);  // Z[k], Z[k+1]
        // Z[h-k], Z[h-k-1], conjugated
        const __m256d zb = _mm256_xor_pd(_mm256_permute2f128_pd(_mm256_loadu_pd(zd + 2 * (half - k - 1)),
                                                                _mm256_loadu_pd(zd + 2 * (half - k - 1)), 0x01),
                                         conj);
        const __m256d e = _mm256_mul_pd(h, _mm256_add_pd(za, zb));
        // (0.5 (ai - bi), -0.5 (ar - br))
        const __m256d o = _mm256_mul_pd(_mm256_permute_pd(_mm256_sub_pd(za, zb), 0x5), oh);
        const __m256d cv = _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r.c.data() + k)), 0x50);
        const __m256d sv =
            _mm256_xor_pd(_mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r.s.data() + k)), 0x50), sign_all);
        // (orr c - oi s, oi c + orr s)
        const __m256d w = _mm256_addsub_pd(_mm256_mul_pd(o, cv), _mm256_mul_pd(_mm256_permute_pd(o, 0x5), sv));
        _mm256_storeu_pd(od + 2 * k, _mm256_add_pd(e, w));
    }
    return k;
}
#endif

}  // namespace

void hann_periodic(std::size_t n, double* w) {
    if (n == 1) {
        w[0] = 1.0;  // a window of one value is left whole, as scipy's is
        return;
    }
    const RootsPlan& r = roots_plan(n);
    for (std::size_t j = 0; j < n; ++j) w[j] = 0.5 - 0.5 * r.c[j];
}

std::size_t next_pow2(std::size_t n) {
    std::size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

void unit_root(std::size_t j, std::size_t n, double& c, double& s) {
    j %= n;
    // angle = (pi/4) * (octant + rest/n)
    const unsigned __int128 e = static_cast<unsigned __int128>(j) * 8u;
    const std::size_t octant = static_cast<std::size_t>(e / n);
    const std::size_t rest = static_cast<std::size_t>(e % n);
    const long double quarter_pi = 0.785398163397448309615660845819875721L;
    double ca, sa;  // cos and sin of the angle within its quadrant, in [0, pi/2)
    if ((octant & 1u) == 0) {
        const long double a = quarter_pi * static_cast<long double>(rest) / static_cast<long double>(n);
        ca = static_cast<double>(std::cos(a));
        sa = rest == 0 ? 0.0 : static_cast<double>(std::sin(a));
    } else {
        // pi/2 - b with b = (pi/4) * (n - rest) / n in (0, pi/4]
        const long double b = quarter_pi * static_cast<long double>(n - rest) / static_cast<long double>(n);
        ca = static_cast<double>(std::sin(b));
        sa = static_cast<double>(std::cos(b));
    }
    switch ((octant >> 1) & 3u) {
        case 0:
            c = ca;
            s = sa;
            break;
        case 1:
            c = sa == 0.0 ? 0.0 : -sa;
            s = ca;
            break;
        case 2:
            c = -ca;
            s = sa == 0.0 ? 0.0 : -sa;
            break;
        default:
            c = sa;
            s = -ca;
            break;
    }
}

void fft_inplace(cplx* a, std::size_t n, bool inverse) {
    if (n <= 1) return;
    if (is_pow2(n))
        radix2(a, n, roots_plan(n), inverse);
    else if (largest_factor(n) <= kLargestRadix)
        mixed(a, n, inverse);
    else
        bluestein(a, n, inverse);
}

void rfft(const double* x, std::size_t n, cplx* out) {
    const std::size_t half = n / 2;
    thread_local std::vector<cplx> z;
    if (n % 2 == 1 || n < 4) {
        z.assign(x, x + n);
        fft_inplace(z.data(), n, false);
        for (std::size_t k = 0; k <= half; ++k) out[k] = z[k];
        return;
    }
    // Even length: the n/2 complex values z[j] = x[2j] + i x[2j+1] go through one transform
    // of half the length, whose even and odd parts are then separated:
    //   X[k] = E[k] + W^k O[k],  E[k] = (Z[k] + conj Z[h-k]) / 2,  O[k] = (Z[k] - conj Z[h-k]) / 2i
    z.resize(half);
    for (std::size_t j = 0; j < half; ++j) z[j] = cplx(x[2 * j], x[2 * j + 1]);
    fft_inplace(z.data(), half, false);
    const RootsPlan& r = roots_plan(n);
    const double* zd = reinterpret_cast<const double*>(z.data());
    double* od = reinterpret_cast<double*>(out);
    std::size_t k_done = 1;  // k = 0 and the ones past the vector loop one by one
#if defined(__x86_64__)
    if (kAvx2) k_done = rfft_split_avx2(zd, half, r, od);
#endif
    rfft_split(zd, half, r, od, 0);
    for (std::size_t k = k_done; k <= half; ++k) rfft_split(zd, half, r, od, k);
}

void dct2(const double* x, std::size_t n, double* out) {
    // Makhoul's reordering: v holds the even-indexed values forward, then the odd-indexed
    // values backward; y[k] = 2 Re(e^{-i pi k / (2n)} V[k]).
    std::vector<cplx> v(n);
    for (std::size_t j = 0; 2 * j < n; ++j) v[j] = x[2 * j];
    for (std::size_t j = 0; 2 * j + 1 < n; ++j) v[n - 1 - j] = x[2 * j + 1];
    fft_inplace(v.data(), n, false);
    const RootsPlan& r = roots_plan(4 * n);  // angles pi k / (2n)
    for (std::size_t k = 0; k < n; ++k) out[k] = 2.0 * (v[k].real() * r.c[k] + v[k].imag() * r.s[k]);
}

}  // namespace velmora::core::features
