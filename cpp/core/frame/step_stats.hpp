// Spacing of a time-ordered column: the steps between consecutive timestamps, their
// mean and sample standard deviation, and whether the spread is too large.
//
// The reference arithmetic is exact (rational mean and variance, each rounded once).
// These kernels work in extended precision and answer only when the answer cannot
// differ from the exact one; close to a decision boundary they say Undecided and the
// caller redoes the step exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core::frame {

// Steps of datetime64 values counted in ticks of 1/ticks_per_second seconds (1, 1000,
// 1e6 or 1e9: s, ms, us, ns), each as a time span's total seconds (whole seconds plus the
// microseconds over 1e6; sub-microsecond parts are dropped, rounding toward minus
// infinity).  False when a value is NaT, a step leaves the int64 range or the unit is
// another.
bool datetime_steps_as_seconds(const std::int64_t* t, std::size_t n, std::int64_t ticks_per_second, double* steps);

// Steps of integer values.  Exact in the integers; each step is then rounded to double.
void int_steps(const std::int64_t* t, std::size_t n, double* steps);

// Steps of float values, t[i] - t[i - 1] in double arithmetic.
void float_steps(const double* t, std::size_t n, double* steps);

enum class Spacing {
    Undecided,  // too close to a boundary, too few steps or non-finite: decide exactly
    AllEqual,   // the mean step is exactly zero
    Even,       // relative deviation at or below the limit
    Uneven,     // relative deviation above the limit
};

struct SpacingStats {
    Spacing verdict = Spacing::Undecided;
    double mean = 0.0;
    double stdev = 0.0;
    double relative_dev = 0.0;  // 100 * stdev / mean
};

// Judges `n` steps against `limit_percent` (relative deviation strictly above it is
// uneven).  Needs at least two steps; fewer give Undecided.
SpacingStats judge_spacing(const double* steps, std::size_t n, double limit_percent);

}  // namespace velmora::core::frame
