// numpy at the boundary: input arrays converted once to what a kernel needs, numpy
// scalars and new arrays for results.  Only this layer touches numpy's internals (through
// pybind11's), so modules never do.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace velmora::bind {

namespace py = pybind11;

// ---------------------------------------------------------------- input arrays

template <class T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;
using DoubleArray = CArray<double>;
using Int64Array = CArray<std::int64_t>;

// Converts lists, Series and arrays to a C-contiguous, writeable float64 array, copying
// only when the input does not already fit: a read-only or strided view (a window cut with
// sliding_window_view, a [::2] slice) is copied, so the result may be handed to libraries
// that demand a writeable buffer (Cython memoryviews among them).  What numpy cannot convert raises numpy's own error
// (ValueError for a text that is not a number, TypeError for objects that are not).
DoubleArray as_doubles(py::handle obj);
// The same for int64.
Int64Array as_int64s(py::handle obj);

// The values of `obj` (a frame, Series, array, list ...) as a numpy array that nothing else
// refers to, for code that writes into the result: numpy.asarray(obj, dtype) when that
// made a new array, else a C-ordered copy of it.  numpy.array(obj, copy=True) is no such
// guarantee: pandas hands numpy a view of a frame's block (one float column, or a frame
// made from a 2-D array) or a Series' own array, and numpy takes it as the copy, so
// writing into it changes the caller's frame.  `dtype` null keeps numpy's choice.  What
// numpy cannot convert raises numpy's own error.
py::array owned_array(py::handle obj, py::handle dtype = py::handle());
// The same as a C-contiguous float64 array (gaps filled in place, values scaled ...).
DoubleArray owned_doubles(py::handle obj);

// `obj` itself, unless it is a read-only numpy array: then a writeable copy of the same
// dtype and values.  For arrays handed as they are to a library that demands a writeable
// buffer while their dtype must stay the caller's.
py::object writeable(py::handle obj);

// A numpy array (subclasses included) of dtype T, of any shape and layout.
template <class T>
bool has_dtype(py::handle obj) {
    return py::isinstance<py::array>(obj) && py::reinterpret_borrow<py::array>(obj).dtype().is(py::dtype::of<T>());
}

// numpy.asarray(obj) as a table of rows: a one-dimensional array becomes one column,
// other arrays keep their shape and dtype (object arrays and frames' mixed columns
// included; no conversion to float).
py::object as_matrix(py::handle obj);

// An exact numpy.ndarray of native float64, one-dimensional, C-contiguous, aligned and
// writeable: the form every series check returns unchanged, read without any conversion.  Inline:
// asked on every call of a feature.
inline bool is_plain_vector(py::handle obj) {
    namespace pd = pybind11::detail;
    const auto& api = pd::npy_api::get();
    if (Py_TYPE(obj.ptr()) != api.PyArray_Type_) return false;
    const auto* arr = pd::array_proxy(obj.ptr());
    if (arr->nd != 1) return false;
    constexpr int need =
        pd::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | pd::npy_api::NPY_ARRAY_ALIGNED_ | pd::npy_api::NPY_ARRAY_WRITEABLE_;
    if ((arr->flags & need) != need) return false;
    const auto* descr = reinterpret_cast<const pd::PyArrayDescr_Proxy*>(arr->descr);
    constexpr int kNpyDouble = 12;  // NPY_DOUBLE
    if (descr->type_num != kNpyDouble) return false;
    return descr->byteorder == '=' || descr->byteorder == '|' || (descr->byteorder == '<' && PY_LITTLE_ENDIAN) ||
           (descr->byteorder == '>' && PY_BIG_ENDIAN);
}

// The values of a plain vector (is_plain_vector true): read-only, owned by the array.
struct VectorView {
    const double* data = nullptr;
    std::size_t n = 0;
};
inline VectorView plain_vector_view(py::handle plain_vector) {
    const auto* proxy = pybind11::detail::array_proxy(plain_vector.ptr());
    return {reinterpret_cast<const double*>(proxy->data), static_cast<std::size_t>(proxy->dimensions[0])};
}

// ---------------------------------------------------------------- results

// A fresh, uninitialised 1-D float64 array of n values.
DoubleArray new_doubles(std::size_t n);
// A fresh, uninitialised C-contiguous rows x cols float64 array.
DoubleArray new_double_matrix(std::size_t rows, std::size_t cols);

// A new 1-D float64 array holding data[0..n).
DoubleArray to_array(const double* data, std::size_t n);
// A new int64 array holding data: rows x cols, row after row, or one-dimensional with
// `rows` values when `cols` is negative.
Int64Array to_int64s(const std::int64_t* data, std::size_t rows, long long cols = -1);
// A new column-major rows x cols float64 array holding data (column after column).
py::array_t<double, py::array::f_style> to_fortran_matrix(const double* data, std::size_t rows, std::size_t cols);

// A numpy.float64 scalar.
py::object np_float(double v);
// Host scalars: float, int and the guard values of features (NaN float, int 0).
py::object host_float(double v);
py::object host_int(long long v);

}  // namespace velmora::bind
