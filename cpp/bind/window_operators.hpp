// The windowed anomaly operators (velmora.pavo.sliding_eigen, velmora.pavo.sliding_neighbor):
// one implementation class and one set of schemas, differing only in the wrapped estimator,
// the default steps and the default window length.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace velmora::bind {

namespace py = pybind11;

struct WindowOperator {
    const char* impl_name;      // the implementation class, "_<Operator>Impl"
    const char* operator_name;  // the operator's (and the wrapped class's) name
    const char* module_name;    // the operator module's dotted name (its documentation page)
    long long lookback_win;     // default window length
    std::string steps_text;     // the default steps written out, for the steps schema
    std::function<py::object()> default_steps;  // new default steps on every call
};

// Defines, in the operator module `m` (which has bound model_to_be_wrapped, the names of
// velmora.pavo._common_schemas, PredictionTypes and pavo): the implementation class (steps
// positional or keyword, ten keyword-only hyperparameters, further keywords passed on),
// whose methods forward fit, predict, anomaly_score and decision_function to the wrapped
// estimator; _hyperparams_schema, _input_fit_schema, _input_predict_schema,
// _output_predict_schema and _combined_schemas; and the operator.
void define_window_operator(py::module_ m, const WindowOperator& spec);

}  // namespace velmora::bind
