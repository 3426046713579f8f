// velmora.deps.zarn.anomaly_detection.algorithms.pca_t2: AnomalyPCA_T2 (made in _detectors with the other detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(pca_t2, m) {
    m.attr("AnomalyPCA_T2") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "AnomalyPCA_T2");
}
