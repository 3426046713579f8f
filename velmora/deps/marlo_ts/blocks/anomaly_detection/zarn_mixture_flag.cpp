// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mixture_flag: the block GMMOutlier over the
// modelling library's GMMOutlier (fit on X and y).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_mixture_flag, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.gmm_outlier", "GMMOutlier");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m,
                       {"GMMOutlier",
                        "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.gmm_outlier.GMMOutlier\n",
                        "block",
                        "f6c8682a-b3ec-48f8-9d12-92f6195a23a3",
                        "Block wrapper for zarn.anomaly_detection.algorithms.gmm_outlier.GMMOutlier",
                        {detector, estimator, predictor},
                        {{"_WRAPPED_CLASS", wrapped}},
                        vb::FitInputs::XY,
                        false});
}
