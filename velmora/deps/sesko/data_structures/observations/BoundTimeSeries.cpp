// velmora.deps.sesko.data_structures.observations.BoundTimeSeries: re-exports the engine package's
// BoundTimeSeries from velmora.deps.sesko.data_structures.context, where they are made.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(BoundTimeSeries, m) {
    pybind11::module_ context = pybind11::module_::import("velmora.deps.sesko.data_structures.context");
    m.attr("BoundTimeSeries") = context.attr("BoundTimeSeries");
}
