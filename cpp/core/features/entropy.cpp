#include "core/features/entropy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

namespace {

// Largest order whose pattern codes fit an unsigned 64-bit integer (codes stay below
// order^order, and 16^16 = 2^64).
constexpr std::size_t kMaxCodedOrder = 16;
// Code spaces up to this size (order 3: 27, order 4: 256, order 5: 3125) are counted in a
// table rather than sorted.
constexpr std::uint64_t kCountedCodes = 4096;

// perm[0..order): positions of the delay vector starting at t, sorted by value (stable:
// equal values keep their positions' order).  An insertion sort; the orders used are small.
void ordinal_pattern(const double* x, std::size_t t, std::size_t order, std::size_t delay, std::uint32_t* perm,
                     double* vals) {
    for (std::size_t k = 0; k < order; ++k) {
        const double v = x[t + k * delay];
        std::size_t pos = k;
        // NaN sorts after every number, as in numpy
        while (pos > 0 && (v < vals[pos - 1] || (std::isnan(vals[pos - 1]) && !std::isnan(v)))) {
            vals[pos] = vals[pos - 1];
            perm[pos] = perm[pos - 1];
            --pos;
        }
        vals[pos] = v;
        perm[pos] = static_cast<std::uint32_t>(k);
    }
}

}  // namespace

double shannon_bits(const double* p, std::size_t count) {
    // terms summed pairwise, as numpy sums an array
    std::vector<double> terms(count);
    for (std::size_t k = 0; k < count; ++k) terms[k] = p[k] == 0.0 ? 0.0 : p[k] * std::log2(p[k]);
    return -numeric::sum(terms.data(), count);
}

double permutation_entropy(const double* x, std::size_t n, std::size_t order, std::size_t delay) {
    const std::size_t rows = n - (order - 1) * delay;
    std::vector<std::uint32_t> perm(order);
    std::vector<double> vals(order);
    std::vector<double> probs;
    if (order <= kMaxCodedOrder) {
        std::vector<std::uint64_t> codes(rows);
        for (std::size_t t = 0; t < rows; ++t) {
            ordinal_pattern(x, t, order, delay, perm.data(), vals.data());
            std::uint64_t code = 0, mult = 1;
            for (std::size_t k = 0; k < order; ++k) {
                code += static_cast<std::uint64_t>(perm[k]) * mult;
                mult *= order;
            }
            codes[t] = code;
        }
        std::uint64_t space = 1;  // order^order bounds the codes
        for (std::size_t k = 0; k < order && space <= kCountedCodes; ++k) space *= order;
        if (space <= kCountedCodes) {
            // few possible codes: count them in a table, read in ascending order of code
            std::vector<std::size_t> counts(static_cast<std::size_t>(space), 0);
            for (std::uint64_t c : codes) ++counts[static_cast<std::size_t>(c)];
            for (std::size_t c : counts)
                if (c != 0) probs.push_back(static_cast<double>(c) / static_cast<double>(rows));
        } else {
            std::sort(codes.begin(), codes.end());
            for (std::size_t i = 0; i < rows;) {
                std::size_t j = i;
                while (j < rows && codes[j] == codes[i]) ++j;
                probs.push_back(static_cast<double>(j - i) / static_cast<double>(rows));
                i = j;
            }
        }
    } else {
        // Codes would overflow: order the patterns as their codes would be ordered, the
        // most significant digit (the last position) first.
        std::vector<std::uint32_t> all(rows * order);
        for (std::size_t t = 0; t < rows; ++t) ordinal_pattern(x, t, order, delay, &all[t * order], vals.data());
        std::vector<std::size_t> idx(rows);
        std::iota(idx.begin(), idx.end(), std::size_t(0));
        auto less = [&](std::size_t a, std::size_t b) {
            for (std::size_t k = order; k-- > 0;) {
                const std::uint32_t pa = all[a * order + k], pb = all[b * order + k];
                if (pa != pb) return pa < pb;
            }
            return false;
        };
        std::sort(idx.begin(), idx.end(), less);
        for (std::size_t i = 0; i < rows;) {
            std::size_t j = i;
            while (j < rows && !less(idx[i], idx[j])) ++j;
            probs.push_back(static_cast<double>(j - i) / static_cast<double>(rows));
            i = j;
        }
    }
    // numpy sums the terms of the entropy pairwise
    std::vector<double> terms(probs.size());
    for (std::size_t k = 0; k < probs.size(); ++k) terms[k] = probs[k] * std::log2(probs[k]);
    return -numeric::sum(terms.data(), terms.size());
}

std::size_t delay_singular_values(const double* x, std::size_t n, std::size_t order, std::size_t delay, double* sv) {
    const std::size_t rows = n - (order - 1) * delay;
    // One-sided Jacobi orthogonalises the columns of a tall matrix; for a wide one it
    // works on the transpose (same singular values).
    const bool tall = rows >= order;
    const std::size_t ncol = tall ? order : rows, len = tall ? rows : order;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            for (std::size_t c = 0; c < ncol; ++c) sv[c] = numeric::kNaN;
            return ncol;
        }
    }
    std::vector<double> a(ncol * len);  // column c at a[c*len ...]
    for (std::size_t c = 0; c < ncol; ++c)
        for (std::size_t i = 0; i < len; ++i) a[c * len + i] = tall ? x[c * delay + i] : x[i * delay + c];
    const double eps = std::numeric_limits<double>::epsilon();
    for (int sweep = 0; sweep < 80; ++sweep) {
        bool rotated = false;
        for (std::size_t p = 0; p + 1 < ncol; ++p) {
            for (std::size_t q = p + 1; q < ncol; ++q) {
                double* ap = &a[p * len];
                double* aq = &a[q * len];
                double alpha = 0.0, beta = 0.0, gamma = 0.0;
                for (std::size_t i = 0; i < len; ++i) {
                    alpha += ap[i] * ap[i];
                    beta += aq[i] * aq[i];
                    gamma += ap[i] * aq[i];
                }
                if (!(std::fabs(gamma) > eps * std::sqrt(alpha * beta)) || gamma == 0.0) continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                for (std::size_t i = 0; i < len; ++i) {
                    const double u = ap[i], v = aq[i];
                    ap[i] = c * u - s * v;
                    aq[i] = s * u + c * v;
                }
            }
        }
        if (!rotated) break;
    }
    for (std::size_t c = 0; c < ncol; ++c) {
        double ss = 0.0;
        for (std::size_t i = 0; i < len; ++i) ss += a[c * len + i] * a[c * len + i];
        sv[c] = std::sqrt(ss);
    }
    std::sort(sv, sv + ncol, [](double u, double v) { return u > v; });
    return ncol;
}

double svd_entropy(const double* x, std::size_t n, std::size_t order, std::size_t delay) {
    std::vector<double> sv(order);
    const std::size_t k = delay_singular_values(x, n, order, delay, sv.data());
    for (std::size_t i = 0; i < k; ++i)
        if (std::isnan(sv[i])) return numeric::kNaN;
    double total = 0.0;
    for (std::size_t i = 0; i < k; ++i) total += sv[i];
    for (std::size_t i = 0; i < k; ++i) sv[i] /= total;
    std::vector<double> terms(k);
    for (std::size_t i = 0; i < k; ++i) terms[i] = sv[i] == 0.0 ? 0.0 : sv[i] * std::log2(sv[i]);
    return -numeric::sum(terms.data(), k);
}

}  // namespace velmora::core::features
