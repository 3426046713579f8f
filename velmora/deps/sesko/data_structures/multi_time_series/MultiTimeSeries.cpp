// velmora.deps.sesko.data_structures.multi_time_series.MultiTimeSeries: re-exports the engine package's
// MultiTimeSeries TimeSeries from velmora.deps.sesko.data_structures.context, where they are made.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(MultiTimeSeries, m) {
    pybind11::module_ context = pybind11::module_::import("velmora.deps.sesko.data_structures.context");
    m.attr("MultiTimeSeries") = context.attr("MultiTimeSeries");
    m.attr("TimeSeries") = context.attr("TimeSeries");
}
