// velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan: SolitudeScan, an
// isolation forest (TSIsolationForest, seeded with RANDOM_STATE as imported) on flattened
// windows.  Every construction without steps gets its own new steps.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

// Publishes a class made by _preset_class from Base, one setting and a step factory. The factory
// runs the heavier imports itself, at the moment it is called, so loading this module does not
// resolve the forest or transformer classes. Each call returns a fresh two-step list.
PYBIND11_MODULE(_solitude_scan, m) {
    m.attr("Base") = vb::import_from("velmora.anomaly_detection.estimators.marlo_ts.window_ad._base", "Base");
    m.attr("RANDOM_STATE") = py::int_(42);
    // Read once and captured by value: rebinding the module's RANDOM_STATE later leaves the
    // factory's seed at 42.
    py::object seed = m.attr("RANDOM_STATE");
    py::object factory = py::cpp_function([seed]() {
        py::object forest = vb::import_attr(
            "velmora.deps.zarn.anomaly_detection.algorithms.timeseries_isolation_forest", "TSIsolationForest")(
            "random_state"_a = seed, "n_extra_estimators"_a = 200, "fit_mode"_a = "offline");
        // Order matters: windows are flattened before they reach the forest. No step object is
        // kept between calls, so two step lists share no fitted state.
        py::list steps;
        steps.append(py::make_tuple(
            "Flatten", vb::import_attr("velmora.deps.marlo_ts.blocks.transformers.zarn_flatten", "Flatten")()));
        steps.append(py::make_tuple(
            "IsolationForest",
            vb::import_attr("velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_generalized_anomaly_model",
                            "GeneralizedAnomalyModel")("base_learner"_a = forest, "fit_function"_a = "fit",
                                                       "predict_function"_a = "decision_function",
                                                       "score_sign"_a = -1)));
        return steps;
    });
    py::dict overrides;
    overrides["lookback_win"] = 1;
    vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "_preset_class")(
        m, "SolitudeScan", m.attr("Base"), overrides, factory, "SolitudeScan");
}
