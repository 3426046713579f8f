#include "core/numeric/vectorized.hpp"

#include "core/numeric/npexact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_VEC_X86 1
#else
#define VELMORA_VEC_X86 0
#endif

namespace velmora::core::numeric::vec {

namespace {

constexpr std::size_t kLeaf = 128;        // largest block of the pairwise recursion
constexpr std::size_t kMaxLeaves = 1024;  // leaves of one call to pairwise_leaves

// The scalar scan of numpy's min (max) over x[i..n): a NaN is skipped but noted in
// nan_seen, and m is replaced by a smaller (larger) value, or by any value while m is NaN.
template <bool Max>
inline void scan_extreme(const double* x, std::size_t i, std::size_t n, double& m, bool& nan_seen) {
    for (; i < n; ++i) {
        const double v = x[i];
        if (std::isnan(v)) {
            nan_seen = true;
        } else if (std::isnan(m) || (Max ? v > m : v < m)) {
            m = v;
        }
    }
}

#if VELMORA_VEC_X86
bool detect() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = detect();
// The extremes also have a 512-bit form: their loads, not their arithmetic, set their pace.
const bool kAvx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();
#else
const bool kAvx2 = false;
#endif

// ---------------------------------------------------------------- pairwise sum

// What the pairwise sums add up, read at p (one value; four from vec): the values
// themselves, the powers of their deviations from m, their squares, or the changes to the
// next value (plain or absolute), each rounded on its own as when stored in an array that
// numpy then sums: read off x directly instead of from a filled copy.
struct Values {
    double operator()(const double* p) const { return *p; }
#if VELMORA_VEC_X86
    __attribute__((target("avx2"))) __m256d vec(const double* p) const { return _mm256_loadu_pd(p); }
#endif
};

// d = v - m, s = d * d, and the power K of d as s, s * d or s * s.
template <int K>
struct DeviationPower {
    double m;
    double operator()(const double* p) const {
        const double d = *p - m, s = d * d;
        return K == 2 ? s : K == 3 ? s * d : s * s;
    }
#if VELMORA_VEC_X86
    __attribute__((target("avx2"))) __m256d vec(const double* p) const {
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(p), _mm256_set1_pd(m));
        const __m256d s = _mm256_mul_pd(d, d);
        return K == 2 ? s : K == 3 ? _mm256_mul_pd(s, d) : _mm256_mul_pd(s, s);
    }
#endif
};

struct Squares {
    double operator()(const double* p) const { return *p * *p; }
#if VELMORA_VEC_X86
    __attribute__((target("avx2"))) __m256d vec(const double* p) const {
        const __m256d v = _mm256_loadu_pd(p);
        return _mm256_mul_pd(v, v);
    }
#endif
};

template <bool Absolute>
struct Changes {
    double operator()(const double* p) const { return Absolute ? std::fabs(p[1] - p[0]) : p[1] - p[0]; }
#if VELMORA_VEC_X86
    __attribute__((target("avx2"))) __m256d vec(const double* p) const {
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(p + 1), _mm256_loadu_pd(p));
        return Absolute ? _mm256_andnot_pd(_mm256_set1_pd(-0.0), d) : d;
    }
#endif
};

// One block of the recursion (8 <= n <= 128): eight interleaved accumulators started from
// the first eight values, combined as ((r0+r1)+(r2+r3))+((r4+r5)+(r6+r7)), then the values
// past the last whole group of eight added one by one.
template <class T>
inline double block_plain(const double* p, std::size_t n, const T& t) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = t(p + j);
    const std::size_t whole = n - (n % 8);
    std::size_t i = 8;
    for (; i < whole; i += 8)
        for (std::size_t j = 0; j < 8; ++j) r[j] += t(p + i + j);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += t(p + i);
    return res;
}

template <class T>
inline double finish_block(const double* r, const double* p, std::size_t n, const T& t) {
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (std::size_t i = n - (n % 8); i < n; ++i) res += t(p + i);
    return res;
}

