// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_covariance_mesh: the block GraphPgscps over the
// modelling library's GraphPgscps (fit on X alone; precision_ and covariance_ read the fitted model).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_covariance_mesh, m) {
    m.attr("np") = vb::import("numpy");
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms", "GraphPgscps");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m, {"GraphPgscps",
                           "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.GraphPgscps\n",
                           "block",
                           "d1e91434-d9c8-44ca-be55-bf536c598229",
                           "Block wrapper for zarn.anomaly_detection.algorithms.GraphPgscps",
                           {detector, estimator, predictor},
                           {{"_WRAPPED_CLASS", wrapped}},
                           vb::FitInputs::X,
                           true});
}
