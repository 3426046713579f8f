// The common frame of a feature function of the module
// velmora.zarn.transformers.feature_engineering.timeseries.functions.
//
// USAGE (for every feature family file in functions_parts/)
// ----------------------------------------------------------
//   #include "frame.hpp"
//   #include "core/features/<family>.hpp"      // the numeric kernel, (const double* x, std::size_t n, ...)
//   namespace cf = velmora::core::features;
//   namespace cn = velmora::core::numeric;          // numpy-exact sum/mean/var/median (core/numeric/npexact.hpp)
//
//   void register_xxx_features(py::module_& m) {
//       fm::def_feature(m, "mean", {fm::p_x(), fm::p_ignore_nan()},
//           [](py::handle x, py::handle ignore_nan) -> py::object {
//               fm::Series s = fm::prepare(x, ignore_nan);   // validate + drop NaN when asked
//               if (s.n < 1) return fm::nan_guard();          // host float NaN (or fm::zero_guard(): int 0)
//               return vb::np_float(cn::mean(s.data, s.n));   // numpy.float64 result
//           },
//           fm::doc("Computes mean of an array.", {fm::doc_x(), fm::doc_ignore_nan()}, "float."));
//   }
//
// - The lambda takes exactly one py::handle (or py::object) per parameter, in the order of
//   the parameter list, and returns a py::object: the toolkit then calls it without
//   pybind11's dispatcher (bind/fastcall.hpp) and checks the count at load.
// - Parameters: fm::p_x(), fm::p_ignore_nan() (default True) and vb::arg("name", default)
//   for the others (vb::arg("q", 0.5), vb::arg("lag", py::none()), vb::arg("num_bins", "auto")).
// - prepare(x, ignore_nan) runs steps 1 and 2 of the frame: check_single_dimensional_array
//   and, when ignore_nan is true, remove_nan_single_dimensional_array, both read from the
//   module namespace at call time (a replaced name is honoured; our own functions take a
//   native fast path that gives the same result).  validate(x) runs step 1 only,
//   drop_nan(s) step 2 only (unconditionally), drop_zero(s) the zero removal.
// - Series.data is read-only: it may be the caller's own buffer.  Series.array keeps it
//   alive and is the float64 1-D C-contiguous numpy array itself (hand it to numpy/scipy
//   when a library call defines the result).
// - Results: nan_guard() (float('nan')), zero_guard() (int 0), and from the toolkit
//   vb::np_float(v) (numpy.float64), vb::host_float(v), vb::host_int(v), vb::to_array(ptr, n)
//   (a new float64 array).  Arguments: vb::truth, vb::try_index, vb::try_real,
//   vb::try_number (bind/values.hpp); GIL: vb::without_gil (bind/gil.hpp).
// - Library objects: use vb::import_attr("numpy", "quantile") (cached once); names users
//   may replace in the module namespace: this_module.get("quantile"), or a vb::NativeName
//   where the feature computes natively while the name is still ours.
// - Kernels in cpp/core/numeric/npexact.hpp (namespace cn = velmora::core::numeric) give
//   numpy's own results bit for bit (sum, mean, var, std, median, linear/nearest
//   percentiles, argmin/argmax).
#pragma once

#include "bind/toolkit.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::functions {

namespace py = pybind11;
namespace vb = velmora::bind;

// ---------------------------------------------------------------- module handle

// The feature module, for names read from its namespace at call time.
extern vb::ModuleRef this_module;

// Called once by the module top, after the outside helper names are bound in `m`: keeps the
// module handle and the helper objects as loaded (the native fast paths apply while the
// module's names still refer to them).
void init_frame(py::module_ m);

// ---------------------------------------------------------------- the series

struct Series {
    py::object array;              // float64, one-dimensional, C-contiguous numpy array
    const double* data = nullptr;  // its values (read-only)
    std::size_t n = 0;             // its length

    std::size_t size() const { return n; }
    bool empty() const { return n == 0; }
    const double* begin() const { return data; }
    const double* end() const { return data + n; }
    double operator[](std::size_t i) const { return data[i]; }
};

