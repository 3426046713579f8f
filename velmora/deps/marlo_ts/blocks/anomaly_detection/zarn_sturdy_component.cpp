// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_sturdy_component: the block AnomalyRobustPCA over the
// modelling library's AnomalyRobustPCA (fit on X and y).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_sturdy_component, m) {
    py::object wrapped =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.anomaly_robust_pca", "AnomalyRobustPCA");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(
        m, {"AnomalyRobustPCA",
            "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA\n",
            "block",
            "a8766ddb-4677-4f82-896b-4383d419fc92",
            "Block wrapper for zarn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA",
            {detector, estimator, predictor},
            {{"_WRAPPED_CLASS", wrapped}},
            vb::FitInputs::XY,
            false});
}
