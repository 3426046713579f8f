// velmora.deps.zarn.time_series.utils.types: the vocabulary of the anomaly-detection
// runner: its enumerations, the lookback conversion of its command line and the argument
// actions that turn a member name given on the command line into the member.
//
// The actions report a name that is no member as argparse.ArgumentError, which the parser
// turns into its usage message and exit status 2 (an ArgumentTypeError raised inside an
// action would leave parse_args as a traceback).
#include <string>
#include <utility>
#include <vector>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::types {
// Builds Python enumerations and argparse helpers at import time. The module initialiser first
// copies the DAG objects in, then creates the enumerations, one of which uses those DAGs as
// values, and finally the action classes. Each action remembers only the name of its enumeration
// and finds it through the module handle while an option is being parsed. Command-line text is
// therefore matched against member names, while other code works with the member or its value.
vb::ModuleRef this_module;

namespace {

using Members = std::vector<std::pair<const char*, py::object>>;

// Creates an Enum subclass whose members are the given pairs, in that order. Enum treats a second
// name with an equal value as an alias of the first, and iteration skips aliases, so values within
// one enumeration should differ.
void enumeration(py::module_ m, const char* name, const char* doc, const Members& members) {
    vb::ClassBuilder builder(m, name, {vb::import_attr("enum", "Enum")});
    builder.doc(doc);
    for (const auto& [member, value] : members) builder.attr(member, value);
    builder.finish();
}

// Wraps plain text values as Python strings, so it needs a running interpreter and is called from
// the module initialiser.
Members texts(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    Members out;
    for (const auto& [k, v] : pairs) out.emplace_back(k, py::str(v));
    return out;
}

// Tries Python's int() conversion first and considers "auto" only when that fails. "12" becomes
// 12, "auto" comes back unchanged, and "3.7" raises ArgumentTypeError. The range is not checked,
// so "-5" passes as -5.
py::object lookback_win_type(py::object x) {
    try {
        return vb::steal_result(PyNumber_Long(x.ptr()));
    } catch (py::error_already_set& e) {
        // Errors outside the Exception hierarchy, such as KeyboardInterrupt, are passed on and not
        // reported as a bad option value.
        if (!e.matches(PyExc_Exception)) throw;
        if (vb::is_text(x, "auto")) return x;
    }
    vb::raise(vb::import_attr("argparse", "ArgumentTypeError"),
              "Lookback window should either be 'auto' or an integer.");
}

// Defines an argparse.Action subclass tied to one enumeration. argparse does not run actions for
// defaults, so an option's default should already be a member and not its name.
void action(py::module_ m, const char* name, const char* enum_name) {
    // The name is copied into a string that the callback captures by value, so the callback does
    // not depend on the caller's pointer after this function returns.
    const std::string enum_key = enum_name;
    vb::ClassBuilder(m, name, {vb::import_attr("argparse", "Action")})
        .doc("Stores the member of its enumeration whose name is the given value.")
        .method("__call__",
                {vb::arg("parser"), vb::arg("args"), vb::arg("values"), vb::arg("option_string", py::none())},
                [enum_key](py::object self, py::object, py::object args, py::object values, py::object) {
                    bool found = false;
                    for (py::handle member : this_module.get(enum_key.c_str())) {
                        // The comparison is with the member's name, not its value, and is
                        // case-sensitive: "PREDAD" selects that algorithm, while "PredAD" is
                        // refused. Names are unique within an Enum, so at most one member is
                        // stored.
                        if (vb::eq(member.attr("name"), values)) {
                            py::setattr(args, self.attr("dest"), member);
                            found = true;
                        }
                    }
                    if (!found) {
                        py::object error = vb::import_attr("argparse", "ArgumentError");
                        // Passing the action itself as the first argument lets argparse name the
                        // offending option in its message.
                        vb::raise_with(error, error(self, py::str("{} is not allowed.").format(values)));
                    }
                    return py::none();
                })
        .finish();
}

}  // namespace
}  // namespace velmora::types