#if VELMORA_VEC_X86
// Four blocks at a time: each block's eight accumulators are two vector registers, so the
// four blocks give eight independent addition chains.
template <class T>
__attribute__((target("avx2"))) void blocks_avx2(const double* const* ps, const std::size_t* ns, std::size_t count,
                                                 double* out, const T& t) {
    std::size_t b = 0;
    for (; b + 4 <= count; b += 4) {
        const double *p0 = ps[b], *p1 = ps[b + 1], *p2 = ps[b + 2], *p3 = ps[b + 3];
        std::size_t s[4];
        std::size_t smin = static_cast<std::size_t>(-1);
        for (int k = 0; k < 4; ++k) {
            s[k] = ns[b + k] / 8;
            if (s[k] < smin) smin = s[k];
        }
        __m256d a0 = t.vec(p0), c0 = t.vec(p0 + 4);
        __m256d a1 = t.vec(p1), c1 = t.vec(p1 + 4);
        __m256d a2 = t.vec(p2), c2 = t.vec(p2 + 4);
        __m256d a3 = t.vec(p3), c3 = t.vec(p3 + 4);
        for (std::size_t i = 8; i < smin * 8; i += 8) {
            a0 = _mm256_add_pd(a0, t.vec(p0 + i));
            c0 = _mm256_add_pd(c0, t.vec(p0 + i + 4));
            a1 = _mm256_add_pd(a1, t.vec(p1 + i));
            c1 = _mm256_add_pd(c1, t.vec(p1 + i + 4));
            a2 = _mm256_add_pd(a2, t.vec(p2 + i));
            c2 = _mm256_add_pd(c2, t.vec(p2 + i + 4));
            a3 = _mm256_add_pd(a3, t.vec(p3 + i));
            c3 = _mm256_add_pd(c3, t.vec(p3 + i + 4));
        }
        __m256d lo[4] = {a0, a1, a2, a3}, hi[4] = {c0, c1, c2, c3};
        const double* p[4] = {p0, p1, p2, p3};
        for (int k = 0; k < 4; ++k) {
            __m256d l = lo[k], h = hi[k];
            for (std::size_t i = smin * 8; i < s[k] * 8; i += 8) {
                l = _mm256_add_pd(l, t.vec(p[k] + i));
                h = _mm256_add_pd(h, t.vec(p[k] + i + 4));
            }
            double r[8];
            _mm256_storeu_pd(r, l);
            _mm256_storeu_pd(r + 4, h);
            out[b + k] = finish_block(r, p[k], ns[b + k], t);
        }
    }
    for (; b < count; ++b) out[b] = block_plain(ps[b], ns[b], t);
}
#endif

// The blocks of the recursion over [p, p + n), n > 128, in order.
void collect(const double* p, std::size_t n, const double** ps, std::size_t* ns, std::size_t& k) {
    if (n <= kLeaf) {
        ps[k] = p;
        ns[k] = n;
        ++k;
        return;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    collect(p, n2, ps, ns, k);
    collect(p + n2, n - n2, ps, ns, k);
}

// The recursion's additions over the block sums, in the recursion's order.
double combine(std::size_t n, const double* sums, std::size_t& k) {
    if (n <= kLeaf) return sums[k++];
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    const double a = combine(n2, sums, k);
    const double b = combine(n - n2, sums, k);
    return a + b;
}

// Largest range whose blocks fit the fixed arrays: every block holds more than 64 values.
constexpr std::size_t kDirectMax = kMaxLeaves * 64;

template <class T = Values>
double pairwise_direct(const double* x, std::size_t n, const T& t = T()) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += t(x + i);
        return res;
    }
    if (n <= kLeaf) return block_plain(x, n, t);
    const double* ps[kMaxLeaves];
    std::size_t ns[kMaxLeaves];
    double sums[kMaxLeaves];
    std::size_t count = 0;
    collect(x, n, ps, ns, count);
#if VELMORA_VEC_X86
    if (kAvx2) {
        blocks_avx2(ps, ns, count, sums, t);
    } else
#endif
    {
        for (std::size_t b = 0; b < count; ++b) sums[b] = block_plain(ps[b], ns[b], t);
    }
    std::size_t k = 0;
    return combine(n, sums, k);
}

// ---------------------------------------------------------------- element-wise helpers

#if VELMORA_VEC_X86
__attribute__((target("avx2"))) void squared_deviations_avx2(const double* x, std::size_t n, double m, double* out) {
    const __m256d mv = _mm256_set1_pd(m);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(x + i), mv);
        _mm256_storeu_pd(out + i, _mm256_mul_pd(d, d));
    }
    for (; i < n; ++i) {
        const double d = x[i] - m;
        out[i] = d * d;
    }
}

__attribute__((target("avx2"))) void subtract_avx2(const double* x, std::size_t n, double m, double* out) {
    const __m256d mv = _mm256_set1_pd(m);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _mm256_sub_pd(_mm256_loadu_pd(x + i), mv));
    for (; i < n; ++i) out[i] = x[i] - m;
}

__attribute__((target("avx2"))) void divide_avx2(double* x, std::size_t n, double d) {
    const __m256d dv = _mm256_set1_pd(d);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(x + i, _mm256_div_pd(_mm256_loadu_pd(x + i), dv));
    for (; i < n; ++i) x[i] /= d;
}

__attribute__((target("avx2"))) void deviation_products_avx2(const double* a, const double* b, std::size_t n, double m,
                                                             double* out) {
    const __m256d mv = _mm256_set1_pd(m);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(a + i), mv),
                                                _mm256_sub_pd(_mm256_loadu_pd(b + i), mv)));
    for (; i < n; ++i) out[i] = (a[i] - m) * (b[i] - m);
}

