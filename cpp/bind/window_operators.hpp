// The windowed anomaly operators (velmora.pavo.sliding_eigen, velmora.pavo.sliding_neighbor):
// one implementation class and one set of schemas, differing only in the wrapped estimator,
// the default steps and the default window length.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

using WrittenLines = std::vector<std::pair<int, const char*>>;  // (leading spaces, text)

struct WindowOperator {
    const char* operator_name;  // the operator's and the wrapped window_ad estimator's name
    long long lookback_win;     // default window length
    // The default steps, made anew for every implementation object given no steps:
    // ("Flatten", Flatten()), then (model_step, GeneralizedAnomalyModel(base_learner=
    // <learner>(**learner_keywords()), fit_function="fit", predict_function=
    // "decision_function", score_sign=1)), built in the order Flatten, learner, model from
    // the module's names.  `learner` is a class of velmora.deps.marlo_ts.blocks.anomaly_detection.
    const char* learner;
    std::function<py::dict()> learner_keywords;
    const char* model_step;
    // How the steps schema writes the steps out: the Flatten step on one line or on four,
    // and the base learner's lines (at 40 spaces and deeper).
    bool flatten_on_one_line;
    WrittenLines learner_lines;
    // Module globals bound after the composition library's names (before the classes).
    std::vector<std::pair<const char*, py::object>> globals = {};
};

// Source text of the default steps: a line feed, then the lines (leading spaces, text)
// joined by line feeds.
std::string written_out(const WrittenLines& lines);

// Binds in the operator module `m`: model_to_be_wrapped (the window_ad estimator), the names
// of velmora.pavo._common_schemas, PredictionTypes, Flatten, GeneralizedAnomalyModel and the
// learner, pavo's names (bind_pavo) and `globals`.  Then defines the implementation class
// "_<Operator>Impl" (steps positional or keyword, ten keyword-only hyperparameters, further
// keywords passed on), whose methods forward fit, predict, anomaly_score and
// decision_function to the wrapped estimator; _hyperparams_schema, _input_fit_schema,
// _input_predict_schema, _output_predict_schema and _combined_schemas; and the operator.
void define_window_operator(py::module_ m, const WindowOperator& spec);

}  // namespace velmora::bind
