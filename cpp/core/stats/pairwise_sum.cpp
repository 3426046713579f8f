/*
 * Adds doubles in a fixed grouping, since floating-point addition is not associative and another
 * order could change the last bits. The mean divides the buffered sum, which calls the recursive
 * pairwise sum once per buffer.
 */
#include "core/stats/pairwise_sum.hpp"

#include <limits>

namespace velmora::core::stats {

namespace {
constexpr std::size_t kBlock = 128;
constexpr std::size_t kUnroll = 8;
constexpr std::size_t kBuffer = 8192;  // numpy's default ufunc buffer size
}  // namespace

double pairwise_sum(const double* x, std::size_t n) {
    if (n < kUnroll) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += x[i];
        return res;
    }
    if (n <= kBlock) {
        double r[kUnroll];
        for (std::size_t j = 0; j < kUnroll; ++j) r[j] = x[j];
        std::size_t i = kUnroll;
        // For n = 20, whole is 16: two rounds of eight fill the accumulators, and the last four
        // values join only after those are combined.
        const std::size_t whole = n - (n % kUnroll);
        for (; i < whole; i += kUnroll)
            for (std::size_t j = 0; j < kUnroll; ++j) r[j] += x[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += x[i];
        return res;
    }
    std::size_t n2 = n / 2;
    // Rounding down keeps the left part a multiple of eight: n = 200 splits into 96 and 104, not
    // 100 and 100.
    n2 -= n2 % kUnroll;
    return pairwise_sum(x, n2) + pairwise_sum(x + n2, n - n2);
}

double numpy_sum(const double* x, std::size_t n) {
    double total = 0.0;
    for (std::size_t start = 0; start < n; start += kBuffer) {
        const std::size_t len = (n - start < kBuffer) ? n - start : kBuffer;
        total = total + pairwise_sum(x + start, len);
    }
    return total;
}

double numpy_mean(const double* x, std::size_t n) {
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    return numpy_sum(x, n) / static_cast<double>(n);
}

}  // namespace velmora::core::stats