__attribute__((target("avx2"))) void triple_products_avx2(const double* a, const double* b, const double* c,
                                                          std::size_t n, double* out) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)),
                                                _mm256_loadu_pd(c + i)));
    for (; i < n; ++i) out[i] = (a[i] * b[i]) * c[i];
}

__attribute__((target("avx2"))) std::size_t count_nan_avx2(const double* x, std::size_t n) {
    __m256i acc = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        acc = _mm256_sub_epi64(acc, _mm256_castpd_si256(_mm256_cmp_pd(v, v, _CMP_UNORD_Q)));
    }
    alignas(32) long long lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::size_t c = static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; i < n; ++i) c += std::isnan(x[i]) ? 1 : 0;
    return c;
}

__attribute__((target("avx2"))) bool has_nan_avx2(const double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256d v0 = _mm256_loadu_pd(x + i), v1 = _mm256_loadu_pd(x + i + 4);
        const __m256d v2 = _mm256_loadu_pd(x + i + 8), v3 = _mm256_loadu_pd(x + i + 12);
        const __m256d u =
            _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(v0, v0, _CMP_UNORD_Q), _mm256_cmp_pd(v1, v1, _CMP_UNORD_Q)),
                         _mm256_or_pd(_mm256_cmp_pd(v2, v2, _CMP_UNORD_Q), _mm256_cmp_pd(v3, v3, _CMP_UNORD_Q)));
        if (_mm256_movemask_pd(u) != 0) return true;
    }
    for (; i < n; ++i)
        if (std::isnan(x[i])) return true;
    return false;
}

// Smallest (largest) value ignoring NaN, and whether a NaN was seen.
template <bool Max>
__attribute__((target("avx2"))) double extreme_avx2(const double* x, std::size_t n, bool& nan_seen) {
    std::size_t i = 0;
    double m = x[0];
    bool head_nan = false;
    __m256d nan_acc = _mm256_setzero_pd();
    // The values before the first 32-byte boundary one by one, so that no vector load
    // straddles two cache lines (numpy's buffers are only 16-byte aligned).
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(x);
    const std::size_t head = address % 8 == 0 ? ((32 - address % 32) % 32) / 8 : 0;
    if (n >= head + 16) {
        scan_extreme<Max>(x, 0, head, m, head_nan);
        __m256d e0 = _mm256_loadu_pd(x + head), e1 = _mm256_loadu_pd(x + head + 4);
        __m256d e2 = _mm256_loadu_pd(x + head + 8), e3 = _mm256_loadu_pd(x + head + 12);
        for (i = head; i + 16 <= n; i += 16) {
            const __m256d v0 = _mm256_loadu_pd(x + i), v1 = _mm256_loadu_pd(x + i + 4);
            const __m256d v2 = _mm256_loadu_pd(x + i + 8), v3 = _mm256_loadu_pd(x + i + 12);
            // one unordered comparison covers two vectors: it is true where either holds a NaN
            nan_acc = _mm256_or_pd(
                nan_acc, _mm256_or_pd(_mm256_cmp_pd(v0, v1, _CMP_UNORD_Q), _mm256_cmp_pd(v2, v3, _CMP_UNORD_Q)));
            // min_pd(v, e) returns e when v is NaN: NaN values never enter the accumulators.
            if constexpr (Max) {
                e0 = _mm256_max_pd(v0, e0);
                e1 = _mm256_max_pd(v1, e1);
                e2 = _mm256_max_pd(v2, e2);
                e3 = _mm256_max_pd(v3, e3);
            } else {
                e0 = _mm256_min_pd(v0, e0);
                e1 = _mm256_min_pd(v1, e1);
                e2 = _mm256_min_pd(v2, e2);
                e3 = _mm256_min_pd(v3, e3);
            }
        }
        double lanes[16];
        _mm256_storeu_pd(lanes, e0);
        _mm256_storeu_pd(lanes + 4, e1);
        _mm256_storeu_pd(lanes + 8, e2);
        _mm256_storeu_pd(lanes + 12, e3);
        for (int k = 0; k < 16; ++k) {
            if (std::isnan(m) || (Max ? lanes[k] > m : lanes[k] < m)) m = lanes[k];
        }
    }
    nan_seen = _mm256_movemask_pd(nan_acc) != 0 || head_nan;
    scan_extreme<Max>(x, i, n, m, nan_seen);
    return m;
}

