// velmora.deps.zarn.anomaly_detection.algorithms.oob: OOB (made in _detectors with the other detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(oob, m) {
    m.attr("OOB") = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "OOB");
}
