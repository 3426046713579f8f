// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_generalized_anomaly_model: the
// generalized anomaly model block under its own module name (one implementation, in
// _anomaly_blocks).
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_generalized_anomaly_model, m) {
    m.attr("GeneralizedAnomalyModel") =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection._anomaly_blocks", "GeneralizedAnomalyModel");
}
