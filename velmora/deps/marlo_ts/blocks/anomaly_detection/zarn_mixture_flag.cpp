// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mixture_flag: the block GMMOutlier over the
// modelling library's GMMOutlier (fit on X and y).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_mixture_flag, m) {
    vb::define_detector_block(m, "GMMOutlier", "velmora.deps.zarn.anomaly_detection.algorithms.gmm_outlier",
                              "zarn.anomaly_detection.algorithms.gmm_outlier.GMMOutlier",
                              "f6c8682a-b3ec-48f8-9d12-92f6195a23a3", vb::FitInputs::XY, false);
}
