/*
 * Reduces a series set against shifted copies of itself to a single number. The two lag statistics
 * fill a buffer with one product term per position and average it with numeric::mean. cid_ce
 * instead adds its squared differences front to back in one accumulator, so its result depends on
 * that order.
 */
#include "core/features/lag_products.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

double c3(const double* x, std::size_t n, std::size_t lag) {
    // Unsigned, so 2 * lag above n would wrap to a huge count. With n = 10 and lag = 3 it keeps 4
    // terms, the last reading x[9], x[6] and x[3].
    const std::size_t kept = n - 2 * lag;
    numeric::vec::Scratch p(kept, 0);
    numeric::vec::triple_products(x + 2 * lag, x + lag, x, kept, p.data());
    return numeric::mean(p.data(), kept);
}

double time_reversal_asymmetry(const double* x, std::size_t n, std::size_t lag) {
    const std::size_t kept = n - 2 * lag;
    std::vector<double> d(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const double two = x[i + 2 * lag], one = x[i + lag], v = x[i];
        d[i] = ((two * two) * one) - ((one * v) * v);
    }
    return numeric::mean(d.data(), kept);
}

double cid_ce(const double* x, std::size_t n, bool normalize, double sd) {
    double mean = 0.0, s = 1.0;
    if (normalize) {
        s = sd;
        // Returns before the quotients below, which for a constant series would be 0 / 0.
        if (s == 0.0) return 0.0;
        mean = numeric::mean(x, n);
    }
    double acc = 0.0;
    if (!normalize) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double d = x[i + 1] - x[i];
            acc += d * d;
        }
        return std::sqrt(acc);
    }
    // each z-value once (the same quotient every time it is used), a block at a time: one
    // rounded subtraction and one rounded division each, as in a plain loop
    constexpr std::size_t kBlock = 512;
    // Slot 0 carries the previous block's last z-value, so the difference across a block boundary
    // is counted too.
    double z[kBlock + 1];
    z[0] = (x[0] - mean) / s;
    // Starts at 1 because z[0] is already filled: n = 1000 gives blocks of 512 and 487 values, n =
    // 1 gives none and the result 0.
    for (std::size_t b = 1; b < n; b += kBlock) {
        const std::size_t len = std::min(kBlock, n - b);
        numeric::vec::subtract(x + b, len, mean, z + 1);
        numeric::vec::divide(z + 1, len, s);
        for (std::size_t i = 0; i < len; ++i) {
            const double d = z[i + 1] - z[i];
            acc += d * d;
        }
        z[0] = z[len];
    }
    return std::sqrt(acc);
}

}  // namespace velmora::core::features
