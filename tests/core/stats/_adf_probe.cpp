// Test-only extension: the core's augmented Dickey-Fuller test on a float64 array, with
// whether it answered itself or declined (then the modules run statsmodels' adfuller).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bind/adf.hpp"
#include "core/stats/adf.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_adf_probe, m) {
    m.def("adf", [](py::array_t<double, py::array::c_style | py::array::forcecast> a) -> py::object {
        const auto r = velmora::core::stats::adf_constant_aic(a.data(), static_cast<std::size_t>(a.size()));
        if (!r.ok) return py::none();
        py::tuple t(6);
        for (int i = 0; i < 6; ++i) t[i] = velmora::bind::adfuller_element(r, i);
        return std::move(t);
    });
}
