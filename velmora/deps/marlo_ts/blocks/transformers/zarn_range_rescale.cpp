// velmora.deps.marlo_ts.blocks.transformers.zarn_range_rescale: the block TSMinMaxScaler over the modelling
// library's TSMinMaxScaler.
#include <pybind11/stl.h>
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_range_rescale, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.preprocessing.transformer", "TSMinMaxScaler");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object transformer = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnTransformerMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnTransformerMixin") = transformer;
    py::object series_type = vb::import_from("velmora.deps.marlo_ts.data_model.conversions", "TimeSeriesType");
    m.attr("TimeSeriesType") = series_type;
    vb::define_wrapper(
        m, {"TSMinMaxScaler",
            "\nBlock implementation that wraps zarn.preprocessing.transformer.TSMinMaxScaler\n",
            "block",
            "c3745075-57b9-42c7-9b3b-e4bd09a5ab2c",
            "Block wrapper for zarn.preprocessing.transformer.TSMinMaxScaler",
            {estimator, transformer},
            {{"_WRAPPED_CLASS", wrapped},
             {"_INTERNAL_TIMESERIES_IMPL", py::str("numpy")},
             {"_INTERNAL_TIMESERIES_TYPE", series_type.attr("SINGLE")},
             {"_VAL_COLS_PARAM", py::cast(std::vector<std::string>{"feature_columns", "target_columns"})}}});
}
