// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_prior_mixture_flag: the block BayesianGMMOutlier over the
// modelling library's BayesianGMMOutlier (fit on X and y).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_prior_mixture_flag, m) {
    py::object wrapped =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.bayesian_gmm_outlier", "BayesianGMMOutlier");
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
                       {"BayesianGMMOutlier",
                        "\nBlock implementation that wraps "
                        "zarn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier\n",
                        "block",
                        "0318bba1-0277-464d-be07-eb2111fa4e41",
                        "Block wrapper for zarn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier",
                        {detector, estimator, predictor},
                        {{"_WRAPPED_CLASS", wrapped}},
                        vb::FitInputs::XY,
                        false});
}
