// Blocks of consecutive samples (windows, in time order), each to be scored by a model
// fitted without it.  A model scores the samples it was fitted on lower than new ones, and
// a window's neighbours in time share rows with it (windows of L rows ending less than L
// rows apart), so such a model is fitted on the samples outside the block less `purge` on
// either side of it.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::windows {

struct HeldOutBlock {
    long long begin = 0, end = 0;  // the samples scored: [begin, end)
    std::vector<long long> fit;     // the samples the model that scores them is fitted on
};

// `folds` blocks of the n samples, block j being [n * j / folds, n * (j + 1) / folds); a
// sample marked in `aside` (aside[i] != 0) is left out of every fit.  No block at all (an
// empty result) when n is below `fewest` or a purge leaves a fit fewer than half of the n
// samples: the samples are then too few to be scored held out.
std::vector<HeldOutBlock> held_out_blocks(long long n, long long folds, long long purge, long long fewest,
                                          const std::vector<char>& aside = {});

// The fewest samples for which held_out_blocks gives blocks (folds of at least 3).
long long held_out_fewest(long long folds, long long purge, long long fewest);

// The fewest samples for which held_out_blocks gives blocks whose every fit holds at least
// `fit_size` samples (a model that needs that many samples to be fitted at all).
long long held_out_fewest_fitting(long long folds, long long purge, long long fewest, long long fit_size);

}  // namespace velmora::core::windows
