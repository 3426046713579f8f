// Period of a series from the spacing of its upward crossings of its own mean level.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// Mean distance, in samples, between consecutive upward crossings of the centred
// series s (numeric::centre): a crossing lies between i and i + 1 when s[i] < 0 <= s[i+1], at the point
// i - s[i] / (s[i+1] - s[i]) where the line through the two samples meets zero.  The
// mean of the consecutive differences is numpy's (pairwise) mean.  NaN with fewer than
// two crossings.  `s` is the already centred series.
double mean_crossing_period(const double* s, std::size_t n);

}  // namespace velmora::core::stats
