// velmora.zarn.transformers.utils.feature_engineering_utils: the series checks that every
// feature function of the feature module runs first.  check_single_dimensional_array turns
// what a caller hands in (a list, a tuple, a numpy array, a pandas Series, a one-row or
// one-column table) into a one-dimensional float64 array; the two removal helpers drop the
// NaN values or the zeros of such an array, keeping the order of the rest.
#include "bind/toolkit.hpp"

#include <string>

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

std::string shape_text(const py::array& arr) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < arr.ndim(); ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(arr.shape(i));
    }
    if (arr.ndim() == 1) s += ",";
    return s + ")";
}

py::object check_single_dimensional_array(py::handle x) {
    if (vb::is_plain_vector(x)) return py::reinterpret_borrow<py::object>(x);
    py::object asarray = vb::import_attr("numpy", "asarray");
    py::array arr = py::reinterpret_borrow<py::array>(asarray(x));
    if (arr.ndim() == 0)
        vb::raise(vb::exc_ValueError(), "x must be a one-dimensional array of numbers, got a single value of type " +
                                            std::string(Py_TYPE(x.ptr())->tp_name));
    if (arr.ndim() == 2 && (arr.shape(0) == 1 || arr.shape(1) == 1)) {
        arr = py::reinterpret_borrow<py::array>(arr.attr("ravel")());
    } else if (arr.ndim() != 1) {
        vb::raise(vb::exc_ValueError(),
                  "x must be a one-dimensional array of numbers, got an array of shape " + shape_text(arr));
    }
    const char kind = py::reinterpret_borrow<py::object>(arr.dtype().attr("kind")).cast<std::string>()[0];
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'O')
        vb::raise(vb::exc_TypeError(),
                  "x must hold real numbers, got values of dtype " + py::str(arr.dtype()).cast<std::string>());
    // Booleans, integers, other float widths and object arrays of numbers become float64;
    // an object that is not a number fails here with numpy's own error.  Read-only and
    // strided views are copied into a writeable contiguous array.
    return vb::as_doubles(arr);
}

vb::DoubleArray as_vector(py::handle x) {
    if (vb::is_plain_vector(x)) return py::reinterpret_borrow<vb::DoubleArray>(x);
    vb::DoubleArray arr = vb::as_doubles(x);
    if (arr.ndim() != 1)
        vb::raise(vb::exc_ValueError(),
                  "expected a one-dimensional array, got " + std::to_string(arr.ndim()) + " dimensions");
    return arr;
}

py::object remove_nan_single_dimensional_array(py::handle x) {
    vb::DoubleArray arr = as_vector(x);
    return vb::without_nan(arr, arr.data(), static_cast<std::size_t>(arr.size()));
}

py::object remove_zero_single_dimensional_array(py::handle x) {
    vb::DoubleArray arr = as_vector(x);
    return vb::without_zero(arr, arr.data(), static_cast<std::size_t>(arr.size()));
}

}  // namespace

PYBIND11_MODULE(feature_engineering_utils, m) {
    m.attr("np") = vb::import("numpy");
    vb::def(
        m, "check_single_dimensional_array", {vb::arg("x")},
        [](py::handle x) { return check_single_dimensional_array(x); },
        "Returns x as a one-dimensional float64 numpy array.\n\n"
        "Lists, tuples, numpy arrays, pandas Series and tables of one row or one column are accepted; "
        "a float64 one-dimensional contiguous array is returned unchanged.\n\n"
        "Raises:\n    ValueError: x is a single value, has more than one dimension, or holds values that are "
        "not numbers.\n    TypeError: x holds complex numbers, texts or dates.");
    vb::def(
        m, "remove_nan_single_dimensional_array", {vb::arg("x")},
        [](py::handle x) { return remove_nan_single_dimensional_array(x); },
        "Returns the values of the one-dimensional array x that are not NaN, in their order "
        "(x itself when it holds no NaN).");
    vb::def(
        m, "remove_zero_single_dimensional_array", {vb::arg("x")},
        [](py::handle x) { return remove_zero_single_dimensional_array(x); },
        "Returns the values of the one-dimensional array x that are not zero, in their order "
        "(x itself when it holds no zero).");
}
