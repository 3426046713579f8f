// Repetition, uniqueness and mode of the values of one series.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::features {

// The distinct values of x in ascending order with their counts, as numpy.unique with
// return_counts gives them: values equal as numbers are one value (0.0 and -0.0), and all
// NaN values together are one value, last.
struct DistinctValues {
    std::vector<double> values;
    std::vector<std::size_t> counts;
};
DistinctValues distinct_values(const double* x, std::size_t n);

// The number of distinct values: distinct_values(x, n).values.size(), counted by hashing
// when x holds no NaN.
std::size_t distinct_count(const double* x, std::size_t n);

// distinct_count(x, n) != n, stopping at the first repeated value when x holds no NaN.
bool has_repeated_value(const double* x, std::size_t n);

// Number of values equal to the minimum (maximum); 0 when x holds a NaN.
std::size_t count_equal_min(const double* x, std::size_t n);
std::size_t count_equal_max(const double* x, std::size_t n);

// Number of values (NaN values never count) whose value occurs more than once among the
// values that are not NaN.
std::size_t count_reoccurring_points(const double* x, std::size_t n);

// Share of the distinct values (numpy.unique) that occur more than once.
double share_of_reoccurring_values(const double* x, std::size_t n);

// The mean of the centres of the fullest bins of numpy.histogram(x, bins).  bins <= 0
// selects the "auto" rule.  Returns false, leaving *out alone, when numpy must decide
// (a value that is not finite, more bins than the range can hold, or an unreasonably
// large bin count).  n >= 1.
bool histogram_mode(const double* x, std::size_t n, long long bins, double* out);

// The same on a histogram already made: counts[0..k) and edges[0..k].
double histogram_mode_of(const long long* counts, const double* edges, std::size_t k);

}  // namespace velmora::core::features
