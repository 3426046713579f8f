// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_component_stat: the block AnomalyPCA_T2 over the
// modelling library's AnomalyPCA_T2 (fit on X and y).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_component_stat, m) {
    vb::define_detector_block(m, "AnomalyPCA_T2", "velmora.deps.zarn.anomaly_detection.algorithms.pca_t2",
                              "zarn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2",
                              "9200cf2e-398b-4952-9b4a-cbcfab11193a", vb::FitInputs::XY, false);
}
