// velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web: TangleWeb, a
// Gaussian graphical model over a sparse precision estimate (the GraphPgscps block) on
// min-max-scaled rows.  The default steps are built for every construction that gives
// none, from the blocks the packages export at that moment.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

PYBIND11_MODULE(_tangle_web, m) {
    m.attr("Base") = vb::import_from("velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._base", "Base");
    py::object factory = py::cpp_function([]() {
        const char* detection = "velmora.deps.marlo_ts.blocks.anomaly_detection";
        py::object sparse = vb::import_from(detection, "GraphPgscps")("sparsity"_a = 1, "reg"_a = 0.1);
        py::object graph = vb::import_from(detection, "GaussianGraphicalModel")(
            "sliding_window_size"_a = 0, "base_learner"_a = sparse, "scale"_a = true);
        py::list steps;
        steps.append(py::make_tuple("time_tensor",
                                    vb::import_from("velmora.deps.marlo_ts.blocks.transformers", "TSMinMaxScaler")()));
        steps.append(py::make_tuple(
            "GGM_GraphLasso", vb::import_from(detection, "GeneralizedAnomalyModel")(
                                  "base_learner"_a = graph, "predict_function"_a = "predict", "score_sign"_a = 1)));
        return steps;
    });
    py::dict overrides;
    overrides["lookback_win"] = py::none();
    overrides["store_lookback_history"] = false;
    overrides["distance_metric"] = py::none();
    overrides["scoring_threshold"] = 10;
    vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "_preset_class")(
        m, "TangleWeb", m.attr("Base"), overrides, factory, "GraphLasso");
}
