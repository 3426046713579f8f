// Period detection from a power spectrum: the table of whole-number periods, its
// strongest entries with the range of periods around each, and the leave-one-out
// error of describing a series by one mean per phase of a candidate period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::stats {

// True when |v| <= 1e-8: numpy.isclose(v, 0.0) with its default tolerances (never for
// NaN or an infinity).
bool close_to_zero(double v);

// Whole-number periods in strictly decreasing order and the power of each.
struct PeriodTable {
    std::vector<std::int64_t> periods;
    std::vector<double> power;
};

// The period table of a one-sided spectrum given as frequencies f[0 .. m) (ascending,
// f[0] = 0) and their power:
//   1. the zero frequency is dropped; each other frequency gives the period
//      round-half-to-even(1 / f);
//   2. runs of equal periods become one entry holding the power of largest magnitude
//      (an earlier entry keeps its own power only when its magnitude is strictly
//      larger);
//   3. the power of the period equal to `segment` (the segment length) becomes 0;
//   4. of the periods at or above max_period only the shortest stays, and every period
//      below min_period goes.
PeriodTable period_table(const double* freq, const double* power, std::size_t m, double segment, double min_period,
                         double max_period);

// A strong entry of a period table and the range of periods worth searching around it:
// from the next shorter period of the table to the next longer one (the entry's own
// period at either end of the table).
struct Peak {
    std::int64_t period;
    double power;
    std::int64_t min_period;
    std::int64_t max_period;
};

// The entries whose power magnitude is at least thresh times the largest one, strongest
// first (equal magnitudes: the longer period first).  Empty when every power is close to
// zero or none reaches the threshold.  Entries without power never count, so a threshold
// of 0 or less yields every entry with some power and stops, and NaN power (which only
// an overflowing spectrum gives) is taken first and the search still ends.
std::vector<Peak> strongest_periods(const PeriodTable& table, double thresh);

// Generalized cross-validation error of a seasonal-means model: sample i falls in phase
// i % period; with per-phase counts c, sums s and sums of squares q,
//   seasons = s / c,  sse = q - s^2 / c,
//   cv_mse = sum over phases of (c / (c - 1))^2 * sse, divided by n (numpy's sum order),
// replaced by 0 when close to zero.  A phase with fewer than two samples makes cv_mse
// NaN; an empty phase makes its season NaN.  `seasons` receives `period` values when
// not null.  period >= 1.
double gcv_error(const double* y, std::size_t n, std::size_t period, double* seasons);

// The search over candidate periods: for the peaks in ascending order of period, every
// whole period from max(previous candidate + 1, the peak's min_period) up to its
// max_period is scored by gcv_error; the first candidate of strictly smallest error wins.
// Returns the winning period (0 when none has a finite error below +inf) and its error
// (+inf when none).
struct GcvChoice {
    std::int64_t period;
    double cv_mse;
};
GcvChoice best_gcv_period(const double* y, std::size_t n, std::vector<Peak> peaks);

}  // namespace velmora::core::stats
