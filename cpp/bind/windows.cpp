/*
 * Checks what Python hands to the window-based models and turns plans of shifted rows into numpy
 * arrays. Arguments are validated before any memory is sized from them, and the values to be
 * analysed are scanned so that an unusable one is reported by its place in X. Windowed data leaves
 * either as a freshly filled array or as a strided view that copies nothing. Apart from this path,
 * one process-wide weak registry ties an estimator to the object it was last fitted on.
 */
#include "bind/windows.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <limits>
#include <string>

#include "bind/gil.hpp"
#include "bind/numpy.hpp"
#include "bind/toolkit.hpp"
#include "bind/values.hpp"

namespace velmora::bind {

namespace cw = velmora::core::windows;

py::object row_matrix(py::handle X) {
    if (X.is_none()) raise(exc_ValueError(), "X must be a two-dimensional array of rows, got None");
    py::object a = as_matrix(X);
    const int ndim = a.attr("ndim").cast<int>();
    if (ndim != 2)
        raise(exc_ValueError(),
              "X must be a two-dimensional array (rows x columns), got " + std::to_string(ndim) + " dimensions");
    return a;
}

std::size_t window_length(py::handle value, const char* name, std::size_t n_rows) {
    if (value.is_none()) raise(exc_TypeError(), std::string(name) + " is None: give a window length (or fit first)");
    const long long v = to_index(value);
    // Tested while still signed: a length of -1 cast to std::size_t would become an enormous
    // window.
    if (v < 1) raise(exc_ValueError(), std::string(name) + " must be a positive integer, got " + std::to_string(v));
    const long long limit = count_limit(n_rows);
    if (v > limit) raise_too_large(name, value, limit);
    return static_cast<std::size_t>(v);
}

void refuse_unscorable(const std::string& who, py::handle rows, py::handle cols, const RowNames& names,
                       const std::string& holder) {
    DoubleArray a = as_doubles(rows);
    const auto n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    const double* p = a.data();
    for (std::size_t at = 0; at < n * m; ++at) {
        // NaN makes this comparison false, so it reaches the error together with the infinities
        // and with finite values such as 1e39.
        if (std::fabs(p[at]) <= std::numeric_limits<float>::max()) continue;
        const std::string what = std::isnan(p[at])   ? "NaN"
                                 : std::isinf(p[at]) ? "an infinite value"
                                                     : "a value beyond float32's range (" +
                                                           py::repr(py::float_(p[at])).cast<std::string>() + ")";
        // `at` counts row by row, so the earliest row is reported first: with m = 3, at = 7 is row
        // 2, entry 1. `cols` then translates the entry into a column of X; with cols = [4, 2, 0]
        // that is column 2.
        raise(exc_ValueError(), who + ": " + holder + " holds " + what + " (first at " + names.row(at / m) + ", " +
                                    names.column(to_index(cols[py::int_(at % m)])) +
                                    "): every analysed value must be a finite number within float32's "
                                    "range (3.4e+38); drop or fill such rows first");
    }
}

namespace {
// estimator -> weak reference to the object it was fitted on; an entry goes with its
// estimator.  Never destroyed: modules are not unloaded.
py::object& fitted_objects() {
    static py::object* registry = new py::object(py::module_::import("weakref").attr("WeakKeyDictionary")());
    return *registry;
}
}  // namespace

void note_fitted_on(py::handle self, py::handle X) {
    py::object registry = fitted_objects();
    try {
        registry[self] = py::module_::import("weakref").attr("ref")(X);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;  // X (or the estimator) takes no weak reference
        // A refit on an object without weak references must still drop the entry of the earlier
        // fit, or fitted_on would go on recognising the former training data.
        try {
            registry.attr("pop")(self, py::none());
        } catch (py::error_already_set& again) {
            if (!again.matches(PyExc_TypeError)) throw;
        }
    }
}

bool fitted_on(py::handle self, py::handle X) {
    py::object ref;
    try {
        ref = fitted_objects().attr("get")(self);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
    // Calling the reference gives the live object or None, so a new array at the address of a
    // freed one is not mistaken for it.
    return !ref.is_none() && ref().is(X);
}

py::object shifted_rows(const double* data, std::size_t rows, std::size_t cols, const std::vector<cw::Gather>& gathers,
                        std::size_t width, std::size_t first_row) {
    // The subtraction is unsigned and would wrap: 5 rows with first_row = 7 must give 0 rows.
    const std::size_t out_rows = rows > first_row ? rows - first_row : 0;
    py::array_t<double> out(
        std::vector<py::ssize_t>{static_cast<py::ssize_t>(out_rows), static_cast<py::ssize_t>(width)});
    if (out_rows == 0 || width == 0) return std::move(out);
    cw::MatrixView view{data, rows, cols, cols};
    // The pointer is taken while the GIL is held, because the fill may run without it and must not
    // touch Python objects.
    double* o = out.mutable_data();
    without_gil(out_rows * width, [&] { cw::fill_shifted(view, gathers, width, first_row, o, cw::default_threads()); });
    return std::move(out);
}

py::object window_view(py::handle x, std::size_t L) {
    py::tuple shape = x.attr("shape");
    const std::size_t n = shape[0].cast<std::size_t>(), m = shape[1].cast<std::size_t>();
    const std::size_t windows = n >= L ? n - L + 1 : 0;
    const std::size_t item = sizeof(double);
    // Neighbouring windows share memory: 5 rows of 2 columns with L = 3 give 3 windows of 6
    // values, window 1 starting 16 bytes in. as_strided checks no bounds, so the strides are right
    // only for the contiguous layout the caller promises.
    return import_attr("numpy.lib.stride_tricks", "as_strided")(
        x.attr("reshape")(-1), py::arg("shape") = py::make_tuple(windows, L * m),
        py::arg("strides") = py::make_tuple(m * item, item), py::arg("writeable") = false);
}

}  // namespace velmora::bind
