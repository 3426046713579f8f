// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_leftover_sample: the block OOB over the
// modelling library's OOB (fit on X and y).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_leftover_sample, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.oob", "OOB");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m, {"OOB",
                           "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.oob.OOB\n",
                           "block",
                           "1ffcc299-4f80-4986-ac6a-6f7812ac933c",
                           "Block wrapper for zarn.anomaly_detection.algorithms.oob.OOB",
                           {detector, estimator, predictor},
                           {{"_WRAPPED_CLASS", wrapped}},
                           vb::FitInputs::XY,
                           false});
}
