// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_spectral_split: the block Mssa over the
// modelling library's Mssa (fit on X alone).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_spectral_split, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.mSSA", "Mssa");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m, {"Mssa",
                           "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.mSSA.Mssa\n",
                           "block",
                           "813ae177-dd08-4fda-88b5-f2c502d7f757",
                           "Block wrapper for zarn.anomaly_detection.algorithms.mSSA.Mssa",
                           {detector, estimator, predictor},
                           {{"_WRAPPED_CLASS", wrapped}},
                           vb::FitInputs::X,
                           false});
}
