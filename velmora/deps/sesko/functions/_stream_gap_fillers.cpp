// velmora.deps.sesko.functions._stream_gap_fillers: factories of the engine's online
// interpolators (linear, spline, averaging, forecasting-model).
#include <pybind11/pybind11.h>

#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::stream_gap_fillers {
// Builds the engine's online interpolators on request, keeping nothing between calls but the
// module reference below. Each factory asks interpolators() for the engine's package, reached
// through the module's own _get_context attribute, and then calls the constructor of one engine
// class. Three factories hand their cursor counts on unchanged and unchecked; forecast hands on
// the engine object held inside a Python model instead.
vb::ModuleRef this_module;

// The context is fetched and the packages are walked anew on each call, so this module first calls
// _get_context when a factory runs, not at import.
py::object interpolators() {
    py::object tsc = this_module.get("_get_context")();
    return tsc.attr("packages").attr("time_series").attr("forecasting").attr("transformation").attr("interpolate");
}
}  // namespace velmora::stream_gap_fillers

PYBIND11_MODULE(_stream_gap_fillers, m) {
    using namespace velmora::stream_gap_fillers;
    this_module.set(m);
    m.attr("_get_context") = vb::import_from("velmora.deps.sesko", "_get_context");
    vb::def(
        m, "linear", {vb::arg("pre_cursors", 1), vb::arg("post_cursors", 1)},
        [](py::object pre, py::object post) -> py::object {
            return interpolators().attr("OnlineLinearInterpolator")(pre, post);
        },
        "A new online linear interpolator of the engine.");
    vb::def(
        m, "spline", {vb::arg("pre_cursors", 3), vb::arg("post_cursors", 3)},
        [](py::object pre, py::object post) -> py::object {
            return interpolators().attr("OnlineSplineInterpolator")(pre, post);
        },
        "A new online spline interpolator of the engine.");
    vb::def(
        m, "average", {vb::arg("pre_cursors"), vb::arg("post_cursors")},
        [](py::object pre, py::object post) -> py::object {
            return interpolators().attr("OnlineAveragingInterpolator")(pre, post);
        },
        "A new online averaging interpolator of the engine.");
    vb::def(
        m, "forecast", {vb::arg("model")},
        [](py::object model) -> py::object {
            // The engine class is looked up before the model is checked, so a failure to reach the
            // engine surfaces ahead of a complaint about the model.
            py::object cls = interpolators().attr("StreamGapFiller");
            vb::engine_object(model, "_j_fm", "forecast", "model", "an engine forecasting model",
                              "make one with velmora.deps.sesko.forecasters (hws, arima, auto, ...)");
            return cls(model.attr("_j_fm"));
        },
        "A new online interpolator of the engine that fills gaps with a forecasting model's forecasts.");
}
