// velmora.pavo.sliding_eigen: the windowed anomaly estimator SlidingEigen as the
// composition library's operator SlidingEigen.  Its default steps flatten the windows and
// score them by their reconstruction error on principal components.
#include <string>

#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"
#include "bind/window_operators.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::sliding_eigen {
vb::ModuleRef this_module;

namespace {

// The default steps written out: seventeen lines each ended by a line feed, and a last
// line of 28 spaces.
std::string steps_text() {
    return vb::written_out({{28, "["},
                            {32, "("},
                            {36, "\"Flatten\","},
                            {36, "Flatten(),"},
                            {32, "),"},
                            {32, "("},
                            {36, "\"PCA\","},
                            {36, "GeneralizedAnomalyModel("},
                            {40, "base_learner=AnomalyPCA(random_state=RANDOM_STATE, "},
                            {64, "anomaly_score_option='reconstruction',"},
                            {64, "n_components=0.9),"},
                            {40, "fit_function=\"fit\","},
                            {40, "predict_function=\"decision_function\","},
                            {40, "score_sign=1,"},
                            {36, "),"},
                            {32, "),"},
                            {28, "]"},
                            {28, ""}});
}

// RANDOM_STATE is read from the module at every construction.
py::dict learner_keywords() {
    return py::dict("random_state"_a = this_module.get("RANDOM_STATE"), "anomaly_score_option"_a = "reconstruction",
                    "n_components"_a = 0.9);
}

}  // namespace
}  // namespace velmora::sliding_eigen

PYBIND11_MODULE(sliding_eigen, m) {
    using namespace velmora::sliding_eigen;
    this_module.set(m);
    m.attr("model_to_be_wrapped") =
        vb::import_from("velmora.anomaly_detection.estimators.marlo_ts.window_ad", "SlidingEigen");
    vb::star_import(m, "velmora.pavo._common_schemas");
    m.attr("PredictionTypes") =
        vb::import_from("velmora.anomaly_detection.estimators.utils.prediction_types", "PredictionTypes");
    m.attr("Flatten") = vb::import_from("velmora.deps.marlo_ts.blocks.transformers", "Flatten");
    m.attr("GeneralizedAnomalyModel") =
        vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection", "GeneralizedAnomalyModel");
    m.attr("AnomalyPCA") = vb::import_from("velmora.deps.marlo_ts.blocks.anomaly_detection", "AnomalyPCA");
    vb::bind_pavo(m);
    m.attr("RANDOM_STATE") = py::int_(42);
    vb::define_window_operator(m, {"_SlidingEigenImpl", "SlidingEigen", "velmora.pavo.sliding_eigen", 150, steps_text(),
                                   "AnomalyPCA", &learner_keywords, "PCA"});
}
