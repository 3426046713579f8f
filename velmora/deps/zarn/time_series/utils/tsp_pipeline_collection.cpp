// velmora.deps.zarn.time_series.utils.tsp_pipeline_collection: the forecasting-pipeline
// search of the prediction-based anomaly families.
//
// generate_tsp_models builds one windowed forecasting pipeline per candidate of the DAG
// (a TSPDAGType member or its tuple of candidate names: Flatten windows of lookback_win
// rows, then the regressor), fits each as a PredAD on the leading 80% of the rows and
// scores it by the mean squared one-step forecast error on the trailing rows.  It returns
// (ranked, explored): ranked the (pipeline, score) pairs of the finished candidates, best
// first; explored the (name, score) pair of every candidate in DAG order, NaN for one that
// failed or was not started because total_execution_time (seconds) had run out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::tsp_pipeline_collection {
// Turns a list of forecaster names into scored scikit-learn pipelines. The entry function checks
// its options, unwraps the DAG into names, splits the rows by position and then handles the names
// one after another under a time budget. For each name the factory supplies a regressor, a PredAD
// built from the same steps measures it, and the plain Pipeline is kept for the ranking. The
// module handle must be set during module initialisation, because Flatten and PredAD are looked up
// through it at call time.
vb::ModuleRef this_module;

