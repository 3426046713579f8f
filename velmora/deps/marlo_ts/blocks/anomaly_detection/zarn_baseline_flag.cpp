// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_baseline_flag: the block ZeroRAnomalyDetector over the
// modelling library's ZeroRAnomalyDetector (fit on X alone).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_baseline_flag, m) {
    vb::define_detector_block(m, "ZeroRAnomalyDetector", "velmora.deps.zarn.time_series.models.zero_r_anomaly_detector",
                              "zarn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector",
                              "1f6f60a2-34c6-46e4-b7e4-0f646ca5712e", vb::FitInputs::X, false);
}
