// Test-only extension: the forecasts an engine model (given by its bytes, as its pickle
// holds them) makes for being judged against other models, 1..h steps after its last
// update.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/engine/registry.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_judged_probe, m) {
    m.def("judged_path", [](py::bytes bytes, std::size_t h) {
        const std::string data = bytes;
        const auto model = velmora::core::engine::restore(data.data(), data.size());
        std::vector<double> out(h);
        model->judged_path(h, out.data());
        py::list path;
        for (double v : out) path.append(v);
        return path;
    });
}
