// Reductions across the members of a pool of predictions (bagged base estimators): the
// values are laid out member-major, preds[member * cells + cell], and every cell is
// reduced over the members as numpy reduces an array over its first axis.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// numpy.mean(preds, axis=0): per cell, the members' values added in member order to a
// running total from 0.0, divided by the member count.  members >= 1.
void member_mean(const double* preds, std::size_t members, std::size_t cells, double* out);

// numpy.median(preds, axis=0): per cell, the middle value or the mean of the two middle
// values of the members; NaN where a member's value is NaN.  members >= 1.
void member_median(const double* preds, std::size_t members, std::size_t cells, double* out);

// numpy.percentile(preds, q, axis=0) with the linear method (q in per cent): per cell,
// the members' q-th percentile; NaN where a member's value is NaN.  members >= 1.
void member_percentile(const double* preds, std::size_t members, std::size_t cells, double q, double* out);

}  // namespace velmora::core::stats
