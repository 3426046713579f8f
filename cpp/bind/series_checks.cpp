/*
 * Removes NaN values or zeros from a vector in two passes, a count and then a copy, through one
 * shared template.
 */
#include "bind/series_checks.hpp"

#include "core/numeric/npexact.hpp"

namespace velmora::bind {

namespace {

template <class Count, class Copy>
py::object without(py::object array, const double* x, std::size_t n, Count count, Copy copy) {
    const std::size_t drop = count(x, n);
    // Only x was examined, so array must hold those same n values.
    if (drop == 0) return array;
    DoubleArray out = new_doubles(n - drop);
    // copy must keep exactly n - drop values, as more would overrun out: {1, NaN, 3} gives drop 1
    // and room for 2.
    copy(x, n, out.mutable_data());
    return std::move(out);
}

}  // namespace

py::object without_nan(py::object array, const double* x, std::size_t n) {
    return without(std::move(array), x, n, velmora::core::numeric::count_nan, velmora::core::numeric::copy_non_nan);
}

py::object without_zero(py::object array, const double* x, std::size_t n) {
    return without(std::move(array), x, n, velmora::core::numeric::count_zero, velmora::core::numeric::copy_non_zero);
}

}  // namespace velmora::bind
