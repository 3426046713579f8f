// velmora.deps.sesko.data_structures.cross_language.PythonObservationCollection: re-exports the engine package's
// PythonObservationCollection from velmora.deps.sesko.data_structures.context, where they are made.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(PythonObservationCollection, m) {
    pybind11::module_ context = pybind11::module_::import("velmora.deps.sesko.data_structures.context");
    m.attr("PythonObservationCollection") = context.attr("PythonObservationCollection");
}
