// velmora.deps.marlo_ts.toolkit.optional_dependencies: which optional packages are there.
// HAVE_PYSPARK (pyspark imports; `pyspark` is the package, else None), HAVE_BRENN (the
// Spark jar bundle `brenn_jars` imports), and `sesko`, the time-series library package.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {
// The module when it imports; None when it is not installed (ImportError).
py::object optional_import(const char* name) {
    try {
        return py::module_::import(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return py::none();
    }
}
}  // namespace

PYBIND11_MODULE(optional_dependencies, m) {
    m.doc() = "Flags and handles of the optional packages of the time-series block library.";
    py::object pyspark = optional_import("pyspark");
    m.attr("HAVE_PYSPARK") = py::bool_(!pyspark.is_none());
    m.attr("pyspark") = pyspark;
    m.attr("HAVE_BRENN") = py::bool_(!optional_import("brenn_jars").is_none());
    m.attr("sesko") = py::module_::import("velmora.deps.sesko");
}
