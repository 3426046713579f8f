// Base class of loadable models (blocks and workflows) as the model repository sees
// them: a model type (`kind`, `feature`, `algorithm`) and `save(dirpath)`.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(module_base, m) {
    m.doc() = "Base class of loadable models.";
    vb::ClassBuilder(m, "ModuleBase")
        .doc(
            "Base class of loadable models.\n\n"
            "`kind`, `feature` and `algorithm` name the model type (a parent and its child commit must share "
            "it); `save(dirpath)` writes the model's files below an existing, empty folder.")
        .attr("kind", py::str("module"))
        .attr("feature", py::str(""))
        .attr("algorithm", py::str(""))
        .method(
            "save", {vb::arg("dirpath")},
            [](py::object self, py::object) -> py::object {
                vb::raise(vb::exc_NotImplementedError(),
                          py::str("{} does not implement save").format(py::type::of(self).attr("__name__")));
            },
            "Writes the model's files below a folder; subclasses implement it.\n\n"
            "Parameters:\n"
            "    dirpath (string, required): an existing, empty folder.\n\n"
            "Return:\n"
            "    None.")
        .finish();
}
