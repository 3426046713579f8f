// Test-only extension: the numpy-exact reductions of core/numeric/npexact.hpp on a
// float64 array, so that the tests can compare them with numpy's own results bit for bit.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace cn = velmora::core::numeric;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Exposes the reductions one by one under numpy-like names, so a test can run the same array
// through both libraries. Arguments are first converted to contiguous float64, copying where
// needed, so the bodies can pass a bare pointer and the total element count; an array of several
// dimensions is read as one flat run in C order. The order statistics sort a copy first, because
// the functions they call expect sorted values.
std::size_t size_of(const Doubles& a) { return static_cast<std::size_t>(a.size()); }

}  // namespace

PYBIND11_MODULE(_npexact_probe, m) {
    m.def("sum", [](const Doubles& a) { return cn::sum(a.data(), size_of(a)); });
    m.def("sum_of_squares", [](const Doubles& a) {
        const double* x = a.data();
        // Sums a function of the index over the half-open range from 0 to n, so no array of
        // squares is built: 3 and 4 give 9 + 16 = 25.
        return cn::sum_of(0, size_of(a), [x](std::size_t i) { return x[i] * x[i]; });
    });
    m.def("mean", [](const Doubles& a) { return cn::mean(a.data(), size_of(a)); });
    // ddof is subtracted from the count in the divisor: for 1 and 3 the variance is 1 with ddof 0
    // and 2 with ddof 1.
    m.def(
        "var", [](const Doubles& a, double ddof) { return cn::var(a.data(), size_of(a), ddof); }, py::arg("a"),
        py::arg("ddof") = 0.0);
    m.def(
        "std", [](const Doubles& a, double ddof) { return cn::std_dev(a.data(), size_of(a), ddof); }, py::arg("a"),
        py::arg("ddof") = 0.0);
    m.def("mean_std", [](const Doubles& a) {
        // Left unset here because mean_std fills both through references.
        double mu, sd;
        cn::mean_std(a.data(), size_of(a), mu, sd);
        return py::make_tuple(mu, sd);
    });
    m.def("amin", [](const Doubles& a) { return cn::amin(a.data(), size_of(a)); });
    m.def("amax", [](const Doubles& a) { return cn::amax(a.data(), size_of(a)); });
    m.def("argmin", [](const Doubles& a) { return cn::argmin(a.data(), size_of(a)); });
    m.def("argmax", [](const Doubles& a) { return cn::argmax(a.data(), size_of(a)); });
    m.def("median", [](const Doubles& a) { return cn::median(a.data(), size_of(a)); });
    m.def("median_sorted", [](const Doubles& a) {
        // The copy keeps the caller's array in its own order.
        const std::vector<double> s = cn::sorted_copy(a.data(), size_of(a));
        return cn::median_sorted(s.data(), s.size());
    });
    m.def("quantile", [](const Doubles& a, double q) {
        const std::vector<double> s = cn::sorted_copy(a.data(), size_of(a));
        return cn::quantile_sorted(s.data(), s.size(), q);
    });
    m.def("percentile", [](const Doubles& a, double q) {
        const std::vector<double> s = cn::sorted_copy(a.data(), size_of(a));
        return cn::percentile_sorted(s.data(), s.size(), q);
    });
    m.def("percentile_nearest", [](const Doubles& a, double q) {
        const std::vector<double> s = cn::sorted_copy(a.data(), size_of(a));
        return cn::percentile_nearest_sorted(s.data(), s.size(), q);
    });
    m.def("chunk_bounds", [](std::size_t n, std::size_t parts) {
        // One more entry than there are parts, because the end of the last chunk is listed too: 4
        // parts give five bounds.
        std::vector<std::size_t> b(parts + 1);
        for (std::size_t k = 0; k <= parts; ++k) b[k] = cn::chunk_start(n, parts, k);
        return b;
    });
}
