// velmora.deps.marlo_ts.blocks.augmentors.zarn_slope_spike: the block TrendOutlier over the modelling
// library's TrendOutlier.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_slope_spike, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.time_series.augmentor", "TrendOutlier");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object transformer = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnTransformerMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnTransformerMixin") = transformer;
    vb::define_wrapper(m, {"TrendOutlier",
                           "\nBlock implementation that wraps zarn.time_series.augmentor.TrendOutlier\n",
                           "block",
                           "05f8ffed-9c0f-41b1-833e-1b619bd9560d",
                           "Block wrapper for zarn.time_series.augmentor.TrendOutlier",
                           {estimator, transformer},
                           {{"_WRAPPED_CLASS", wrapped}}});
}
