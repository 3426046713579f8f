// velmora.deps.sesko.data_structures.ml.itemset_mining.RecurringPattern: the host face of one
// frequent item set mined by the engine.  Items and statistics are converted once; the id
// and the text are asked of the engine at each use.
#include <pybind11/pybind11.h>

#include "bind/item_sets.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(RecurringPattern, m) {
    vb::define_item_set_class(m, {"RecurringPattern", "One frequent item set, as stored in a RecurringPatternModel.",
                                  "j_rp", "RecurringPatternFigures"});
}
