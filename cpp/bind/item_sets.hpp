// Host faces of the item sets that the engine's pattern miners produce
// (velmora.deps.sesko.data_structures.ml.itemset_mining.ContrastPattern and
// RecurringPattern): one class shape, differing only in its names.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

struct ItemSetClass {
    const char* name;        // the class, bound in the module under its name
    const char* doc;         // the class docstring
    const char* engine_arg;  // the constructor's one parameter, the engine object ("j_cp"), kept as "_j_cp"
    const char* figures;     // the statistics class, from the module of that name beside this one
};

// Binds `figures` in `m` and defines the class: the constructor keeps the engine object,
// copies its items (`itemSet()`) into a list once and wraps its `statistics()` in the
// figures class read from the module at each construction; properties statistics
// (documented "<figures>: the statistics of this item set"), item_set and item_set_id
// (asked of the engine at each use); __str__ is the engine's `toString()`, __repr__ is
// __str__.  Statistics of the other kind are refused (refuse_other_statistics); pickling
// an instance is refused, naming what to store instead.
void define_item_set_class(py::module_ m, const ItemSetClass& spec);

// Refuses (TypeError) the engine's statistics of the other kind of item set than the
// figures class `figures` reads ("ContrastPatternFigures": a discriminatory item set's,
// "RecurringPatternFigures": a frequent one's), naming both kinds, where the wrapper is
// built rather than at a later read of a figure the statistics lack: "<who>: the
// statistics are DiscriminatoryItemSetStatistics, those of a discriminatory item set
// (read by ContrastPattern and ContrastPatternFigures); <who> takes
// FrequentItemSetStatistics, those of a frequent item set".  Other objects pass.
void refuse_other_statistics(py::handle statistics, const std::string& who, const std::string& figures);

}  // namespace velmora::bind
