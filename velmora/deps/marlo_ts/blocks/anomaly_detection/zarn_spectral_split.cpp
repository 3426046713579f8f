// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_spectral_split: the block Mssa over the
// modelling library's Mssa (fit on X alone).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_spectral_split, m) {
    vb::define_detector_block(m, "Mssa", "velmora.deps.zarn.anomaly_detection.algorithms.mSSA",
                              "zarn.anomaly_detection.algorithms.mSSA.Mssa", "813ae177-dd08-4fda-88b5-f2c502d7f757",
                              vb::FitInputs::X, false);
}
