// velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote: GroveVote, two
// bagged random forests (each on half of the window columns) forecasting the next row
// from standardised, flattened windows; the forecast error is the anomaly score.  The
// forest's "auto" features of a regressor (every column) are max_features=1.0, and the
// bagged model takes it under scikit-learn's current keyword `estimator`.  Every
// construction without steps gets its own new steps.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

PYBIND11_MODULE(_grove_vote, m) {
    m.attr("Base") = vb::import_from("velmora.anomaly_detection.estimators.marlo_ts.pred_ad._base", "Base");
    py::object factory = py::cpp_function([]() {
        const char* blocks = "velmora.deps.marlo_ts.blocks.transformers";
        py::object forest = vb::import_attr("sklearn.ensemble", "RandomForestRegressor")(
            "random_state"_a = 42, "max_depth"_a = py::none(), "max_features"_a = 1.0, "max_samples"_a = py::none(),
            "min_samples_leaf"_a = 1, "min_samples_split"_a = 2, "bootstrap"_a = true, "n_estimators"_a = 100);
        py::object bagging = vb::import_attr("sklearn.ensemble", "BaggingRegressor")(
            "estimator"_a = forest, "n_estimators"_a = 2, "max_features"_a = 0.5, "bootstrap_features"_a = false,
            "max_samples"_a = 1.0, "random_state"_a = 42);
        py::list steps;
        steps.append(py::make_tuple("ts", vb::import_attr(blocks, "TSStandardScaler")()));
        steps.append(py::make_tuple("flatten", vb::import_attr(blocks, "Flatten")()));
        steps.append(py::make_tuple("blackforest", bagging));
        return steps;
    });
    py::dict overrides;
    overrides["pred_win"] = 1;
    overrides["distance_metric"] = "euclidean";
    overrides["scoring_threshold"] = 10;
    // observation_window is declared before distance_metric here.
    py::list order;
    for (const char* key : {"feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
                            "store_lookback_history", "observation_window", "distance_metric", "scoring_method",
                            "scoring_threshold"})
        order.append(key);
    vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "_preset_class")(
        m, "GroveVote", m.attr("Base"), overrides, factory, "Bagging", order);
}
