// velmora.deps.zarn.pipeline.utils.lithops_helper: stages for the serverless back-end.
// Our steps are ordinary picklable estimators, so the stages are handed on as a new list
// of the same stage lists.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(lithops_helper, m) {
    vb::def(
        m, "replace_zarn_classes", {vb::arg("stages")},
        [](py::object stages) -> py::object { return py::module_::import("builtins").attr("list")(stages); },
        "The stages as the serverless back-end runs them (a new list of the same stages).");
}
