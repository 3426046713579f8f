// Helpers shared by the dependence, spectral, entropy, complexity and stationarity
// features (the dependence_*.cpp files beside this one).
#pragma once

#include "frame.hpp"

#include <cstddef>
#include <string>

namespace velmora::functions::dependence {

// Registration of each group of features; register_dependence_features calls them in turn.
void register_autocorrelation(py::module_& m);
void register_lag_products(py::module_& m);
void register_spectral(py::module_& m);
void register_entropy(py::module_& m);
void register_complexity(py::module_& m);
void register_stationarity(py::module_& m);

// Names of the module namespace bound at load to library objects (acf, welch, dct ...)
// are vb::NativeName: a feature computes natively while the name still holds that object
// and calls whatever the name holds once a caller has replaced it.

// Raises ValueError "<what> must be a non-negative integer, got <repr>".
[[noreturn]] void raise_negative(const char* what, py::handle obj);

}  // namespace velmora::functions::dependence
