#include "core/windows/held_out.hpp"

namespace velmora::core::windows {

namespace {
bool enough(long long n, long long folds, long long purge, long long fewest) {
    return folds >= 1 && n >= fewest && n - (n + folds - 1) / folds - 2 * purge >= n / 2;
}
}  // namespace

long long held_out_fewest(long long folds, long long purge, long long fewest) {
    long long n = fewest > 1 ? fewest : 1;
    // n - ceil(n / folds) - 2 purge >= n / 2 holds from about n = 2 purge / (1/2 - 1/folds) on
    while (folds > 2 && !enough(n, folds, purge, fewest)) ++n;
    return n;
}

long long held_out_fewest_fitting(long long folds, long long purge, long long fewest, long long fit_size) {
    long long n = held_out_fewest(folds, purge, fewest);
    // the smallest fit is that of a block of ceil(n / folds) samples purged on both sides
    while (n - (n + folds - 1) / folds - 2 * purge < fit_size) ++n;
    return n;
}

std::vector<HeldOutBlock> held_out_blocks(long long n, long long folds, long long purge, long long fewest,
                                          const std::vector<char>& aside) {
    std::vector<HeldOutBlock> blocks;
    if (!enough(n, folds, purge, fewest)) return blocks;
    for (long long j = 0; j < folds; ++j) {
        HeldOutBlock block;
        block.begin = n * j / folds;
        block.end = n * (j + 1) / folds;
        for (long long i = 0; i < n; ++i)
            if ((i < block.begin - purge || i >= block.end + purge) &&
                !(static_cast<std::size_t>(i) < aside.size() && aside[static_cast<std::size_t>(i)]))
                block.fit.push_back(i);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace velmora::core::windows
