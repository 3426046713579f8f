// The values the package's models take: finite numbers within float32's range.  Some
// systems write the largest double as a fault marker.  Such a value is infinite to the
// models that compute in float32 (scikit-learn's trees and forests), overflows sums of
// squares, and takes over the state of a smoother that absorbs it (a level or a season
// that never again comes near the readings around it).
#pragma once

#include <cmath>
#include <limits>

namespace velmora::core::numeric {

inline constexpr double kFloat32Max = static_cast<double>(std::numeric_limits<float>::max());

// Whether `v` is finite and within float32's range (false for NaN and infinities).
inline bool within_float32(double v) { return std::fabs(v) <= kFloat32Max; }

}  // namespace velmora::core::numeric
