// Places for synthetic anomalies and masked cells: random cells, or runs of consecutive
// rows within a column, drawn from a generator of their own (xoshiro256** seeded through
// splitmix64), so that a seed gives the same places on every platform whatever else draws
// from numpy's process-wide generator in between.
#pragma once

#include "core/anomaly/inject.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::anomaly {

// The splitmix64 step: advances x and returns a well-mixed 64-bit value of it.
inline std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

class PlaceRng {
public:
    explicit PlaceRng(std::uint64_t seed);
    std::uint64_t next();
    // A uniform integer in [0, n), n >= 1, without modulo bias.
    std::uint64_t below(std::uint64_t n);

private:
    std::uint64_t s_[4];
};

// k distinct cells among rows [row_first, row_end) of the given columns (k is capped by
// their number), sorted by row, then column.
std::vector<Cell> draw_cells(PlaceRng& rng, std::size_t row_first, std::size_t row_end,
                             const std::vector<std::size_t>& columns, std::size_t k);

// Up to `count` runs of `length` consecutive rows (length capped by the row count), each
// in one of the given columns, runs of one column at least one free row apart (so that
// every run stays a run of its own); a run that finds no free room after a few tries is
// left out.  The cells sorted by row, then column.
std::vector<Cell> draw_runs(PlaceRng& rng, std::size_t rows, const std::vector<std::size_t>& columns,
                            std::size_t length, std::size_t count);

}  // namespace velmora::core::anomaly
