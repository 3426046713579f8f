// velmora.deps.zarn.time_series.utils.windowad_pipeline_collection: the window-based
// anomaly pipelines of the anomaly runner.  Each is a WindowAD pipeline over the windows of
// lookback_win rows (the Flatten window step) ending in one anomaly model:
//   "IsolationForest": scikit-learn's IsolationForest;
//   "ProximityScorer": the nearest-neighbour scorer ProximityScorerAnomalyModel;
//   "SyntheticRandomForestTrainer": a random forest told to separate the training windows
//     from synthetic ones drawn uniformly over their range; the score is the forest's
//     probability that a window is synthetic (NegativeSelectionForest);
//   "MinCovDet": scikit-learn's EllipticEnvelope (a minimum covariance determinant fit);
//   "AnomalyEnsembler": the mean standardised score of an isolation forest and a local
//     outlier factor (AnomalyEnsembler).
// The pipeline analyses every column of the array it is fitted on: the runner hands it the
// feature columns only, so time_column (a position among the frame's columns) is kept
// on the pipeline for reference and not used to drop a column.
#include <cmath>
#include <string>

#include "bind/toolkit.hpp"
#include "bind/windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::windowad_pipeline_collection {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }


// ------------------------------------------------------------ NegativeSelectionForest

py::object nsa_fit(py::object self, py::object X, py::object) {
    py::object a = vb::as_doubles(vb::row_matrix(X));
    py::object rng = np().attr("random").attr("RandomState")(self.attr("random_state"));
    py::object lo = a.attr("min")("axis"_a = 0), hi = a.attr("max")("axis"_a = 0);
    py::object pad = (hi - lo) * py::float_(0.1);
    py::object synthetic = rng.attr("uniform")(lo - pad, hi + pad, "size"_a = a.attr("shape"));
    py::object data = np().attr("vstack")(py::make_tuple(a, synthetic));
    const py::ssize_t n = py::len(a);
    py::object labels = np().attr("concatenate")(py::make_tuple(np().attr("zeros")(n), np().attr("ones")(n)));
    py::object forest = vb::import_attr("sklearn.ensemble", "RandomForestClassifier")(
        "n_estimators"_a = vb::plain_integer(self.attr("n_estimators")), "random_state"_a = self.attr("random_state"),
        "min_samples_leaf"_a = 2);
    forest.attr("fit")(data, labels);
    self.attr("forest_") = forest;
    return self;
}

py::object nsa_score(py::object self, py::object X) {
    if (!vb::hasattr(self, "forest_")) vb::raise_not_fitted(self);
    py::object p = self.attr("forest_").attr("predict_proba")(vb::as_doubles(vb::row_matrix(X)));
    return vb::as_doubles(p[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)]);
}

// ------------------------------------------------------------ AnomalyEnsembler

py::list ensemble_members(py::handle self) {
    py::list out;
    out.append(vb::import_attr("sklearn.ensemble", "IsolationForest")("random_state"_a = self.attr("random_state")));
    out.append(vb::import_attr("sklearn.neighbors", "LocalOutlierFactor")("n_neighbors"_a = vb::plain_integer(self.attr("n_neighbors")),
                                                                          "novelty"_a = true));
    return out;
}

py::object ens_fit(py::object self, py::object X, py::object) {
    py::object a = vb::as_doubles(vb::row_matrix(X));
    py::list members = ensemble_members(self);
    py::list centres, scales;
    for (py::handle m : members) {
        m.attr("fit")(a);
        py::object s = m.attr("score_samples")(a).attr("__neg__")();
        centres.append(s.attr("mean")());
        // A member that scores every training row alike (rows all alike) has no scale: its
        // spread is rounding, which would blow a new row's score up to 1e13 and beyond.
        py::object sd = s.attr("std")();
        const double spread = vb::to_real(sd), centre = vb::to_real(centres[centres.size() - 1]);
        scales.append(spread > 1e-9 * std::max(1.0, std::fabs(centre)) ? sd : py::object(py::float_(1.0)));
    }
    self.attr("members_") = members;
    self.attr("centres_") = centres;
    self.attr("scales_") = scales;
    return self;
}

