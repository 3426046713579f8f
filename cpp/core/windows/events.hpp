// Events on an equidistant time grid, and fixed-length windows over the grid, as index
// plans: the callers gather their own vectors with them, whatever their element type.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::windows {

// One grid bucket: its number on the grid and the event it holds, or -1 (padding).
struct GridBucket {
    long long number = 0;
    long long event = -1;
};

// The grid from the first to the last occupied bucket.  `occupied` holds the occupied
// bucket numbers ascending, without repeats, and `events` the event of each.  Runs of
// empty buckets between two occupied ones are kept up to `max_padding_run` buckets (the
// first ones of the run); a negative value keeps every empty bucket.  Returns an empty
// grid when the result would exceed `max_buckets` and sets `too_large`.
std::vector<GridBucket> fill_grid(const std::vector<long long>& occupied, const std::vector<long long>& events,
                                  long long max_padding_run, std::size_t max_buckets, bool& too_large);

// Windows of `wlen` positions starting at every bucket 0 .. n_buckets-1, one row per
// window: entry (w, p) is bucket w + p, or -1 where the window runs past the last bucket
// (tail padding).
std::vector<long long> tail_padded_windows(std::size_t n_buckets, std::size_t wlen);

}  // namespace velmora::core::windows
