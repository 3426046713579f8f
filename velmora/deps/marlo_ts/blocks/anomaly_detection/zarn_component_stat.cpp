// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_component_stat: the block AnomalyPCA_T2 over the
// modelling library's AnomalyPCA_T2 (fit on X and y).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_component_stat, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.pca_t2", "AnomalyPCA_T2");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object detector =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    m.attr("ZARNAnomalyDetectorMixin") = detector;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(m, {"AnomalyPCA_T2",
                           "\nBlock implementation that wraps zarn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2\n",
                           "block",
                           "9200cf2e-398b-4952-9b4a-cbcfab11193a",
                           "Block wrapper for zarn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2",
                           {detector, estimator, predictor},
                           {{"_WRAPPED_CLASS", wrapped}},
                           vb::FitInputs::XY,
                           false});
}
