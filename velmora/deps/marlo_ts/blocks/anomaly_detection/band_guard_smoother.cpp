// velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother: the block BandGuardSmoother, the library's
// PointwiseBoundedAnomalyDetector with the engine algorithm "bats" and a confidence level of 0.95 unless one is given.
// The constructor hands every argument on to the first constructor after
// SKLearnEstimatorMixin in the instance's method resolution order.
#include <pybind11/stl.h>

#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(band_guard_smoother, m) {
    py::object wrapped = vb::import_from("velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad",
                                         "PointwiseBoundedAnomalyDetector");
    m.attr("PointwiseBoundedAnomalyDetector") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object series_type = vb::import_from("velmora.deps.marlo_ts.data_model.conversions", "TimeSeriesType");
    m.attr("TimeSeriesType") = series_type;
    py::object role =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection.base", "SKLearnAnomalyDetectorMixin");
    m.attr("SKLearnAnomalyDetectorMixin") = role;
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    vb::define_wrapper(
        m,
        {"BandGuardSmoother",
         "\nAD Block implementation that wraps sesko.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector "
         "BandGuardSmoother\n",
         "block",
         "ee86022b-a426-4a7f-8b67-5c8340764221",
         "AD Block wrapper for sesko.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector BandGuardSmoother",
         {estimator, predictor, role},
         {{"_WRAPPED_CLASS", wrapped},
          {"_TS_COL_PARAM", py::str("ts_icol_loc")},
          {"_VAL_COLS_PARAM", py::cast(std::vector<std::string>{"target_column_indices", "feature_column_indices"})},
          {"_INTERNAL_TIMESERIES_TYPE", series_type.attr("SINGLE")}}},
        [estimator](vb::ClassBuilder& b, std::shared_ptr<py::handle>) {
            vb::engine_constructor(b, estimator, {"bats", nullptr, true});
        });
    m.attr("BandGuardSmoother").attr("__init__").attr("__doc__") =
        "Construct with pass through arguments and change only algorithm to specific algorithm\n        Kwargs:\n      "
        "      algorithm: change algorithm that is initialized by wrapped class to bats\n        ";
}
