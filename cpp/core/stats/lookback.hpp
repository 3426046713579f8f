// Rules shared by every module that sizes a worker pool or reads a lookback
// specification (period_probe and the estimator utilities bind the same functions).
//
// The Python faces of these rules, which keep the callers' objects (a float count stays
// a float, a list entry is returned as given), are bind/lookback.hpp.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// ---------------------------------------------------------------- job count
// get_optimized_n_jobs(n_jobs, no_outputs), three rules in order:
//   1. n_jobs == -1 becomes the processor count minus one;
//   2. a count below 1 becomes 1;
//   3. the count when it is below no_outputs, else no_outputs (so a no_outputs below 1
//      comes back unchanged).
enum class JobPick {
    Requested,  // n_jobs itself, untouched by rules 1 and 2
    CpusLess1,  // the processor count minus one (rule 1, at least 1)
    One,        // 1 (rule 2)
    Cap,        // no_outputs itself (rule 3)
};
struct JobChoice {
    JobPick pick;
    long value;  // the count for CpusLess1 and One
};
JobChoice optimized_n_jobs(double n_jobs, double no_outputs, long cpus);

// The worker count of lookback ranking: rule 1, then a count of 0 or less becomes 1;
// no cap.
JobChoice ranking_n_jobs(double n_jobs, long cpus);

// ---------------------------------------------------------------- lookback
// get_max_lookback over a list specification: each entry needs either its own value
// (a window length) or its largest lag index plus one (a list of lags).  Returns the
// position of the first entry with the strictly largest need above -1, or -1 when
// there is none (an empty list, or every need at most -1): the binding then returns -1.
// NaN needs are never larger than anything, as in the host's comparisons.
std::ptrdiff_t max_lookback_position(const double* needs, std::size_t n);

}  // namespace velmora::core::stats