PYBIND11_MODULE(types, m) {
    using namespace velmora::types;
    this_module.set(m);
    m.attr("Enum") = vb::import_attr("enum", "Enum");
    m.attr("ArgumentTypeError") = vb::import_attr("argparse", "ArgumentTypeError");
    m.attr("Action") = vb::import_attr("argparse", "Action");
    const char* dag_names[] = {
        "ML_FORECAST_DAG",          "STATS_FORECAST_DAG",          "STATS_FORECAST_DAG_Multi_Output_DAG",
        "Extended_ML_Forecast_DAG", "BENCHMARK_ML_Forecaster_DAG", "BENCHMARK_ML_Forecaster_Multi_Output_DAG"};
    // These must be set before TSPDAGType is built, since its member values are read back from the
    // module. A DAG that cannot be imported makes the import of this module fail.
    for (const char* dag : dag_names) m.attr(dag) = vb::import_from("velmora.deps.zarn.utils.timeseries_pred_dag", dag);

    // Each value is the DAG object itself, which generate_tsp_models obtains by unwrapping the
    // member it is given.
    enumeration(m, "TSPDAGType", "The forecasting DAG searched by the prediction-based anomaly families.",
                {{"STATS", m.attr("STATS_FORECAST_DAG")},
                 {"STATS_MULTI_OUTPUT", m.attr("STATS_FORECAST_DAG_Multi_Output_DAG")},
                 {"EXT_ML", m.attr("Extended_ML_Forecast_DAG")},
                 {"BENCHMARK_ML", m.attr("BENCHMARK_ML_Forecaster_DAG")},
                 {"BENCHMARK_ML_MULTI_OUTPUT", m.attr("BENCHMARK_ML_Forecaster_Multi_Output_DAG")},
                 {"ML", m.attr("ML_FORECAST_DAG")}});
    enumeration(m, "AnomalyAlgorithmType", "The anomaly-detection family that the runner runs.",
                texts({{"DEEPAD", "DeepAD"},
                       {"WINDOWAD", "WindowAD"},
                       {"PREDAD", "PredAD"},
                       {"RELATIONSHIPAD", "RelationshipAD"},
                       {"RECONSTRUCTAD", "ReconstructAD"}}));
    // The values are spelled like the scoring_method argument of the window-based pipelines, whose
    // default is "Chi-Square".
    enumeration(m, "AnomalyScoringAlgorithmType", "How the anomaly pipelines turn scores into labels.",
                texts({{"IID", "iid"},
                       {"CHISQUARE", "Chi-Square"},
                       {"QSCORE", "Q-Score"},
                       {"SLIDING_WINDOW", "Sliding-Window"},
                       {"ADAPTIVE_SLIDING_WINDOW", "Adaptive-Sliding-Window"},
                       {"CONTEXTUAL_ANOMALY", "Contextual-Anomaly"}}));
    enumeration(m, "AnomalyScoringPredictionType", "Which rows the anomaly pipelines score.",
                texts({{"RECENT", "recent"}, {"BATCH", "batch"}, {"SLIDING", "sliding"}}));
    // BATCH has the value "Batch" here but "batch" in AnomalyScoringPredictionType, so the two
    // texts are not interchangeable.
    enumeration(m, "AnomalyExecutionModeType", "How training and test rows are taken from the input.",
                texts({{"STREAM", "Stream"}, {"BATCH", "Batch"}}));
    // The values must match the names that get_windowad_anomaly_estimator accepts. That function
    // applies str() to its argument, and str() of a plain Enum member gives
    // "WindowADAlgorithmType.NSA", so callers pass the member's value.
    enumeration(m, "WindowADAlgorithmType", "The estimator of the window-based family.",
                texts({{"ISOLATION_FOREST", "IsolationForest"},
                       {"PROXIMITY_SCORER", "ProximityScorer"},
                       {"NSA", "SyntheticRandomForestTrainer"},
                       {"MIN_COV_DET", "MinCovDet"},
                       {"ANOMALY_ENSEMBLER", "AnomalyEnsembler"}}));
    enumeration(m, "ReconstructADAlgorithmType", "The estimator of the reconstruction family.",
                texts({{"DNN_AE", "DNN_AutoEncoder"},
                       {"SEQ2SEQ", "Seq2seq_AutoEncoder"},
                       {"CNN", "CNN_AutoEncoder"},
                       {"DNN_VAE", "DNN_VariationalAutoEncoder"}}));
    enumeration(m, "RelationshipADAlgorithmType", "The estimator of the relationship family.",
                texts({{"COVARIANCE", "Covariance"},
                       {"GMM_L0", "GMM_L0"},
                       {"GMM_L1", "GMM_L1"},
                       {"MACHINE_TRANSLATION", "MachineTranslation"}}));

    vb::def(m, "lookback_win_type", {vb::arg("x")}, &lookback_win_type,
            "The lookback option's conversion: an integer, or the text 'auto'.");

    // The second name must match an enumeration created above. It is resolved only when the option
    // is parsed, so a misspelling would not show at import.
    action(m, "AnomalyExecutionModeAction", "AnomalyExecutionModeType");
    action(m, "AnomalyAlgoAction", "AnomalyAlgorithmType");
    action(m, "DagAction", "TSPDAGType");
    action(m, "AnomalyScoringAlgoAction", "AnomalyScoringAlgorithmType");
    action(m, "PredTypeAction", "AnomalyScoringPredictionType");
    action(m, "AnomalyEstimatorAction", "WindowADAlgorithmType");
}
