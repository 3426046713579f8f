// velmora.deps.sesko.data_structures.ml.sequence_mining.PatternChain: an ordered sequence
// of item sets copied out of the engine object once; only the text asks the engine again.
#include <pybind11/pybind11.h>

#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::pattern_chain {
// Turns the engine's sequence of item sets into a Python list of lists during construction.
// Iteration and the sequence property both work on that stored list, so neither goes back to the
// engine; the Java object is kept in `_j_pattern_chain` for the text.
vb::ModuleRef this_module;
}  // namespace velmora::pattern_chain

PYBIND11_MODULE(PatternChain, m) {
    using namespace velmora::pattern_chain;
    this_module.set(m);
    vb::ClassBuilder(m, "PatternChain")
        .doc(
            "container class representing a sequence of item-sets\n\n"
            "Attributes\n----------\nsequence : list\n    sequence of itemsets\n")
        .init({vb::arg("j_pattern_chain")},
              [](py::object self, py::object j) -> py::object {
                  py::object d = self.attr("__dict__");
                  d["_j_pattern_chain"] = j;
                  py::list sequence;
                  // Two nested walks keep the engine's order of sets and of items within each: a
                  // set of a and b followed by a set of c becomes [[a, b], [c]].
                  py::object sets = vb::iter_of(j.attr("itemsets")());
                  py::object set;
                  while (vb::next_item(sets, set)) {
                      // A new list is made for each set. Declared outside the loop, one list would
                      // be appended repeatedly and every entry would show all the items.
                      py::list items;
                      py::object it = vb::iter_of(set);
                      py::object item;
                      while (vb::next_item(it, item)) items.append(item);
                      sequence.append(items);
                  }
                  // Set once the whole sequence is copied; later reads share this list, and each
                  // iteration over the object starts a new iterator on it.
                  d["_sequence"] = sequence;
                  return py::none();
              })
        .method("__iter__", {}, [](py::object self) -> py::object { return vb::iter_of(self.attr("_sequence")); })
        .property(
            "sequence", [](py::object self) -> py::object { return self.attr("_sequence"); },
            "Returns\n-------\nlist\n    the underlying sequence of itemsets\n")
        .method("__str__", {},
                [](py::object self) -> py::object { return py::str(self.attr("_j_pattern_chain").attr("toString")()); })
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); })
        .attr("__reduce_ex__", vb::pickle_refusal("it holds the engine's sequence; store its sequence (a list of item "
                                                  "sets, each a list of items)"))
        .attr("__copy__", vb::shallow_copy())
        .finish();
}
