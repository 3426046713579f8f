// velmora.deps.sesko.data_structures.ml.itemset_mining.DurationStatistics: re-exports the engine package's
// DurationStatistics from velmora.deps.sesko.data_structures.context, where they are made.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(DurationStatistics, m) {
    pybind11::module_ context = pybind11::module_::import("velmora.deps.sesko.data_structures.context");
    m.attr("DurationStatistics") = context.attr("DurationStatistics");
}
