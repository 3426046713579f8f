// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_sturdy_component: the block AnomalyRobustPCA over the
// modelling library's AnomalyRobustPCA (fit on X and y).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_sturdy_component, m) {
    vb::define_detector_block(m, "AnomalyRobustPCA",
                              "velmora.deps.zarn.anomaly_detection.algorithms.anomaly_robust_pca",
                              "zarn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA",
                              "a8766ddb-4677-4f82-896b-4383d419fc92", vb::FitInputs::XY, false);
}