// Step 1: x -> check_single_dimensional_array(x).
Series validate(py::handle x);
// Step 2 alone: remove_nan_single_dimensional_array(s).
Series drop_nan(const Series& s);
// Steps 1 and 2: validate, then drop NaN values when ignore_nan is true.
Series prepare(py::handle x, py::handle ignore_nan);

// True while the module's remove_nan_single_dimensional_array is our own helper (its work
// is then done natively and may be skipped when it would remove nothing).
bool nan_removal_is_native();

// Steps 1 and 2 around a body whose result is a NaN float whenever a NaN value reaches it
// (sums, means, variances, extremes): with ignore_nan true and the native removal, the
// body first runs on the validated series, and the NaN removal and a second run follow
// only when that result is NaN.  A result that is not NaN proves the series held no NaN,
// so it is the result on the series the removal would have left, and the scan is saved.
// The body must be free of side effects and raise nothing on a series holding NaN.
template <class Body>
py::object prepare_then(py::handle x, py::handle ignore_nan, const Body& body) {
    Series s = validate(x);
    if (!vb::truth(ignore_nan)) return body(s);
    if (nan_removal_is_native()) {
        py::object r = body(s);
        const bool nan = PyFloat_Check(r.ptr()) && PyFloat_AS_DOUBLE(r.ptr()) != PyFloat_AS_DOUBLE(r.ptr());
        if (!nan) return r;
    }
    return body(drop_nan(s));
}

// As prepare_then, for a body that finds a NaN in its own pass: body(s, unchecked) runs
// first with unchecked true on the validated series and may return a null object to say
// that the series holds a NaN; the NaN removal and a run with unchecked false follow.
template <class Body>
py::object prepare_checked(py::handle x, py::handle ignore_nan, const Body& body) {
    Series s = validate(x);
    if (!vb::truth(ignore_nan)) return body(s, false);
    if (nan_removal_is_native()) {
        py::object r = body(s, true);
        if (r) return r;
    }
    return body(drop_nan(s), false);
}
// remove_zero_single_dimensional_array(s).
Series drop_zero(const Series& s);
// Wraps an array-like that needs no helper (a library result, an internal array) as a
// Series: converted to float64 and made contiguous only when needed.
Series series_of(py::handle array_like);

// ---------------------------------------------------------------- results

py::object nan_guard();   // the guard value NaN: a host float
py::object zero_guard();  // the guard value 0: a host int

// ---------------------------------------------------------------- documentation text

struct DocParam {
    std::string name;
    std::string kind;  // "numpy array", "boolean", "float", "integer", "string" ...
    bool required = false;
    std::string text;  // the description, ending with a full stop
};

DocParam doc_x();                      // "x (numpy array, required): array of numbers."
DocParam doc_ignore_nan();             // "ignore_nan (boolean, optional): if True, then NaN are ignored."
DocParam doc_ignore_nan_aggregates();  // "... NaN are ignored and aggregates."
DocParam doc_param(const char* name, const char* kind, const char* text);  // optional parameter

// The documentation layout of every feature: the summary line, a "Parameters:" section with
// one line per parameter and a "Return:" section naming the kind of result.  Where the
// feature's definition differs from what its name leads one to expect, the summary goes on
// with a paragraph saying so ("summary.\n\nparagraph").
std::string doc(const std::string& summary, const std::vector<DocParam>& params, const std::string& result);

// ---------------------------------------------------------------- registration

vb::Param p_x();           // x, required
vb::Param p_ignore_nan();  // ignore_nan=True

// Registers the feature `name` on the module with exactly these parameters (their defaults
// are the very objects given) and this documentation text; returns the function.  The
// implementation takes one py::handle per parameter and returns a py::object (a fast call).
template <class F>
py::object def_feature(py::module_& m, const char* name, const vb::Params& params, F impl,
                       const std::string& doc_text) {
    static_assert(vb::fastcall::eligible<F>, "feature implementations take py::handle/py::object parameters");
    return vb::def(m, name, params, std::move(impl), doc_text.c_str());
}

}  // namespace velmora::functions
