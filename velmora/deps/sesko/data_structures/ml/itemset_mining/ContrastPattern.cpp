// velmora.deps.sesko.data_structures.ml.itemset_mining.ContrastPattern: the host face of one
// discriminatory item set mined by the engine.  Items and statistics are converted once; the id
// and the text are asked of the engine at each use.
#include <pybind11/pybind11.h>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::contrastpattern {
// Copies the items of one mined item set into a Python list and wraps its statistics in
// ContrastPatternFigures, both during construction. The properties then serve these stored
// objects, while the Java object stays in `_j_cp` for the calls that still go to the engine.
vb::ModuleRef this_module;
}  // namespace velmora::contrastpattern

PYBIND11_MODULE(ContrastPattern, m) {
    using namespace velmora::contrastpattern;
    this_module.set(m);
    // The constructor fetches this class from the module by name when it wraps the statistics.
    m.attr("ContrastPatternFigures") = vb::import_from(
        "velmora.deps.sesko.data_structures.ml.itemset_mining.ContrastPatternFigures", "ContrastPatternFigures");
    vb::ClassBuilder(m, "ContrastPattern")
        .doc("One discriminatory item set, as stored in a ContrastPatternModel.")
        .init({vb::arg("j_cp")},
              [](py::object self, py::object j) -> py::object {
                  py::object d = self.attr("__dict__");
                  d["_j_cp"] = j;
                  py::list items;
                  // Items are appended in the engine's iteration order and without conversion
                  // here; an empty item set gives an empty list.
                  py::object it = vb::iter_of(j.attr("itemSet")());
                  py::object item;
                  while (vb::next_item(it, item)) items.append(item);
                  // Each read of item_set returns this same list, not a copy, so a caller's change
                  // to it shows in later reads.
                  d["_item_set"] = items;
                  py::object statistics = j.attr("statistics")();
                  // Wrapping happens once, so repeated reads of statistics give the same object.
                  d["_statistics"] = this_module.get("ContrastPatternFigures")(statistics);
                  return py::none();
              })
        .property(
            "statistics", [](py::object self) -> py::object { return self.attr("_statistics"); },
            "ContrastPatternFigures: the statistics of this item set")
        .property(
            "item_set", [](py::object self) -> py::object { return self.attr("_item_set"); },
            "list: the item set made by the mining algorithm")
        .property(
            "item_set_id", [](py::object self) -> py::object { return self.attr("_j_cp").attr("itemSetID")(); },
            "int: identifier of this item set, unique within its model")
        .method("__str__", {},
                [](py::object self) -> py::object { return py::str(self.attr("_j_cp").attr("toString")()); })
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); })
        .finish();
}
