// velmora.deps.sesko.data_structures.ml.itemset_mining.RecurringPattern: the host face of one
// frequent item set mined by the engine.  Items and statistics are converted once; the id
// and the text are asked of the engine at each use.
#include <pybind11/pybind11.h>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::recurringpattern {
vb::ModuleRef this_module;
}  // namespace velmora::recurringpattern

PYBIND11_MODULE(RecurringPattern, m) {
    using namespace velmora::recurringpattern;
    this_module.set(m);
    m.attr("RecurringPatternFigures") = vb::import_from(
        "velmora.deps.sesko.data_structures.ml.itemset_mining.RecurringPatternFigures", "RecurringPatternFigures");
    vb::ClassBuilder(m, "RecurringPattern")
        .doc("One frequent item set, as stored in a RecurringPatternModel.")
        .init({vb::arg("j_rp")},
              [](py::object self, py::object j) -> py::object {
                  py::object d = self.attr("__dict__");
                  d["_j_rp"] = j;
                  py::list items;
                  py::object it = vb::iter_of(j.attr("itemSet")());
                  py::object item;
                  while (vb::next_item(it, item)) items.append(item);
                  d["_item_set"] = items;
                  py::object statistics = j.attr("statistics")();
                  d["_statistics"] = this_module.get("RecurringPatternFigures")(statistics);
                  return py::none();
              })
        .property(
            "statistics", [](py::object self) -> py::object { return self.attr("_statistics"); },
            "RecurringPatternFigures: the statistics of this item set")
        .property(
            "item_set", [](py::object self) -> py::object { return self.attr("_item_set"); },
            "list: the item set made by the mining algorithm")
        .property(
            "item_set_id", [](py::object self) -> py::object { return self.attr("_j_rp").attr("itemSetID")(); },
            "int: identifier of this item set, unique within its model")
        .method("__str__", {},
                [](py::object self) -> py::object { return py::str(self.attr("_j_rp").attr("toString")()); })
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); })
        .finish();
}
