// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_sparse_precision_fit: the block SparsePrecisionFit over the
// modelling library's SparsePrecisionFit (fit on X alone; precision_ and covariance_ read the fitted model).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_sparse_precision_fit, m) {
    vb::define_detector_block(m, "SparsePrecisionFit", "velmora.deps.zarn.anomaly_detection.algorithms",
                              "zarn.anomaly_detection.algorithms.SparsePrecisionFit",
                              "8ee0d1ab-81ff-42ed-b289-4bef499924c1", vb::FitInputs::X, true);
}
