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
        .abstract_method("save", {vb::arg("dirpath")},
                         "Writes the model's files below a folder; subclasses implement it.\n\n"
                         "Parameters:\n"
                         "    dirpath (string, required): an existing, empty folder.\n\n"
                         "Return:\n"
                         "    None.")
        .finish();
}
