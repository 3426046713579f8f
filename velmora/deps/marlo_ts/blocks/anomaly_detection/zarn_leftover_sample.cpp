// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_leftover_sample: the block OOB over the
// modelling library's OOB (fit on X and y).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_leftover_sample, m) {
    vb::define_detector_block(m, "OOB", "velmora.deps.zarn.anomaly_detection.algorithms.oob",
                              "zarn.anomaly_detection.algorithms.oob.OOB", "1ffcc299-4f80-4986-ac6a-6f7812ac933c",
                              vb::FitInputs::XY, false);
}
