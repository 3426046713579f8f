/*
 * Summarises consecutive pieces of a series under two layouts. The tile functions store one
 * statistic per fixed-width tile and return the variance of those; the others take piece k as
 * running from chunk_start of k up to chunk_start of k + 1, so neighbours share a boundary and
 * neither overlap nor leave gaps.
 */
#include "core/features/chunks.hpp"

#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

namespace {

double sum_of_squares(const double* x, std::size_t n) { return numeric::vec::sum_squares(x, n, numeric::kSumBuffer); }

}  // namespace

double lumpiness(const double* x, std::size_t n, std::size_t width) {
    // Integer division drops the tail: n = 10 and width = 4 give 2 tiles, and the values at 8 and
    // 9 are ignored.
    const std::size_t tiles = n / width;
    std::vector<double> v(tiles);
    for (std::size_t k = 0; k < tiles; ++k) v[k] = numeric::var(x + k * width, width, 1.0);
    return numeric::var(v.data(), tiles, 1.0);
}

double stability(const double* x, std::size_t n, std::size_t width) {
    const std::size_t tiles = n / width;
    std::vector<double> v(tiles);
    for (std::size_t k = 0; k < tiles; ++k) v[k] = numeric::mean(x + k * width, width);
    return numeric::var(v.data(), tiles, 1.0);
}

double energy_ratio_by_chunks(const double* x, std::size_t n, std::size_t parts, std::size_t focus) {
    const double total = sum_of_squares(x, n);
    const std::size_t b = numeric::chunk_start(n, parts, focus);
    // With n = 10 and parts = 3 the chunks hold 4, 3 and 3 values, so focus 1 covers indices 4 to
    // 6.
    const std::size_t e = numeric::chunk_start(n, parts, focus + 1);
    return sum_of_squares(x + b, e - b) / total;
}

void piecewise_aggregate_mean(const double* x, std::size_t n, std::size_t parts, double* out) {
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t b = numeric::chunk_start(n, parts, k);
        const std::size_t e = numeric::chunk_start(n, parts, k + 1);
        out[k] = numeric::mean(x + b, e - b);
    }
}

void piecewise_aggregate_median(const double* x, std::size_t n, std::size_t parts, double* out) {
    // Declared outside the loop so that one work buffer serves the median of every segment.
    std::vector<double> work;
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t b = numeric::chunk_start(n, parts, k);
        const std::size_t e = numeric::chunk_start(n, parts, k + 1);
        out[k] = numeric::median(x + b, e - b, work);
    }
}

}  // namespace velmora::core::features
