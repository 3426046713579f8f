// Features over consecutive pieces of a series: tiles of a fixed width, chunks and
// segments laid out as numpy.array_split lays them out.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Sample variance (ddof 1) of the sample variances (lumpiness) or of the means
// (stability) of the n / width whole tiles of `width` values; the last n % width values
// belong to no tile.  Requires width >= 1 and n >= 2 * width.
double lumpiness(const double* x, std::size_t n, std::size_t width);
double stability(const double* x, std::size_t n, std::size_t width);

// Energy (sum of squares) of chunk `focus` (0 <= focus < parts) of `parts` chunks,
// divided by the energy of the whole series.
double energy_ratio_by_chunks(const double* x, std::size_t n, std::size_t parts, std::size_t focus);

// Mean / median of each of `parts` segments (array_split layout, so every value belongs
// to exactly one segment): writes `parts` values.  Requires 1 <= parts <= n.
void piecewise_aggregate_mean(const double* x, std::size_t n, std::size_t parts, double* out);
void piecewise_aggregate_median(const double* x, std::size_t n, std::size_t parts, double* out);

}  // namespace velmora::core::features
