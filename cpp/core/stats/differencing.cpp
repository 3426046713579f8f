/*
 * Subtracts neighbouring samples, as doubles or 64-bit integers, and checks a series for
 * constancy.
 */
#include "core/stats/differencing.hpp"

namespace velmora::core::stats {

void first_differences(const double* x, std::size_t n, double* out) {
    for (std::size_t i = 0; i + 1 < n; ++i) out[i] = x[i + 1] - x[i];
}

void first_differences(const std::int64_t* x, std::size_t n, std::int64_t* out) {
    // Signed overflow is undefined in C++, so the subtraction runs on unsigned values, which wrap
    // modulo 2^64.
    for (std::size_t i = 0; i + 1 < n; ++i)
        out[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(x[i + 1]) - static_cast<std::uint64_t>(x[i]));
}

bool all_equal_first(const double* x, std::size_t n) {
    const double first = x[0];
    for (std::size_t i = 0; i < n; ++i)
        if (!(x[i] == first)) return false;
    return true;
}

}  // namespace velmora::core::stats
