// velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth: the block BandGuardTripleSmooth, the library's
// PointwiseBoundedAnomalyDetector with the engine algorithm "hw" of type "multiplicative" and a confidence level of 0.95 unless one is given.
// The constructor hands every argument on to the first constructor after
// SKLearnEstimatorMixin in the instance's method resolution order.
#include <pybind11/stl.h>

#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(band_guard_triple_smooth, m) {
    py::object wrapped = vb::import_from("velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad",
                                         "PointwiseBoundedAnomalyDetector");
    m.attr("PointwiseBoundedAnomalyDetector") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object role =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "SKLearnAnomalyDetectorMixin");
    m.attr("SKLearnAnomalyDetectorMixin") = role;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(
        m,
        {"BandGuardTripleSmooth",
         "\nAD Block implementation that wraps sesko.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector "
         "BandGuardTripleSmooth\n",
         "block",
         "db59838b-1133-4d14-80a0-4f70b7c02469",
         "AD Block wrapper for sesko.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector BandGuardTripleSmooth",
         {estimator, predictor, role},
         {{"_WRAPPED_CLASS", wrapped},
          {"_TS_COL_PARAM", py::str("ts_icol_loc")},
          {"_VAL_COLS_PARAM", py::str("feature_column_indices")}}},
        [estimator](vb::ClassBuilder& b, std::shared_ptr<py::handle>) {
            vb::engine_constructor(b, estimator, {"hw", "multiplicative", true});
        });
    m.attr("BandGuardTripleSmooth").attr("__init__").attr("__doc__") =
        "Construct with pass through arguments and change only algorithm to specific algorithm\n        Kwargs:\n      "
        "      algorithm: change algorithm that is initialized by wrapped class to hw multiplicative\n        ";
}