// extreme_avx2 with 512-bit vectors: 32 values per step, the values before the first
// 64-byte boundary one by one.
template <bool Max>
__attribute__((target("avx512f"))) double extreme_avx512(const double* x, std::size_t n, bool& nan_seen) {
    std::size_t i = 0;
    double m = x[0];
    bool head_nan = false;
    __mmask8 nan_mask = 0;
    const __mmask8 all = 0xFF;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(x);
    const std::size_t head = address % 8 == 0 ? ((64 - address % 64) % 64) / 8 : 0;
    if (n >= head + 32) {
        scan_extreme<Max>(x, 0, head, m, head_nan);
        __m512d e0 = _mm512_loadu_pd(x + head), e1 = _mm512_loadu_pd(x + head + 8);
        __m512d e2 = _mm512_loadu_pd(x + head + 16), e3 = _mm512_loadu_pd(x + head + 24);
        for (i = head; i + 32 <= n; i += 32) {
            const __m512d v0 = _mm512_loadu_pd(x + i), v1 = _mm512_loadu_pd(x + i + 8);
            const __m512d v2 = _mm512_loadu_pd(x + i + 16), v3 = _mm512_loadu_pd(x + i + 24);
            // one unordered comparison covers two vectors: it is true where either holds a NaN
            nan_mask |= static_cast<__mmask8>(_mm512_cmp_pd_mask(v0, v1, _CMP_UNORD_Q) |
                                              _mm512_cmp_pd_mask(v2, v3, _CMP_UNORD_Q));
            // min_pd(v, e) returns e when v is NaN: NaN values never enter the accumulators
            // (the zero-masked form with every lane selected: the plain one trips a
            // spurious uninitialised-value warning of the compiler's header)
            if constexpr (Max) {
                e0 = _mm512_maskz_max_pd(all, v0, e0);
                e1 = _mm512_maskz_max_pd(all, v1, e1);
                e2 = _mm512_maskz_max_pd(all, v2, e2);
                e3 = _mm512_maskz_max_pd(all, v3, e3);
            } else {
                e0 = _mm512_maskz_min_pd(all, v0, e0);
                e1 = _mm512_maskz_min_pd(all, v1, e1);
                e2 = _mm512_maskz_min_pd(all, v2, e2);
                e3 = _mm512_maskz_min_pd(all, v3, e3);
            }
        }
        double lanes[32];
        _mm512_storeu_pd(lanes, e0);
        _mm512_storeu_pd(lanes + 8, e1);
        _mm512_storeu_pd(lanes + 16, e2);
        _mm512_storeu_pd(lanes + 24, e3);
        for (int k = 0; k < 32; ++k) {
            if (std::isnan(m) || (Max ? lanes[k] > m : lanes[k] < m)) m = lanes[k];
        }
    }
    nan_seen = nan_mask != 0 || head_nan;
    scan_extreme<Max>(x, i, n, m, nan_seen);
    return m;
}

__attribute__((target("avx2"))) std::size_t find_first_avx2(const double* x, std::size_t n, double v) {
    const __m256d vv = _mm256_set1_pd(v);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int m0 = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(x + i), vv, _CMP_EQ_OQ));
        const int m1 = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(x + i + 4), vv, _CMP_EQ_OQ));
        const int m = m0 | (m1 << 4);
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
    for (; i < n; ++i)
        if (x[i] == v) return i;
    return n;
}

__attribute__((target("avx2"))) std::size_t find_last_avx2(const double* x, std::size_t n, double v) {
    const __m256d vv = _mm256_set1_pd(v);
    std::size_t i = n;
    for (; i >= 8; i -= 8) {
        const int m0 = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(x + i - 8), vv, _CMP_EQ_OQ));
        const int m1 = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(x + i - 4), vv, _CMP_EQ_OQ));
        const int m = m0 | (m1 << 4);
        if (m != 0) return i - 8 + static_cast<std::size_t>(31 - __builtin_clz(static_cast<unsigned>(m)));
    }
    while (i > 0) {
        --i;
        if (x[i] == v) return i;
    }
    return n;
}

template <int Pred>
__attribute__((target("avx2"))) std::size_t count_cmp_avx2(const double* x, std::size_t n, double v) {
    const __m256d vv = _mm256_set1_pd(v);
    __m256i acc = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        acc = _mm256_sub_epi64(acc, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(x + i), vv, Pred)));
    alignas(32) long long lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::size_t c = static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; i < n; ++i) c += (Pred == _CMP_GT_OQ ? x[i] > v : Pred == _CMP_LT_OQ ? x[i] < v : x[i] == v) ? 1 : 0;
    return c;
}

__attribute__((target("avx2"))) std::size_t count_crossings_avx2(const double* x, std::size_t n, double mid) {
    const __m256d mv = _mm256_set1_pd(mid);
    __m256i acc = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 5 <= n; i += 4) {
        const __m256d a = _mm256_cmp_pd(_mm256_loadu_pd(x + i), mv, _CMP_LE_OQ);
        const __m256d b = _mm256_cmp_pd(_mm256_loadu_pd(x + i + 1), mv, _CMP_LE_OQ);
        acc = _mm256_sub_epi64(acc, _mm256_castpd_si256(_mm256_xor_pd(a, b)));
    }
    alignas(32) long long lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::size_t c = static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; i + 1 < n; ++i) c += ((x[i] <= mid) != (x[i + 1] <= mid)) ? 1 : 0;
    return c;
}

