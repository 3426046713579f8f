// velmora.anomaly_detection.estimators.marlo_ts.window_ad._base: the bases of the
// window-based preset pipelines, the anomaly pipeline WindowAD (windows of lookback_win
// rows scored by the last step's anomaly model).  ExtendedBase is the base of the presets
// whose model scores through a decision function of its own (the one-class model), whose
// thresholds are drawn from the fitted model's own scores of its training rows.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(_base, m) {
    py::object engine = vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "WindowAD");
    py::object base = vb::ClassBuilder(m, "Base", {engine})
                          .doc("Window-based anomaly pipeline: the base of the window presets.")
                          .finish();
    // The scale of such a decision function is that of the model's own fit: the training
    // rows' scores that thresholds are drawn from are the fitted model's own.
    vb::ClassBuilder(m, "ExtendedBase", {base})
        .doc("Window-based anomaly pipeline whose model scores through its own decision function.")
        .attr("_held_out_training_scores", py::bool_(false))
        .finish();
}
