// Shared pieces of the order-dependent feature files (change*.cpp): parameter reading,
// result arrays, and the registration functions of each group.
#pragma once

#include "frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::features_module::change {

// ---------------------------------------------------------------- parameters

// A numeric parameter read once: its value as a double and, when it is an integer (a
// host int or bool, a numpy integer: anything with __index__), as an integer too.
struct Number {
    double value = 0.0;
    bool integral = false;
    long long integer = 0;
};

// Reads a real number; raises TypeError "<name> must be a real number, got <type>" for
// anything else (strings, None, complex numbers).
Number number_arg(py::handle v, const char* name);
// The same, but false instead of an error (for the steps whose failure yields NaN).
bool try_number(py::handle v, Number& out);
// Requires the number to be an integer: TypeError "'<type>' object cannot be interpreted as
// an integer" otherwise, as the host's range() says.
long long integer_of(const Number& v, py::handle original);

// ---------------------------------------------------------------- results

// A new float64 array of n values to be filled in place.
vb::DoubleArray float_array(std::size_t n);

// Runs a kernel without the GIL when the series is long enough for that to pay.
template <class F>
auto run(std::size_t n, F&& f) {
    if (n >= 32768) {
        py::gil_scoped_release release;
        return f();
    }
    return f();
}

// The module constant LEPS, read at call time.
double leps();

// ---------------------------------------------------------------- registration

// A feature of (x, ignore_nan) giving kernel(x, n) as a numpy.float64; NaN when the series
// has fewer than `need` values.
template <class K>
void def_scalar(py::module_& m, const char* name, std::size_t need, K kernel, const char* summary,
                const char* result = "float.") {
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [need, kernel](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < need) return nan_guard();
            return np_float(run(s.n, [&] { return kernel(s.data, s.n); }));
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, result));
}

// ---------------------------------------------------------------- the groups

void register_transforms(py::module_& m);       // element-wise, difference, quantization
void register_changes(py::module_& m);          // change and cumulative sum, locations
void register_runs_and_trend(py::module_& m);   // runs, crossings, trend, tiles and chunks
void register_bands_and_outliers(py::module_& m);  // sigma bands, outlier tests, burstiness

}  // namespace velmora::features_module::change
