// velmora.zarn.transformers.utils.feature_engineering_utils: the series checks that every
// feature function of the feature module runs first.  check_single_dimensional_array turns
// what a caller hands in (a list, a tuple, a numpy array, a pandas Series, a one-row or
// one-column table) into a one-dimensional float64 array; the two removal helpers drop the
// NaN values or the zeros of such an array, keeping the order of the rest.
#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"

#include <string>

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cn = velmora::core::numeric;

namespace {

constexpr int kNpyDouble = 12;  // NPY_DOUBLE

// An exact ndarray of native float64, one-dimensional, C-contiguous and aligned: returned
// unchanged by the check (the feature module relies on this for its fast path).
bool is_plain_vector(PyObject* obj) {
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
    if (is_plain_vector(x.ptr())) return py::reinterpret_borrow<py::object>(x);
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
        vb::raise(vb::exc_TypeError(), "x must hold real numbers, got values of dtype " +
                                           py::str(arr.dtype()).cast<std::string>());
    // Booleans, integers, other float widths and object arrays of numbers become float64;
    // an object that is not a number fails here with numpy's own error.
    py::object ascontiguous = vb::import_attr("numpy", "ascontiguousarray");
    return ascontiguous(arr, py::arg("dtype") = vb::import_attr("numpy", "float64"));
}

vb::DoubleArray as_vector(py::handle x) {
    if (is_plain_vector(x.ptr())) return py::reinterpret_borrow<vb::DoubleArray>(x);
    vb::DoubleArray arr = vb::as_doubles(x);
    if (arr.ndim() != 1)
        vb::raise(vb::exc_ValueError(), "expected a one-dimensional array, got " + std::to_string(arr.ndim()) +
                                            " dimensions");
    return arr;
}

py::object remove_nan_single_dimensional_array(py::handle x) {
    vb::DoubleArray arr = as_vector(x);
    const std::size_t n = static_cast<std::size_t>(arr.size());
    const std::size_t nan_count = cn::count_nan(arr.data(), n);
    if (nan_count == 0) return std::move(arr);
    vb::DoubleArray out = vb::new_doubles(n - nan_count);
    cn::copy_non_nan(arr.data(), n, out.mutable_data());
    return std::move(out);
}

py::object remove_zero_single_dimensional_array(py::handle x) {
    vb::DoubleArray arr = as_vector(x);
    const std::size_t n = static_cast<std::size_t>(arr.size());
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < n; ++i) zeros += (arr.data()[i] == 0.0) ? 1 : 0;
    if (zeros == 0) return std::move(arr);
    vb::DoubleArray out = vb::new_doubles(n - zeros);
    cn::copy_non_zero(arr.data(), n, out.mutable_data());
    return std::move(out);
}

}  // namespace

PYBIND11_MODULE(feature_engineering_utils, m) {
    m.attr("np") = vb::import("numpy");
    vb::def(m, "check_single_dimensional_array", {vb::arg("x")},
            [](py::handle x) { return check_single_dimensional_array(x); },
            "Returns x as a one-dimensional float64 numpy array.\n\n"
            "Lists, tuples, numpy arrays, pandas Series and tables of one row or one column are accepted; "
            "a float64 one-dimensional contiguous array is returned unchanged.\n\n"
            "Raises:\n    ValueError: x is a single value, has more than one dimension, or holds values that are "
            "not numbers.\n    TypeError: x holds complex numbers, texts or dates.");
    vb::def(m, "remove_nan_single_dimensional_array", {vb::arg("x")},
            [](py::handle x) { return remove_nan_single_dimensional_array(x); },
            "Returns the values of the one-dimensional array x that are not NaN, in their order "
            "(x itself when it holds no NaN).");
    vb::def(m, "remove_zero_single_dimensional_array", {vb::arg("x")},
            [](py::handle x) { return remove_zero_single_dimensional_array(x); },
            "Returns the values of the one-dimensional array x that are not zero, in their order "
            "(x itself when it holds no zero).");
}
