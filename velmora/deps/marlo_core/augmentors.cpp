// Base class of data augmentors, as used by ItemFlow.augment.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Defines the interface a stream's augmentor implements: augment is abstract, while reset and
// produces_none come with defaults. A subclass without state that yields a value for every item
// needs to supply augment alone.
PYBIND11_MODULE(augmentors, m) {
    m.doc() = "Data augmentors: the base class that streams accept.";
    // produces_none is a class attribute, so a subclass can override it once for all its
    // instances. The inherited reset does nothing, so a subclass that keeps a counter or random
    // generator must override it for replays to repeat.
    vb::ClassBuilder(m, "AugmentorBase")
        .doc(
            "Base class of augmentors.\n\n"
            "`augment(value)` returns the augmented value, or None when it produces nothing for it (then "
            "`produces_none` must be true); `reset()` restores the starting state, so that a replay repeats "
            "the same augmentations.")
        .attr("produces_none", py::bool_(false))
        .abstract_method(
            "augment", {vb::arg("value")},
            "Returns the augmented value; subclasses implement it.\n\n"
            "Parameters:\n"
            "    value (any, required): one item of the stream.\n\n"
            "Return:\n"
            "    any: the augmented item, or None when nothing is produced for it (then produces_none is true).")
        .method(
            "reset", {}, [](py::object) { return py::none(); },
            "Restores the starting state, so that a replay repeats the same augmentations (nothing to do "
            "here).\n\n"
            "Return:\n"
            "    None.")
        .finish();
}
