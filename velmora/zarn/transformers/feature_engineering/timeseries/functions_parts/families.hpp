// The feature module is built from one registration function per feature family; each
// family's bindings live in their own file beside this one.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::functions {

// Order-independent distribution statistics.
void register_distribution_features(pybind11::module_& m);
// Order-dependent change, trend, outlier features and the array transforms.
void register_change_features(pybind11::module_& m);
// Dependence, spectral, entropy, complexity and stationarity features.
void register_dependence_features(pybind11::module_& m);

}  // namespace velmora::functions
