// velmora.deps.sesko.data_structures.cross_language.Packages: the two package roots that
// the engine context offers, declared as an abstract base.
#include <pybind11/pybind11.h>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::packages {
vb::ModuleRef this_module;
}  // namespace velmora::packages

PYBIND11_MODULE(Packages, m) {
    using namespace velmora::packages;
    this_module.set(m);
    m.attr("abc") = py::module_::import("abc");
    // Abstract getters that do nothing: a subclass reaching them through the base gets None.
    vb::ClassBuilder(m, "Packages")
        .metaclass(py::module_::import("abc").attr("ABCMeta"))
        .attr("__doc__", py::none())
        .abstract_property(
            "java", [](py::object) -> py::object { return py::none(); },
            "The root of the Java platform's package `java`.")
        .abstract_property(
            "time_series", [](py::object) -> py::object { return py::none(); },
            "The root of the engine's Java packages, `com.ulvan.research.time_series`.")
        .finish();
}
