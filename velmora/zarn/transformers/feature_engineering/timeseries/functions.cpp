// velmora.zarn.transformers.feature_engineering.timeseries.functions: the flat library
// of time-series feature functions.
#include "bind/toolkit.hpp"
#include "functions_parts/families.hpp"

namespace py = pybind11;
namespace fm = velmora::features_module;

PYBIND11_MODULE(functions, m) {
    fm::register_distribution_features(m);
    fm::register_change_features(m);
    fm::register_dependence_features(m);
}
