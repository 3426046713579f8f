// Symmetric mean absolute percentage error terms.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// numpy's sum (pairwise order) of 2 |f - a| / (|a| + |f|) over count values; a place
// where both are 0 gives 0/0 = NaN and so a NaN sum, as numpy does.
double smape_term_sum(const double* a, const double* f, std::size_t count);

}  // namespace velmora::core::stats
