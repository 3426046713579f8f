// Shared pieces of the order-dependent feature files (change*.cpp): the module constant
// LEPS, the scalar-feature template and the registration functions of each group.
#pragma once

#include "frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::functions::change {

// ---------------------------------------------------------------- parameters and results

// Numbers are read with vb::try_number / vb::number_arg / vb::integer_of (bind/values.hpp);
// kernels run through vb::without_gil(n, ...) (bind/gil.hpp).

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
            return vb::np_float(vb::without_gil(s.n, [&] { return kernel(s.data, s.n); }));
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, result));
}

// ---------------------------------------------------------------- the groups

void register_transforms(py::module_& m);          // element-wise, difference, quantization
void register_changes(py::module_& m);             // change and cumulative sum, locations
void register_runs_and_trend(py::module_& m);      // runs, crossings, trend, tiles and chunks
void register_bands_and_outliers(py::module_& m);  // sigma bands, outlier tests, burstiness

}  // namespace velmora::functions::change
