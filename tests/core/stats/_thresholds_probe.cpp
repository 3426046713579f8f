// Test-only extension: which scores the core's thresholds set aside as far above the rest.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/stats/thresholds.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_thresholds_probe, m) {
    m.def("far_above", [](py::array_t<double, py::array::c_style | py::array::forcecast> x, std::size_t span) {
        const auto aside = velmora::core::stats::far_above(x.data(), static_cast<std::size_t>(x.size()), 10.0, span);
        py::array_t<bool> out(static_cast<py::ssize_t>(aside.size()));
        for (std::size_t i = 0; i < aside.size(); ++i) out.mutable_data()[i] = aside[i] != 0;
        return out;
    });
}
