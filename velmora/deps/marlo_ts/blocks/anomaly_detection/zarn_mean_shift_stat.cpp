// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat: the block HotellingT2 over the
// modelling library's HotellingT2 (fit on X and y).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_mean_shift_stat, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms", "HotellingT2");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m, {"HotellingT2",
                           "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.HotellingT2\n",
                           "block",
                           "ceb7edfb-987b-4224-b503-37066534180c",
                           "Block wrapper for zarn.anomaly_detection.algorithms.HotellingT2",
                           {detector, estimator, predictor},
                           {{"_WRAPPED_CLASS", wrapped}},
                           vb::FitInputs::XY,
                           false});
}
