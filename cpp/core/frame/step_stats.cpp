/*
 * Turns a column of n timestamps into n - 1 steps in double and then judges how evenly they are
 * spaced. One of the three step functions, chosen by the column's type, fills the buffer that
 * judge_spacing reads, and its count there is the number of steps, not of timestamps. A verdict is
 * given only when it lies clear of rounding error.
 */
#include "core/frame/step_stats.hpp"

#include <cmath>
#include <limits>

namespace velmora::core::frame {

namespace {

// datetime64 stores its missing value as the smallest int64.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Floor division for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -1500
    // / 1000 gives -1, then -2.
    std::int64_t q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

// Relative distance below which extended-precision results may disagree with exact ones.
constexpr long double kGuard = 1e-9L;

}  // namespace

bool datetime_steps_as_seconds(const std::int64_t* t, std::size_t n, std::int64_t ticks_per_second, double* steps) {
    if (ticks_per_second != 1 && ticks_per_second != 1000 && ticks_per_second != 1000000 &&
        ticks_per_second != 1000000000)
        return false;
    for (std::size_t i = 1; i < n; ++i) {
        if (t[i] == kNaT || t[i - 1] == kNaT) return false;
        // The difference of two int64 values can exceed int64, so it is formed in 128 bits and
        // checked before narrowing. On a false return the steps before this one are already
        // written.
        const __int128 wide = static_cast<__int128>(t[i]) - static_cast<__int128>(t[i - 1]);
        if (wide > std::numeric_limits<std::int64_t>::max() || wide < std::numeric_limits<std::int64_t>::min())
            return false;
        const std::int64_t step = static_cast<std::int64_t>(wide);
        // whole seconds and the microseconds over them, as a time span holds them
        __int128 whole, micro;
        if (ticks_per_second == 1000000000) {
            // Nanoseconds are floored to microseconds first. A step of -1500 ns becomes -2 us,
            // then whole = -1 and micro = 999998, which add up to -0.000002 s.
            const std::int64_t us = floor_div(step, 1000);
            whole = floor_div(us, 1000000);
            micro = us - static_cast<std::int64_t>(whole) * 1000000;
        } else {
            whole = floor_div(step, ticks_per_second);
            // The remainder is scaled to microseconds: 1500 ms gives whole = 1 and micro = 500 *
            // 1000, so 1.5 s.
            micro = static_cast<__int128>(step - static_cast<std::int64_t>(whole) * ticks_per_second) *
                    (1000000 / ticks_per_second);
        }
        steps[i - 1] = static_cast<double>(whole) + static_cast<double>(micro) / 1e6;
    }
    return true;
}

void int_steps(const std::int64_t* t, std::size_t n, double* steps) {
    for (std::size_t i = 1; i < n; ++i)
        steps[i - 1] = static_cast<double>(static_cast<__int128>(t[i]) - static_cast<__int128>(t[i - 1]));
}

void float_steps(const double* t, std::size_t n, double* steps) {
    for (std::size_t i = 1; i < n; ++i) steps[i - 1] = t[i] - t[i - 1];
}

SpacingStats judge_spacing(const double* steps, std::size_t n, double limit_percent) {
    SpacingStats out;
    if (n < 2) return out;
    bool all_zero = true;
    bool any_negative = false;
    long double sum = 0.0L, comp = 0.0L, abs_sum = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = steps[i];
        // Leaves the default verdict, Undecided, since an infinite or NaN step would spoil the
        // sums.
        if (!std::isfinite(d)) return out;
        all_zero = all_zero && d == 0.0;
        any_negative = any_negative || d < 0.0;
        const long double x = d;
        const long double s = sum + x;  // Neumaier summation
        // Collects the low-order part lost in each addition, taken from whichever operand is
        // smaller; it is added back after the loop.
        comp += (std::fabs(sum) >= std::fabs(x)) ? (sum - s) + x : (x - s) + sum;
        sum = s;
        abs_sum += std::fabs(x);
    }
    sum += comp;
    if (all_zero) {
        out.verdict = Spacing::AllEqual;
        return out;
    }
    // With steps of both signs the exact sum may cancel to zero; only a clear margin
    // decides here.
    if (any_negative && std::fabs(sum) <= kGuard * abs_sum) return out;
    // The mean cannot be zero here: all-zero steps have returned, and mixed signs have passed the
    // margin test.
    const long double mean = sum / static_cast<long double>(n);
    long double ss = 0.0L, ss_comp = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
        const long double dev = static_cast<long double>(steps[i]) - mean;
        const long double x = dev * dev;
        const long double s = ss + x;
        ss_comp += (ss >= x) ? (ss - s) + x : (x - s) + ss;
        ss = s;
    }
    ss += ss_comp;
    const long double stdev = std::sqrt(ss / static_cast<long double>(n - 1));
    // Steps 1, 1, 4 have mean 2 and squared deviations summing to 6, so stdev is sqrt(3) and this
    // is about 86.6.
    const long double rel = 100.0L * stdev / mean;
    out.mean = static_cast<double>(mean);
    out.stdev = static_cast<double>(stdev);
    out.relative_dev = static_cast<double>(rel);
    if (!std::isfinite(out.mean) || !std::isfinite(out.stdev) || !std::isfinite(out.relative_dev)) {
        out.verdict = Spacing::Undecided;
        return out;
    }
    const long double limit = limit_percent;
    // A limit of 50 leaves a band of 5e-8 on either side undecided. With a limit of 0, perfectly
    // even nonzero steps also end here.
    if (std::fabs(rel - limit) <= kGuard * std::fabs(limit)) return out;
    out.verdict = rel > limit ? Spacing::Uneven : Spacing::Even;
    return out;
}

}  // namespace velmora::core::frame
