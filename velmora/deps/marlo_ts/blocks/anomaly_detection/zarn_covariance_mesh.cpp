// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_covariance_mesh: the block GraphPgscps over the
// modelling library's GraphPgscps (fit on X alone; precision_ and covariance_ read the fitted model).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_covariance_mesh, m) {
    vb::define_detector_block(m, "GraphPgscps", "velmora.deps.zarn.anomaly_detection.algorithms",
                              "zarn.anomaly_detection.algorithms.GraphPgscps", "d1e91434-d9c8-44ca-be55-bf536c598229",
                              vb::FitInputs::X, true);
}