// Lags k .. k + 4 * G - 1 at once: lane l of accumulator g holds lag k + 4g + l.  Every
// lane adds its products in order of t, so each is the plain running sum.
template <int G>
__attribute__((target("avx2"))) void lag_group_avx2(const double* x, std::size_t n, std::size_t k, double* out) {
    const std::size_t kmax = k + 4 * G - 1;
    __m256d acc[G];
    for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_pd();
    const std::size_t common = n > kmax ? n - kmax : 0;  // t < common: every lane has a pair
    for (std::size_t t = 0; t < common; ++t) {
        const __m256d a = _mm256_set1_pd(x[t]);
        for (int g = 0; g < G; ++g)
            acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(a, _mm256_loadu_pd(x + t + k + 4 * g)));
    }
    double lanes[4 * G];
    for (int g = 0; g < G; ++g) _mm256_storeu_pd(lanes + 4 * g, acc[g]);
    for (int j = 0; j < 4 * G; ++j) {
        const std::size_t lag = k + static_cast<std::size_t>(j);
        double s = lanes[j];
        for (std::size_t t = common; t + lag < n; ++t) s += x[t] * x[t + lag];
        out[j] = s;
    }
}

// hypot(re, im) for ax = max(|re|, |im|), ay = min(|re|, |im|) away from overflow and
// underflow: h = sqrt(ax^2 + ay^2) corrected by the error of that sum, in the C library's
// order of operations (no fused multiply-add).
__attribute__((target("avx2"))) void moduli_avx2(const double* z, std::size_t n, double* out) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d two = _mm256_set1_pd(2.0), four = _mm256_set1_pd(4.0);
    const __m256d tiny = _mm256_set1_pd(0x1p-450), huge = _mm256_set1_pd(0x1p+500), zero = _mm256_setzero_pd();
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d a = _mm256_loadu_pd(z + 2 * k), b = _mm256_loadu_pd(z + 2 * k + 4);
        // lanes in the order 0, 2, 1, 3
        const __m256d re = _mm256_andnot_pd(sign, _mm256_unpacklo_pd(a, b));
        const __m256d im = _mm256_andnot_pd(sign, _mm256_unpackhi_pd(a, b));
        const __m256d ax = _mm256_max_pd(re, im), ay = _mm256_min_pd(re, im);
        // max_pd / min_pd drop a NaN operand: a NaN part is sent to hypot by the ordered test
        const __m256d safe = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(re, im, _CMP_ORD_Q),
                          _mm256_and_pd(_mm256_cmp_pd(ax, tiny, _CMP_GT_OQ), _mm256_cmp_pd(ax, huge, _CMP_LT_OQ))),
            _mm256_or_pd(_mm256_cmp_pd(ay, zero, _CMP_EQ_OQ), _mm256_cmp_pd(ay, tiny, _CMP_GT_OQ)));
        __m256d h = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ax, ax), _mm256_mul_pd(ay, ay)));
        const __m256d near = _mm256_cmp_pd(h, _mm256_mul_pd(two, ay), _CMP_LE_OQ);
        const __m256d d1 = _mm256_sub_pd(h, ay);
        const __m256d t1a = _mm256_mul_pd(ax, _mm256_sub_pd(_mm256_mul_pd(two, d1), ax));
        const __m256d t2a = _mm256_mul_pd(_mm256_sub_pd(d1, _mm256_mul_pd(two, _mm256_sub_pd(ax, ay))), d1);
        const __m256d d2 = _mm256_sub_pd(h, ax);
        const __m256d t1b = _mm256_mul_pd(_mm256_mul_pd(two, d2), _mm256_sub_pd(ax, _mm256_mul_pd(two, ay)));
        const __m256d t2b =
            _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(four, d2), ay), ay), _mm256_mul_pd(d2, d2));
        const __m256d t1 = _mm256_blendv_pd(t1b, t1a, near), t2 = _mm256_blendv_pd(t2b, t2a, near);
        h = _mm256_sub_pd(h, _mm256_div_pd(_mm256_add_pd(t1, t2), _mm256_mul_pd(two, h)));
        _mm256_storeu_pd(out + k, _mm256_permute4x64_pd(h, 0xD8));  // back to 0, 1, 2, 3
        const int ok = _mm256_movemask_pd(_mm256_permute4x64_pd(safe, 0xD8));
        if (ok != 0xF) {
            for (int j = 0; j < 4; ++j)
                if (!(ok & (1 << j))) out[k + j] = std::hypot(z[2 * (k + j)], z[2 * (k + j) + 1]);
        }
    }
    for (; k < n; ++k) out[k] = std::hypot(z[2 * k], z[2 * k + 1]);
}

