#include "bind/item_sets.hpp"

#include <string>

#include "bind/toolkit.hpp"

namespace velmora::bind {

void define_item_set_class(py::module_ m, const ItemSetClass& spec) {
    ModuleRef mod;
    mod.set(m);
    const std::string package = mod.name().substr(0, mod.name().rfind('.'));
    const std::string engine_attr = std::string("_") + spec.engine_arg, figures = spec.figures;
    m.attr(spec.figures) = import_from((package + "." + figures).c_str(), spec.figures);
    const std::string statistics_doc = figures + ": the statistics of this item set";
    ClassBuilder(m, spec.name)
        .doc(spec.doc)
        .init({arg(spec.engine_arg)},
              [engine_attr, figures, mod](py::object self, py::object j) -> py::object {
                  py::object d = self.attr("__dict__");
                  d[engine_attr.c_str()] = j;
                  py::list items;
                  py::object it = iter_of(j.attr("itemSet")());
                  py::object item;
                  while (next_item(it, item)) items.append(item);
                  d["_item_set"] = items;
                  py::object statistics = j.attr("statistics")();
                  d["_statistics"] = mod.get(figures.c_str())(statistics);
                  return py::none();
              })
        .property(
            "statistics", [](py::object self) -> py::object { return self.attr("_statistics"); },
            statistics_doc.c_str())
        .property(
            "item_set", [](py::object self) -> py::object { return self.attr("_item_set"); },
            "list: the item set made by the mining algorithm")
        .property(
            "item_set_id",
            [engine_attr](py::object self) -> py::object { return self.attr(engine_attr.c_str()).attr("itemSetID")(); },
            "int: identifier of this item set, unique within its model")
        .method("__str__", {},
                [engine_attr](py::object self) -> py::object {
                    return py::str(self.attr(engine_attr.c_str()).attr("toString")());
                })
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); })
        .finish();
}

}  // namespace velmora::bind
