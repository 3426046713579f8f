// velmora.deps.zarn.anomaly_detection.algorithms.bayesian_gmm_outlier: BayesianGMMOutlier (made in _detectors with the other detectors).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(bayesian_gmm_outlier, m) {
    m.attr("BayesianGMMOutlier") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "BayesianGMMOutlier");
}
