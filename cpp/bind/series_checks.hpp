// The series checks every feature runs first (check_single_dimensional_array and the NaN
// and zero removal of velmora.zarn.transformers.utils.feature_engineering_utils), in the
// native form that the feature functions use while the module's names still refer to
// those helpers: both must give exactly the same arrays.
#pragma once

#include "bind/numpy.hpp"

#include <cstddef>

namespace velmora::bind {

namespace py = pybind11;

// The float64 vector `array` holding x[0..n) without its NaN values (without its zeros):
// `array` itself when there are none, else a new array of the values kept, in order.
py::object without_nan(py::object array, const double* x, std::size_t n);
py::object without_zero(py::object array, const double* x, std::size_t n);

}  // namespace velmora::bind
