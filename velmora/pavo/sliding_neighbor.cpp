// velmora.pavo.sliding_neighbor: the windowed nearest-neighbour anomaly estimator
// SlidingNeighbor as the composition library's operator SlidingNeighbor.  Its default
// steps flatten the windows and score them by their distance to the nearest training
// window.
#include <string>

#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"
#include "bind/window_operators.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::sliding_neighbor {
vb::ModuleRef this_module;

namespace {

// The default steps written out: fifteen lines, the last one 28 spaces.
std::string steps_text() {
    return vb::written_out({{28, "["},
                            {32, "(\"Flatten\", Flatten(),),"},
                            {32, "("},
                            {36, "\"NN\","},
                            {36, "GeneralizedAnomalyModel("},
                            {40, "base_learner=ProximityScorerAnomalyModel("},
                            {44, "n_neighbors=1, mode=\"efficient\""},
                            {40, "),"},
                            {40, "fit_function=\"fit\","},
                            {40, "predict_function=\"decision_function\","},
                            {40, "score_sign=1,"},
                            {36, "),"},
                            {32, "),"},
                            {28, "]"},
                            {28, ""}});
}

py::dict learner_keywords() { return py::dict("n_neighbors"_a = 1, "mode"_a = "efficient"); }

}  // namespace
}  // namespace velmora::sliding_neighbor

PYBIND11_MODULE(sliding_neighbor, m) {
    using namespace velmora::sliding_neighbor;
    this_module.set(m);
    m.attr("model_to_be_wrapped") =
        vb::import_from("velmora.anomaly_detection.estimators.marlo_ts.window_ad", "SlidingNeighbor");
    vb::star_import(m, "velmora.pavo._common_schemas");
    m.attr("Flatten") = vb::import_from("velmora.deps.marlo_ts.blocks.transformers", "Flatten");
    m.attr("GeneralizedAnomalyModel") =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection", "GeneralizedAnomalyModel");
    m.attr("ProximityScorerAnomalyModel") =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection", "ProximityScorerAnomalyModel");
    m.attr("PredictionTypes") =
        vb::import_from("velmora.anomaly_detection.estimators.utils.prediction_types", "PredictionTypes");
    vb::bind_pavo(m);
    vb::define_window_operator(m, {"_SlidingNeighborImpl", "SlidingNeighbor", "velmora.pavo.sliding_neighbor", 10,
                                   steps_text(), "ProximityScorerAnomalyModel", &learner_keywords, "NN"});
}
