// The series checks of feature_engineering_utils, shared with the feature module's native
// fast paths (feature_engineering/timeseries/functions_parts/frame.cpp), which must give
// exactly what these helpers give while the module's names still refer to them.
#pragma once

#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"

#include <cstddef>

namespace velmora::series_checks {

namespace py = pybind11;
namespace vb = velmora::bind;

inline constexpr int kNpyDouble = 12;  // NPY_DOUBLE

// An exact numpy.ndarray of native float64, one-dimensional, C-contiguous and aligned: the
// form that check_single_dimensional_array returns unchanged.
inline bool is_plain_vector(PyObject* obj) {
    const auto& api = py::detail::npy_api::get();
    if (Py_TYPE(obj) != api.PyArray_Type_) return false;
    const auto* arr = py::detail::array_proxy(obj);
    if (arr->nd != 1) return false;
    constexpr int need = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    if ((arr->flags & need) != need) return false;
    const auto* descr = reinterpret_cast<const py::detail::PyArrayDescr_Proxy*>(arr->descr);
    if (descr->type_num != kNpyDouble) return false;
    return descr->byteorder == '=' || descr->byteorder == '|' ||
           (descr->byteorder == '<' && PY_LITTLE_ENDIAN) || (descr->byteorder == '>' && PY_BIG_ENDIAN);
}

// The float64 vector `array` holding x[0..n) without the values that `count` counts and
// `copy` leaves out: `array` itself when there are none, else a new array of the values
// kept, in their order.
template <class Count, class Copy>
py::object without(py::object array, const double* x, std::size_t n, Count count, Copy copy) {
    const std::size_t drop = count(x, n);
    if (drop == 0) return array;
    vb::DoubleArray out = vb::new_doubles(n - drop);
    copy(x, n, out.mutable_data());
    return std::move(out);
}

// remove_nan_single_dimensional_array / remove_zero_single_dimensional_array.
inline py::object without_nan(py::object array, const double* x, std::size_t n) {
    return without(std::move(array), x, n, velmora::core::numeric::count_nan, velmora::core::numeric::copy_non_nan);
}
inline py::object without_zero(py::object array, const double* x, std::size_t n) {
    return without(std::move(array), x, n, velmora::core::numeric::count_zero, velmora::core::numeric::copy_non_zero);
}

}  // namespace velmora::series_checks
