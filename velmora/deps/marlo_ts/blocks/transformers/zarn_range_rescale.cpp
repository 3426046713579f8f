// velmora.deps.marlo_ts.blocks.transformers.zarn_range_rescale: the block TSMinMaxScaler over the modelling
// library's TSMinMaxScaler.
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Registers one transformer block by passing its library path, identifier and three class-level
// settings to define_transformer_block; the scaling itself is left to the wrapped class.
PYBIND11_MODULE(zarn_range_rescale, m) {
    py::object series_type = vb::bind_import(m, "velmora.deps.marlo_ts.data_model.conversions", "TimeSeriesType");
    // Holds parameter names, not column positions.
    py::list value_columns;
    value_columns.append("feature_columns");
    value_columns.append("target_columns");
    // SINGLE is read while the module loads, so a missing member fails the import instead of a
    // later transform.
    vb::define_transformer_block(m, "TSMinMaxScaler", "velmora.deps.zarn.preprocessing.transformer",
                                 "zarn.preprocessing.transformer.TSMinMaxScaler",
                                 "c3745075-57b9-42c7-9b3b-e4bd09a5ab2c",
                                 {{"_INTERNAL_TIMESERIES_IMPL", py::str("numpy")},
                                  {"_INTERNAL_TIMESERIES_TYPE", series_type.attr("SINGLE")},
                                  {"_VAL_COLS_PARAM", value_columns}});
}
