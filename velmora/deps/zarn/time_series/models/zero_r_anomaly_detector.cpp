// velmora.deps.zarn.time_series.models.zero_r_anomaly_detector: the baseline ZeroRAnomalyDetector (made in the anomaly algorithms' _detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zero_r_anomaly_detector, m) {
    m.attr("ZeroRAnomalyDetector") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "ZeroRAnomalyDetector");
}