namespace {

// Maps a candidate name to a new, unfitted regressor. The randomised models carry a fixed seed so
// that scores can be compared between runs, and only the two forest models receive n_jobs. A name
// outside this list raises ValueError.
py::object regressor(const std::string& name, py::handle n_jobs) {
    if (name == "linear") return vb::import_attr("sklearn.linear_model", "LinearRegression")();
    if (name == "ridge") return vb::import_attr("sklearn.linear_model", "Ridge")("alpha"_a = 1.0);
    if (name == "random_forest")
        return vb::import_attr("sklearn.ensemble", "RandomForestRegressor")(
            "n_estimators"_a = 50, "min_samples_leaf"_a = 2, "random_state"_a = 42, "n_jobs"_a = n_jobs);
    if (name == "extra_trees")
        return vb::import_attr("sklearn.ensemble", "ExtraTreesRegressor")(
            "n_estimators"_a = 50, "min_samples_leaf"_a = 2, "random_state"_a = 42, "n_jobs"_a = n_jobs);
    if (name == "knn") return vb::import_attr("sklearn.neighbors", "KNeighborsRegressor")("n_neighbors"_a = 5);
    if (name == "mlp")
        return vb::import_attr("sklearn.neural_network", "MLPRegressor")(
            "hidden_layer_sizes"_a = py::make_tuple(32, 16), "max_iter"_a = 300, "random_state"_a = 42);
    if (name == "gradient_boosting")
        return vb::import_attr("sklearn.ensemble", "HistGradientBoostingRegressor")("random_state"_a = 42);
    vb::raise(vb::exc_ValueError(), "unknown forecaster '" + name + "' in the forecasting DAG");
}

py::object generate(py::object X, py::object feature_columns, py::object target_columns, py::object lookback_win,
                    py::object pred_win, py::object dag_type, py::object total_execution_time,
                    py::object execution_type, py::object store_lookback_history, py::object num_estimators,
                    py::object n_jobs) {
    const std::string how = py::str(execution_type).cast<std::string>();
    if (how != "single_node_random_search" && how != "single_node_complete_search")
        vb::raise(
            vb::exc_ValueError(),
            "execution_type must be 'single_node_random_search' or 'single_node_complete_search', got '" + how + "'");
    if (!vb::eq(pred_win, py::int_(1)))
        vb::raise(vb::exc_ValueError(), "the anomaly forecasters predict one step ahead (pred_win 1)");
    // An enumeration member is replaced by its value, so both accepted forms reach the loop below
    // as an iterable of names.
    py::object dag = py::isinstance(dag_type, vb::import_attr("enum", "Enum")) ? dag_type.attr("value") : dag_type;
    std::vector<std::string> names;
    bool multi = false;
    for (py::handle item : dag) {
        const std::string name = py::str(item).cast<std::string>();
        // "multi_output" is a switch, not a candidate: wherever it stands, it applies to the whole
        // DAG. For example ("linear", "multi_output", "ridge") gives two candidates, both wrapped,
        // and no explored entry of its own.
        if (name == "multi_output")
            multi = true;
        else
            names.push_back(name);
    }
    if (names.empty()) vb::raise(vb::exc_ValueError(), "the forecasting DAG names no forecaster");
    const double budget = vb::to_real(total_execution_time);
    py::object np = vb::import("numpy");
    py::object data = vb::as_matrix(X);
    const long long n = py::len(data);
    // The split keeps row order, so the held-out rows come after the training rows. With n = 7,
    // 0.8 * 7 = 5.6 floors to 5, leaving two rows for scoring. The lower bound of 1 matters for n
    // = 1, where the floor is 0: the single row goes to training and the held-out part is empty.
    const long long cut = std::max(1LL, static_cast<long long>(std::floor(0.8 * static_cast<double>(n))));
    py::object train = data[py::slice(0, cut, 1)], hold = data[py::slice(cut, n, 1)];
    py::object pipeline_cls = vb::import_attr("sklearn.pipeline", "Pipeline");
    py::object multi_cls = vb::import_attr("sklearn.multioutput", "MultiOutputRegressor");
    py::list explored;
    std::vector<std::pair<double, py::object>> finished;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double score = NAN;
        // This runs outside the try block and before the budget test, so an unknown name aborts
        // the whole search with ValueError instead of being recorded as NaN.
        py::object reg = regressor(name, n_jobs);
        if (multi) reg = multi_cls(reg);
        py::list steps;
        steps.append(py::make_tuple("Flatten", this_module.get("Flatten")("pred_win"_a = 0)));
        steps.append(py::make_tuple(name, reg));
        // The caller receives this Pipeline, not the PredAD that is scored; both are built from
        // the same steps list.
        py::object pipeline = pipeline_cls(steps);
        // The budget is tested only before a candidate starts, and a running fit is not
        // interrupted. With a budget of 10 and candidates taking 6 seconds each, the second starts
        // at 6 and ends at 12, and the third is skipped. A budget of 0 starts none.
        if (elapsed < budget) {
            try {
                py::object model = this_module.get("PredAD")(
                    "steps"_a = steps, "lookback_win"_a = lookback_win, "feature_columns"_a = feature_columns,
                    "target_columns"_a = target_columns, "store_lookback_history"_a = store_lookback_history);
                model.attr("fit")(train);
                py::object errors = model.attr("raw_anomaly_score")(hold, "prediction_type"_a = "sliding");
                // Squaring makes the sign of an error irrelevant: errors of -1 and 3 give (1 + 9)
                // / 2 = 5.
                score = vb::to_real(np.attr("mean")(errors * errors));
            } catch (py::error_already_set& e) {
                // Ordinary Python errors cost only this candidate. KeyboardInterrupt and
                // SystemExit do not derive from Exception, so they still stop the search.
                if (!e.matches(PyExc_Exception)) throw;
                score = NAN;
            }
        }
        explored.append(py::make_tuple(name, score));
        // Non-finite scores stay out of the ranking; a NaN would also break the strict ordering
        // that the sort requires.
        if (std::isfinite(score)) finished.emplace_back(score, pipeline);
    }
    // Lower error comes first, and the stable sort leaves equal scores in DAG order. The
    // comparison reads the score alone because Python objects have no C++ ordering here.
    std::stable_sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    py::list ranked;
    for (auto& [score, pipeline] : finished) ranked.append(py::make_tuple(pipeline, score));
    (void)num_estimators;  // every candidate is ranked; the caller takes as many as it wants
    return py::make_tuple(ranked, explored);
}

}  // namespace
}  // namespace velmora::tsp_pipeline_collection

PYBIND11_MODULE(tsp_pipeline_collection, m) {
    using namespace velmora::tsp_pipeline_collection;
    this_module.set(m);
    m.attr("Flatten") = vb::import_from("velmora.deps.zarn.preprocessing.ts_transformer", "Flatten");
    m.attr("PredAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "PredAD");
    vb::def(m, "generate_tsp_models",
            {vb::arg("X"), vb::arg("feature_columns"), vb::arg("target_columns"), vb::arg("lookback_win", 10),
             vb::arg("pred_win", 1), vb::arg("dag_type", py::none()), vb::arg("total_execution_time", 240),
             vb::arg("execution_type", "single_node_random_search"), vb::arg("store_lookback_history", true),
             vb::arg("num_estimators", 4), vb::arg("n_jobs", 1)},
            &generate, "Ranked and explored forecasting pipelines of a forecasting DAG.");
}