// Compress-store of four doubles by a four-bit mask: the 32-bit lane permutation that
// packs the selected doubles to the front.
struct CompressTable {
    alignas(32) int idx[16][8];
    CompressTable() {
        for (int mask = 0; mask < 16; ++mask) {
            int k = 0;
            for (int j = 0; j < 4; ++j) {
                if (mask & (1 << j)) {
                    idx[mask][2 * k] = 2 * j;
                    idx[mask][2 * k + 1] = 2 * j + 1;
                    ++k;
                }
            }
            for (; k < 4; ++k) idx[mask][2 * k] = idx[mask][2 * k + 1] = 0;
        }
    }
};
const CompressTable kCompress;

__attribute__((target("avx2"))) std::size_t gather_between_avx2(const double* x, std::size_t n, double lo, double hi,
                                                                double* out, std::size_t& below) {
    const __m256d lov = _mm256_set1_pd(lo), hiv = _mm256_set1_pd(hi);
    __m256i acc = _mm256_setzero_si256();
    std::size_t k = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        acc = _mm256_sub_epi64(acc, _mm256_castpd_si256(_mm256_cmp_pd(v, lov, _CMP_LT_OQ)));
        const __m256d in = _mm256_and_pd(_mm256_cmp_pd(v, lov, _CMP_GE_OQ), _mm256_cmp_pd(v, hiv, _CMP_LE_OQ));
        const int mask = _mm256_movemask_pd(in);
        const __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompress.idx[mask]));
        // out has room for n values and k + 4 <= i + 4 <= n: the full-width store stays inside
        _mm256_storeu_pd(out + k, _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(v), perm)));
        k += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(mask)));
    }
    alignas(32) long long lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    below = static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; i < n; ++i) {
        const double v = x[i];
        below += (v < lo) ? 1 : 0;
        if (v >= lo && v <= hi) out[k++] = v;
    }
    return k;
}
#endif

// Values of one buffer turned into a scratch array, then summed as numpy sums them.
// Kept out of line: its scratch frame is large, and the short-series paths of the callers
// should not pay for setting it up.
template <class Fill>
__attribute__((noinline)) double sum_filled(std::size_t n, std::size_t buffer, Fill fill) {
    constexpr std::size_t kScratch = 8192;
    alignas(32) double scratch[kScratch];
    double total = 0.0;
    for (std::size_t done = 0; done < n; done += buffer) {
        const std::size_t len = (n - done < buffer) ? n - done : buffer;
        if (len <= kScratch) {
            fill(done, len, scratch);
            total = total + pairwise_direct(scratch, len);
        } else {
            // A buffer larger than the scratch array: its blocks in scratch-sized pieces
            // would break the recursion, so fill a heap copy.
            double* big = new double[len];
            fill(done, len, big);
            total = total + pairwise(big, len);
            delete[] big;
        }
    }
    return total;
}

}  // namespace

bool enabled() { return kAvx2; }

double pairwise(const double* x, std::size_t n) {
    if (n <= kDirectMax) return pairwise_direct(x, n);
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise(x, n2) + pairwise(x + n2, n - n2);
}

double sum(const double* x, std::size_t n, std::size_t buffer) {
    double total = 0.0;
    for (std::size_t done = 0; done < n; done += buffer) {
        const std::size_t len = (n - done < buffer) ? n - done : buffer;
        total = total + pairwise(x + done, len);
    }
    return total;
}

namespace {

// numpy.sum of the n values t reads at x, x + 1, ...: buffers of `buffer` values
// (at most kDirectMax) summed pairwise and added to a running total from 0.0.
template <class T>
double sum_read(const double* x, std::size_t n, std::size_t buffer, const T& t) {
    double total = 0.0;
    for (std::size_t done = 0; done < n; done += buffer)
        total = total + pairwise_direct(x + done, std::min(buffer, n - done), t);
    return total;
}

}  // namespace

double sum_deviation_powers(const double* x, std::size_t n, double m, int k, std::size_t buffer) {
    if (k == 2) return sum_read(x, n, buffer, DeviationPower<2>{m});
    if (k == 3) return sum_read(x, n, buffer, DeviationPower<3>{m});
    return sum_read(x, n, buffer, DeviationPower<4>{m});
}

double sum_squared_deviations(const double* x, std::size_t n, double m, std::size_t buffer) {
    if (n < 8 && n <= buffer) {
        // One buffer summed front to back (what pairwise_direct does below eight values),
        // without the scratch copy: each square is rounded on its own, as when stored.
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = x[i] - m;
            res += d * d;
        }
        return 0.0 + res;
    }
    if (buffer <= kDirectMax) return sum_deviation_powers(x, n, m, 2, buffer);
    return sum_filled(n, buffer, [x, m](std::size_t first, std::size_t len, double* out) {
#if VELMORA_VEC_X86
        if (kAvx2) return squared_deviations_avx2(x + first, len, m, out);
#endif
        for (std::size_t i = 0; i < len; ++i) {
            const double d = x[first + i] - m;
            out[i] = d * d;
        }
    });
}

double sum_squares(const double* x, std::size_t n, std::size_t buffer) { return sum_read(x, n, buffer, Squares{}); }

