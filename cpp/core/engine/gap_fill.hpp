// Gap filling of one series (NaN marks a gap), in place: the interpolation kinds of the
// engine-backed interpolator.  A column of a row-major table is reached through `stride`.
#pragma once

#include <cstddef>

namespace velmora::core::engine {

enum class GapFill { previous, next, linear };

// previous: the latest valid value before the gap; next: the first valid value after it;
// linear: the straight line between the valid values around it (by position), the nearest
// valid value at either end.  Gaps with no valid value on the side a kind needs stay NaN.
void fill_gaps(double* x, std::size_t n, std::size_t stride, GapFill kind);

}  // namespace velmora::core::engine
