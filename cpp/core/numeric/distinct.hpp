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

// x[0..n) holds no NaN.
DistinctTally tally_distinct(const double* x, std::size_t n);

// The distinct values of x[0..n) (no NaN) in ascending order with their counts; a zero
// is given as 0.0 whatever the signs of the zeros counted.
void distinct_sorted(const double* x, std::size_t n, std::vector<double>& values, std::vector<std::size_t>& counts);

}  // namespace velmora::core::numeric
