// The windowed anomaly operators (velmora.pavo.sliding_eigen, velmora.pavo.sliding_neighbor):
// one implementation class and one set of schemas, differing only in the wrapped estimator,
// the default steps and the default window length.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace velmora::bind {

namespace py = pybind11;

struct WindowOperator {
    const char* impl_name;      // the implementation class, "_<Operator>Impl"
    const char* operator_name;  // the operator's (and the wrapped class's) name
    const char* module_name;    // the operator module's dotted name (its documentation page)
    long long lookback_win;     // default window length
    std::string steps_text;     // the default steps written out, for the steps schema
    // The default steps, made anew for every implementation object given no steps:
    // ("Flatten", Flatten()), then (model_step, GeneralizedAnomalyModel(base_learner=
    // <learner>(**learner_keywords()), fit_function="fit", predict_function=
    // "decision_function", score_sign=1)), built in the order Flatten, learner, model from
    // the module's names.
    const char* learner;
    std::function<py::dict()> learner_keywords;
    const char* model_step;
};

// Source text of the default steps: a line feed, then the lines (leading spaces, text)
// joined by line feeds.
std::string written_out(std::initializer_list<std::pair<int, const char*>> lines);

// Defines, in the operator module `m` (which has bound model_to_be_wrapped, the names of
// velmora.pavo._common_schemas, PredictionTypes and pavo): the implementation class (steps
// positional or keyword, ten keyword-only hyperparameters, further keywords passed on),
// whose methods forward fit, predict, anomaly_score and decision_function to the wrapped
// estimator; _hyperparams_schema, _input_fit_schema, _input_predict_schema,
// _output_predict_schema and _combined_schemas; and the operator.
void define_window_operator(py::module_ m, const WindowOperator& spec);

}  // namespace velmora::bind
