/*
 * Plans grids and windows as indices, with -1 marking padding. fill_grid runs over the gaps twice,
 * first to size the result and then to build it, so both passes must cap a gap in the same way.
 * tail_padded_windows needs only the number of buckets.
 */
#include "core/windows/events.hpp"

namespace velmora::core::windows {

std::vector<GridBucket> fill_grid(const std::vector<long long>& occupied, const std::vector<long long>& events,
                                  long long max_padding_run, std::size_t max_buckets, bool& too_large) {
    too_large = false;
    std::vector<GridBucket> grid;
    // Count first, so that a far too fine grid is refused before anything is allocated.
    std::size_t total = occupied.empty() ? 0 : 1;
    for (std::size_t i = 1; i < occupied.size(); ++i) {
        unsigned long long gap = static_cast<unsigned long long>(occupied[i] - occupied[i - 1] - 1);
        // The sign is tested first because a negative limit cast to unsigned would become a huge
        // number.
        if (max_padding_run >= 0 && gap > static_cast<unsigned long long>(max_padding_run))
            gap = static_cast<unsigned long long>(max_padding_run);
        if (gap + 1 > max_buckets - total) {
            too_large = true;
            return grid;
        }
        total += static_cast<std::size_t>(gap) + 1;
    }
    grid.reserve(total);
    for (std::size_t i = 0; i < occupied.size(); ++i) {
        if (i > 0) {
            long long gap = occupied[i] - occupied[i - 1] - 1;
            if (max_padding_run >= 0 && gap > max_padding_run) gap = max_padding_run;
            // Occupied buckets 3 and 8 with a limit of 2 give 3, 4, 5, 8, so numbers can jump
            // after a capped run.
            for (long long k = 1; k <= gap; ++k) grid.push_back({occupied[i - 1] + k, -1});
        }
        grid.push_back({occupied[i], events[i]});
    }
    return grid;
}

std::vector<long long> tail_padded_windows(std::size_t n_buckets, std::size_t wlen) {
    std::vector<long long> idx(n_buckets * wlen);
    // Three buckets with wlen 2 give the rows 0 1, 1 2 and 2 -1.
    for (std::size_t w = 0; w < n_buckets; ++w)
        for (std::size_t p = 0; p < wlen; ++p)
            idx[w * wlen + p] = w + p < n_buckets ? static_cast<long long>(w + p) : -1;
    return idx;
}

}  // namespace velmora::core::windows