double sum_changes(const double* x, std::size_t n, bool absolute, std::size_t buffer) {
    if (n < 2) return 0.0;
    return absolute ? sum_read(x, n - 1, buffer, Changes<true>{}) : sum_read(x, n - 1, buffer, Changes<false>{});
}

void subtract(const double* x, std::size_t n, double m, double* out) {
#if VELMORA_VEC_X86
    if (kAvx2) return subtract_avx2(x, n, m, out);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = x[i] - m;
}

void divide(double* x, std::size_t n, double d) {
#if VELMORA_VEC_X86
    if (kAvx2) return divide_avx2(x, n, d);
#endif
    for (std::size_t i = 0; i < n; ++i) x[i] /= d;
}

void deviation_products(const double* a, const double* b, std::size_t n, double m, double* out) {
#if VELMORA_VEC_X86
    if (kAvx2) return deviation_products_avx2(a, b, n, m, out);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = (a[i] - m) * (b[i] - m);
}

void triple_products(const double* a, const double* b, const double* c, std::size_t n, double* out) {
#if VELMORA_VEC_X86
    if (kAvx2) return triple_products_avx2(a, b, c, n, out);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = (a[i] * b[i]) * c[i];
}

Scratch::Scratch(std::size_t n, int slot) {
    constexpr std::size_t kKept = std::size_t{1} << 21;
    thread_local std::vector<double> kept[4];
    std::vector<double>& v = n <= kKept ? kept[slot & 3] : own_;
    if (v.size() < n) v.resize(n);
    data_ = v.data();
}

std::size_t count_nan(const double* x, std::size_t n) {
#if VELMORA_VEC_X86
    if (kAvx2) return count_nan_avx2(x, n);
#endif
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += std::isnan(x[i]) ? 1 : 0;
    return c;
}

bool has_nan(const double* x, std::size_t n) {
#if VELMORA_VEC_X86
    if (kAvx2) return has_nan_avx2(x, n);
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(x[i])) return true;
    return false;
}

std::size_t find_first(const double* x, std::size_t n, double v) {
#if VELMORA_VEC_X86
    if (kAvx2) return find_first_avx2(x, n, v);
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] == v) return i;
    return n;
}

std::size_t find_last(const double* x, std::size_t n, double v) {
#if VELMORA_VEC_X86
    if (kAvx2) return find_last_avx2(x, n, v);
#endif
    for (std::size_t i = n; i > 0; --i)
        if (x[i - 1] == v) return i - 1;
    return n;
}

namespace {

template <bool Max>
double extreme_value(const double* x, std::size_t n, bool& nan_seen) {
#if VELMORA_VEC_X86
    if (kAvx512) return extreme_avx512<Max>(x, n, nan_seen);
    if (kAvx2) return extreme_avx2<Max>(x, n, nan_seen);
#endif
    nan_seen = false;
    double m = x[0];
    scan_extreme<Max>(x, 0, n, m, nan_seen);
    return m;
}

template <bool Max>
double extreme(const double* x, std::size_t n) {
    bool nan_seen = false;
    const double m = extreme_value<Max>(x, n, nan_seen);
    if (nan_seen) return kNaN;
    // Equal extremes are equal bits except for signed zeros: numpy keeps the first one.
    if (m == 0.0) return x[find_first(x, n, 0.0)];
    return m;
}

// Values per chunk of extreme_position: the extremes of the chunks are kept, so that the
// extreme's occurrence is looked for in one chunk instead of a second pass over x.
constexpr std::size_t kChunk = 2048;

// The extreme of each chunk of x (n > 2 * kChunk) in ext and the whole extreme in m, in one
// pass; false when x holds a NaN.
template <bool Max>
bool chunk_extremes(const double* x, std::size_t n, std::vector<double>& ext, double& m) {
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    ext.resize(chunks);
    bool nan_seen = false;
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t b = c * kChunk;
        ext[c] = extreme_value<Max>(x + b, std::min(kChunk, n - b), nan_seen);
        if (nan_seen) return false;
        if (c == 0 || (Max ? ext[c] > m : ext[c] < m)) m = ext[c];
    }
    return true;
}

// Index of the first (last) occurrence of the extreme of x, or false when x holds a NaN:
// one pass over x that keeps each chunk's extreme, then one scan of the first (last) chunk
// whose extreme equals the whole extreme (any earlier chunk holding an equal value would
// have that extreme too).
template <bool Max>
bool extreme_position(const double* x, std::size_t n, bool last, std::size_t& index) {
    if (n <= 2 * kChunk) {
        bool nan_seen = false;
        const double m = extreme_value<Max>(x, n, nan_seen);
        if (nan_seen) return false;
        index = last ? find_last(x, n, m) : find_first(x, n, m);
        return true;
    }
    thread_local std::vector<double> ext;
    double m = 0.0;
    if (!chunk_extremes<Max>(x, n, ext, m)) return false;
    std::size_t c = 0;
    if (last) {
        c = ext.size() - 1;
        while (ext[c] != m) --c;
    } else {
        while (ext[c] != m) ++c;
    }
    const std::size_t b = c * kChunk, len = std::min(kChunk, n - b);
    index = b + (last ? find_last(x + b, len, m) : find_first(x + b, len, m));
    return true;
}

