// Distinct values of an array without NaN, counted in a hash table instead of a sorted
// copy: values equal as numbers are one value (0.0 and -0.0 together), as numpy.unique
// counts them.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::numeric {

struct DistinctTally {
    std::size_t distinct = 0;            // distinct values
    std::size_t reoccurring_values = 0;  // distinct values that occur more than once
    std::size_t reoccurring_points = 0;  // values whose value occurs more than once
};

// Whether a value of x[0..n) (no NaN) occurs more than once; stops at the first repeat.
bool any_repeated(const double* x, std::size_t n);

// x[0..n) holds no NaN.
DistinctTally tally_distinct(const double* x, std::size_t n);

// numpy.sum, in ascending order of the distinct values of x[0..n) (no NaN), of w * value
// with w = 0 for a value that occurs once and, for one that occurs more than once, its count
// (each_occurrence) or 1: the sums of reoccurring data points and values.
double reoccurring_sum(const double* x, std::size_t n, bool each_occurrence);

// The tallies and the sums of reoccurring values counted on the grid that rounded
// measurements lie on (one slot per grid point, in ascending order), for long series
// (16,384 values and more, no NaN) whose first values show a grid that all values fit:
// false, with nothing written, for any other series.  tally_distinct takes this way itself.
bool tally_on_grid(const double* x, std::size_t n, DistinctTally& t);
bool reoccurring_sum_on_grid(const double* x, std::size_t n, bool each_occurrence, double& out);

// The same tallies and sums read off x[0..n) sorted ascending (no NaN): one pass over its
// runs of equal values (for long series, whose sorted copy a vectorised sort makes faster
// than counting in a table).
DistinctTally tally_sorted(const double* s, std::size_t n);
double reoccurring_sum_sorted(const double* s, std::size_t n, bool each_occurrence);

}  // namespace velmora::core::numeric
