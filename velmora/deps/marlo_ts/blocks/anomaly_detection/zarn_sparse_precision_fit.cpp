// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_sparse_precision_fit: the block SparsePrecisionFit over the
// modelling library's SparsePrecisionFit (fit on X alone; precision_ and covariance_ read the fitted model).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_sparse_precision_fit, m) {
    m.attr("np") = vb::import("numpy");
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms", "SparsePrecisionFit");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m, {"SparsePrecisionFit",
                           "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.SparsePrecisionFit\n",
                           "block",
                           "8ee0d1ab-81ff-42ed-b289-4bef499924c1",
                           "Block wrapper for zarn.anomaly_detection.algorithms.SparsePrecisionFit",
                           {detector, estimator, predictor},
                           {{"_WRAPPED_CLASS", wrapped}},
                           vb::FitInputs::X,
                           true});
}
