// velmora.deps.zarn.utils.logger: kept for host programs that still import it; it
// configures nothing and only warns that it is deprecated.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(logger, m) {
    m.attr("__doc__") =
        py::str("This module provides functionality for global logging configurations across all zarn modules.");
    py::object warnings = py::module_::import("warnings");
    m.attr("warnings") = warnings;
    // The warning is issued while the module is first imported; under filters that turn
    // DeprecationWarning into an error the import fails with it.
    warnings.attr("warn")(py::str("zarn.utils.logger is deprecated \n                 and currently performs a no-op"),
                          py::module_::import("builtins").attr("DeprecationWarning"));
}
