// velmora.deps.zarn.anomaly_detection.algorithms.anomaly_robust_pca: AnomalyRobustPCA (made in _detectors with the other detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(anomaly_robust_pca, m) {
    m.attr("AnomalyRobustPCA") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "AnomalyRobustPCA");
}
