// velmora.deps.zarn.anomaly_detection.algorithms.gmm_outlier: GMMOutlier (made in _detectors with the other detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(gmm_outlier, m) {
    m.attr("GMMOutlier") = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "GMMOutlier");
}
