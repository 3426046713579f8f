// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_baseline_flag: the block ZeroRAnomalyDetector over the
// modelling library's ZeroRAnomalyDetector (fit on X alone).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_baseline_flag, m) {
    py::object wrapped =
        vb::import_from("velmora.deps.zarn.time_series.models.zero_r_anomaly_detector", "ZeroRAnomalyDetector");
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
        m, {"ZeroRAnomalyDetector",
            "\nBlock implementation that wraps zarn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector\n",
            "block",
            "1f6f60a2-34c6-46e4-b7e4-0f646ca5712e",
            "Block wrapper for zarn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector",
            {detector, estimator, predictor},
            {{"_WRAPPED_CLASS", wrapped}},
            vb::FitInputs::X,
            false});
}
