// velmora.version: the package's release string.
#include <pybind11/pybind11.h>

#include "core/version.hpp"

namespace py = pybind11;

PYBIND11_MODULE(version, m) {
    m.attr("__doc__") = py::none();
    m.attr("__version__") = py::str(velmora::core::version());
}
