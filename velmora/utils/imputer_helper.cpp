// velmora.utils.imputer_helper: the imputation helpers module that the engine forecaster
// imports (by name and with a star import).  It holds no public names and importing it
// has no side effect.
#include "bind/toolkit.hpp"

namespace py = pybind11;

PYBIND11_MODULE(imputer_helper, m) {
    m.doc() = "Imputation helpers (no public names).";
    m.attr("__all__") = py::list();
}
