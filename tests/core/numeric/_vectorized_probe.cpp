// Test-only extension: the vectorised reductions of core/numeric/vectorized.hpp and the
// order statistics by selection of core/numeric/select.hpp on a
// float64 array, so that the tests can compare them with numpy's own results bit for bit.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <vector>

#include "core/numeric/select.hpp"
#include "core/numeric/vectorized.hpp"

namespace py = pybind11;
namespace vec = velmora::core::numeric::vec;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Hands flat float64 arrays to the vectorised kernels and returns their raw results, so a test can
// set them against numpy's. Arguments are converted to contiguous memory first, since the kernels
// take a bare pointer and a count. Kernels that produce arrays write into vectors allocated here,
// which must already have their full length, and pybind11 returns those vectors as Python lists.
std::size_t size_of(const Doubles& a) { return static_cast<std::size_t>(a.size()); }

}  // namespace

PYBIND11_MODULE(_vectorized_probe, m) {
    m.def("enabled", &vec::enabled);
    m.def("sum", [](const Doubles& a) { return vec::sum(a.data(), size_of(a), 8192); });
    m.def("sum_squared_deviations",
          [](const Doubles& a, double mu) { return vec::sum_squared_deviations(a.data(), size_of(a), mu, 8192); });
    m.def("sum_squares", [](const Doubles& a) { return vec::sum_squares(a.data(), size_of(a), 8192); });
    m.def("count_nan", [](const Doubles& a) { return vec::count_nan(a.data(), size_of(a)); });
    m.def("has_nan", [](const Doubles& a) { return vec::has_nan(a.data(), size_of(a)); });
    m.def("amin", [](const Doubles& a) { return vec::amin(a.data(), size_of(a)); });
    m.def("amax", [](const Doubles& a) { return vec::amax(a.data(), size_of(a)); });
    m.def("argmin", [](const Doubles& a) { return vec::argmin(a.data(), size_of(a)); });
    m.def("argmax", [](const Doubles& a) { return vec::argmax(a.data(), size_of(a)); });
    m.def("find_first", [](const Doubles& a, double v) { return vec::find_first(a.data(), size_of(a), v); });
    m.def("find_last", [](const Doubles& a, double v) { return vec::find_last(a.data(), size_of(a), v); });
    m.def("count_above", [](const Doubles& a, double v) { return vec::count_above(a.data(), size_of(a), v); });
    m.def("order_stats", [](const Doubles& a, std::size_t k) {
        // The seed -1.0 comes back unchanged if order_stats writes nothing through the pointer to
        // next.
        double at_k = 0.0, next = -1.0;
        velmora::core::numeric::order_stats(a.data(), size_of(a), k, at_k, &next);
        return py::make_tuple(at_k, next);
    });
    // Takes the values in the order they came, with no sorting beforehand, as selection finds the
    // order statistics itself.
    m.def("quantile_select",
          [](const Doubles& a, double q) { return velmora::core::numeric::quantile_select(a.data(), size_of(a), q); });
    m.def("count_crossings", [](const Doubles& a, double v) { return vec::count_crossings(a.data(), size_of(a), v); });
    m.def("count_equal", [](const Doubles& a, double v) { return vec::count_equal(a.data(), size_of(a), v); });
    m.def("subtract", [](const Doubles& a, double v) {
        std::vector<double> out(a.size());
        vec::subtract(a.data(), size_of(a), v, out.data());
        return out;
    });
    m.def("divide", [](const Doubles& a, double v) {
        // divide works in place, so it gets a copy. The argument may share the caller's own
        // memory, which would otherwise be overwritten.
        std::vector<double> out(a.data(), a.data() + a.size());
        vec::divide(out.data(), out.size(), v);
        return out;
    });
    m.def("lag_sums", [](const Doubles& a, std::size_t k0, std::size_t count) {
        // count fixes the length of the result, whatever the length of the input.
        std::vector<double> out(count);
        vec::lag_sums(a.data(), size_of(a), k0, count, out.data());
        return out;
    });
    m.def("moduli", [](const Doubles& re, const Doubles& im) {
        // The length comes from re alone, so im must hold at least as many values.
        const std::size_t n = size_of(re);
        std::vector<double> z(2 * n), out(n);
        for (std::size_t k = 0; k < n; ++k) {
            // Real and imaginary parts are interleaved as the kernel expects: re 3, 6 and im 4, 8
            // become 3, 4, 6, 8, and the moduli are 5 and 10.
            z[2 * k] = re.data()[k];
            z[2 * k + 1] = im.data()[k];
        }
        vec::moduli(z.data(), n, out.data());
        return out;
    });
    m.def("count_below", [](const Doubles& a, double v) { return vec::count_below(a.data(), size_of(a), v); });
}