// Occurrences of the extreme of x (0 when x holds a NaN): counted in the chunks whose own
// extreme it is.
template <bool Max>
std::size_t extreme_count(const double* x, std::size_t n) {
    if (n == 0) return 0;
    if (n <= 2 * kChunk) {
        bool nan_seen = false;
        const double m = extreme_value<Max>(x, n, nan_seen);
        return nan_seen ? 0 : count_equal(x, n, m);
    }
    thread_local std::vector<double> ext;
    double m = 0.0;
    if (!chunk_extremes<Max>(x, n, ext, m)) return 0;
    std::size_t count = 0;
    for (std::size_t c = 0; c < ext.size(); ++c) {
        const std::size_t b = c * kChunk;
        if (ext[c] == m) count += count_equal(x + b, std::min(kChunk, n - b), m);
    }
    return count;
}

template <bool Max>
std::size_t extreme_index(const double* x, std::size_t n) {
    std::size_t index = 0;
    if (extreme_position<Max>(x, n, false, index)) return index;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(x[i])) return i;
    return n;
}

}  // namespace

bool extreme_location_if_no_nan(const double* x, std::size_t n, bool maximum, bool last, std::size_t& index) {
    return maximum ? extreme_position<true>(x, n, last, index) : extreme_position<false>(x, n, last, index);
}

std::size_t count_extreme(const double* x, std::size_t n, bool maximum) {
    return maximum ? extreme_count<true>(x, n) : extreme_count<false>(x, n);
}

double amin(const double* x, std::size_t n) { return extreme<false>(x, n); }
double amax(const double* x, std::size_t n) { return extreme<true>(x, n); }
std::size_t argmin(const double* x, std::size_t n) { return extreme_index<false>(x, n); }
std::size_t argmax(const double* x, std::size_t n) { return extreme_index<true>(x, n); }

std::size_t count_above(const double* x, std::size_t n, double v) {
#if VELMORA_VEC_X86
    if (kAvx2) return count_cmp_avx2<_CMP_GT_OQ>(x, n, v);
#endif
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += (x[i] > v) ? 1 : 0;
    return c;
}

std::size_t count_below(const double* x, std::size_t n, double v) {
#if VELMORA_VEC_X86
    if (kAvx2) return count_cmp_avx2<_CMP_LT_OQ>(x, n, v);
#endif
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += (x[i] < v) ? 1 : 0;
    return c;
}

std::size_t count_equal(const double* x, std::size_t n, double v) {
#if VELMORA_VEC_X86
    if (kAvx2) return count_cmp_avx2<_CMP_EQ_OQ>(x, n, v);
#endif
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += (x[i] == v) ? 1 : 0;
    return c;
}

void lag_sums(const double* x, std::size_t n, std::size_t k0, std::size_t count, double* out) {
    std::size_t j = 0;
#if VELMORA_VEC_X86
    if (kAvx2) {
        for (; j + 16 <= count; j += 16) lag_group_avx2<4>(x, n, k0 + j, out + j);
        for (; j + 4 <= count; j += 4) lag_group_avx2<1>(x, n, k0 + j, out + j);
    }
#endif
    for (; j < count; ++j) {
        const std::size_t k = k0 + j;
        double s = 0.0;
        for (std::size_t t = 0; t + k < n; ++t) s += x[t] * x[t + k];
        out[j] = s;
    }
}

void moduli(const double* z, std::size_t n, double* out) {
#if VELMORA_VEC_X86
    if (kAvx2) return moduli_avx2(z, n, out);
#endif
    for (std::size_t k = 0; k < n; ++k) out[k] = std::hypot(z[2 * k], z[2 * k + 1]);
}

std::size_t count_crossings(const double* x, std::size_t n, double mid) {
#if VELMORA_VEC_X86
    if (kAvx2) return count_crossings_avx2(x, n, mid);
#endif
    std::size_t c = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) c += ((x[i] <= mid) != (x[i + 1] <= mid)) ? 1 : 0;
    return c;
}

std::size_t gather_between(const double* x, std::size_t n, double lo, double hi, double* out, std::size_t& below) {
#if VELMORA_VEC_X86
    if (kAvx2) return gather_between_avx2(x, n, lo, hi, out, below);
#endif
    std::size_t k = 0;
    below = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        below += (v < lo) ? 1 : 0;
        out[k] = v;
        k += (v >= lo && v <= hi) ? 1 : 0;
    }
    return k;
}

}  // namespace velmora::core::numeric::vec