py::object ens_score(py::object self, py::object X) {
    if (!vb::hasattr(self, "members_")) vb::raise_not_fitted(self);
    py::object a = vb::as_doubles(vb::row_matrix(X));
    py::list members = self.attr("members_");
    py::object total = np().attr("zeros")(py::len(a));
    for (std::size_t i = 0; i < members.size(); ++i) {
        py::object s = members[i].attr("score_samples")(a).attr("__neg__")();
        total = total + (s - self.attr("centres_")[py::int_(i)]) / self.attr("scales_")[py::int_(i)];
    }
    return vb::as_doubles(total / py::float_(static_cast<double>(members.size())));
}

py::object model_of(const std::string& name) {
    if (name == "IsolationForest")
        return vb::import_attr("sklearn.ensemble", "IsolationForest")("n_estimators"_a = 100, "random_state"_a = 42);
    if (name == "ProximityScorer")
        return vb::import_attr("velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer",
                               "ProximityScorerAnomalyModel")("n_neighbors"_a = 5);
    if (name == "SyntheticRandomForestTrainer") return this_module.get("NegativeSelectionForest")();
    if (name == "MinCovDet") return vb::import_attr("sklearn.covariance", "EllipticEnvelope")("random_state"_a = 42);
    if (name == "AnomalyEnsembler") return this_module.get("AnomalyEnsembler")();
    vb::raise(vb::exc_ValueError(),
              "anomaly_estimator must be one of 'IsolationForest', 'ProximityScorer', "
              "'SyntheticRandomForestTrainer', 'MinCovDet', 'AnomalyEnsembler'; got '" +
                  name + "'");
}

py::object get_estimator(py::object anomaly_estimator, py::object lookback_win, py::object target_columns,
                         py::object time_column, py::object scoring_method, py::object observation_window,
                         py::object scoring_threshold) {
    const std::string name = py::str(anomaly_estimator).cast<std::string>();
    py::list steps;
    steps.append(py::make_tuple("Flatten", this_module.get("Flatten")("pred_win"_a = 0)));
    steps.append(py::make_tuple(name, model_of(name)));
    py::object pipeline = this_module.get("WindowAD")(
        "steps"_a = steps, "target_columns"_a = target_columns, "lookback_win"_a = lookback_win,
        "scoring_method"_a = scoring_method, "observation_window"_a = observation_window,
        "scoring_threshold"_a = scoring_threshold);
    pipeline.attr("source_time_column") = time_column;
    return pipeline;
}

}  // namespace
}  // namespace velmora::windowad_pipeline_collection

PYBIND11_MODULE(windowad_pipeline_collection, m) {
    using namespace velmora::windowad_pipeline_collection;
    this_module.set(m);
    m.attr("Flatten") = vb::import_from("velmora.deps.zarn.preprocessing.ts_transformer", "Flatten");
    m.attr("WindowAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "WindowAD");
    const py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    vb::ClassBuilder(m, "NegativeSelectionForest", {base})
        .doc(
            "Random forest separating the training rows from uniform synthetic rows; the score is the\n"
            "probability that a row is synthetic.")
        .init({vb::arg("n_estimators", 100), vb::arg("random_state", 42)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &nsa_fit, "Fit the forest.")
        .method("anomaly_score", {vb::arg("X")}, &nsa_score, "Probability that each row is synthetic.")
        .finish();
    vb::ClassBuilder(m, "AnomalyEnsembler", {base})
        .doc("Mean standardised anomaly score of an isolation forest and a local outlier factor.")
        .init({vb::arg("n_neighbors", 20), vb::arg("random_state", 42)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &ens_fit, "Fit both members.")
        .method("anomaly_score", {vb::arg("X")}, &ens_score, "Mean standardised score of the members.")
        .finish();
    vb::def(
        m, "get_windowad_anomaly_estimator",
        {vb::arg("anomaly_estimator", "IsolationForest"), vb::arg("lookback_win", 10),
         vb::arg("target_columns", py::none()), vb::arg("time_column", py::none()),
         vb::arg("scoring_method", "Chi-Square"), vb::arg("observation_window", 10), vb::arg("scoring_threshold", 10)},
        &get_estimator, "A window-based anomaly pipeline for the named estimator.");
}
