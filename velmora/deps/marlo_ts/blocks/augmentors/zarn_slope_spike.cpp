// velmora.deps.marlo_ts.blocks.augmentors.zarn_slope_spike: the block TrendOutlier over the modelling
// library's TrendOutlier.
#include "bind/block_layer.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_slope_spike, m) {
    vb::define_transformer_block(m, "TrendOutlier", "velmora.deps.zarn.time_series.augmentor",
                                 "zarn.time_series.augmentor.TrendOutlier", "05f8ffed-9c0f-41b1-833e-1b619bd9560d");
}
