// velmora.deps.zarn.anomaly_detection.algorithms.mSSA: Mssa (made in _detectors with the other detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(mSSA, m) {
    m.attr("Mssa") = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "Mssa");
}
