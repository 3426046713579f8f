// velmora.deps.zarn.anomaly_detection.algorithms.density_ratio_scorer: rows scored by
// scikit-learn's local outlier factor in novelty mode (minus its decision value: the LOF
// less scikit-learn's offset of 1.5, so that outlying rows score high), labelled by the z-score rule of the proximity scorer (core/anomaly/scores.hpp).
#include <string>
#include <vector>

#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/label_threshold.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "core/anomaly/scores.hpp"
#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

namespace velmora::density_ratio_scorer {
// Builds a Python estimator class around an inner scikit-learn model held in self.model. Fitting
// trains that model, scores the same training rows through anomaly_score and stores the mean and
// deviation of those scores on the instance. Prediction scores new rows by the same path and
// compares them with the two stored numbers, so fit has to succeed before predict can label
// anything. Frame column names are checked on the outer object, while the inner model is handed
// bare values.
vb::ModuleRef this_module;

namespace {

// The keys set_params accepts; model is not among them, so the inner estimator cannot be swapped
// that way.
const std::vector<std::string> kParams = {"n_neighbors", "anomaly_threshold"};

// Parameters are stored exactly as given, because scikit-learn's clone expects a constructor to
// keep the objects it receives; only the inner model gets the plain integer form.
py::object init(py::object self, py::object n_neighbors, py::object anomaly_threshold) {
    self.attr("n_neighbors") = n_neighbors;
    self.attr("anomaly_threshold") = anomaly_threshold;
    self.attr("model") = this_module.get("LocalOutlierFactor")(py::arg("n_neighbors") = vb::plain_integer(self.attr("n_neighbors")),
                                                               py::arg("novelty") = true);
    return py::none();
}

py::object set_params(py::object self, py::dict kwarg) {
    // Runs before any assignment, so a refused key leaves the estimator as it was.
    vb::check_param_keys(self, kwarg, kParams);
    if (kwarg.contains("n_neighbors")) {
        self.attr("n_neighbors") = kwarg["n_neighbors"];
        self.attr("model").attr("set_params")(py::arg("n_neighbors") = vb::plain_integer(self.attr("n_neighbors")));
    }
    // Needs no refit: predict reads the threshold at each call, and the stored mean and deviation
    // do not depend on it.
    if (kwarg.contains("anomaly_threshold")) self.attr("anomaly_threshold") = kwarg["anomaly_threshold"];
    return self;
}

// The rows the local outlier factor reads: a frame's values (its names are checked here,
// against those the scorer keeps, so that the inner model never sees names of its own).
py::object values_of(py::handle X) {
    if (py::isinstance(X, vb::import_attr("pandas", "DataFrame"))) return X.attr("to_numpy")();
    return py::reinterpret_borrow<py::object>(X);
}

py::object fit(py::object self, py::object X, py::object) {
    py::object model = self.attr("model");
    if (model.is_none()) vb::raise(vb::exc_RuntimeError(), "You must have classifier for training!");
    // Dropped before the work starts, so that a failure below cannot leave statistics of earlier
    // data beside a new or half-fitted model.
    vb::forget_attributes(self, {"train_mean", "train_std"});
    try {
        // Has to precede the scoring below, since anomaly_score checks X against the recorded
        // names once the inner model is fitted.
        vb::record_feature_names(self, X);
        model.attr("fit")(values_of(X));
        vb::DoubleArray s = vb::as_doubles(self.attr("anomaly_score")(X));
        const auto n = static_cast<std::size_t>(s.size());
        self.attr("train_mean") = vb::np_float(core::numeric::mean(s.data(), n));
        self.attr("train_std") = vb::np_float(core::numeric::std_dev(s.data(), n));
    } catch (py::error_already_set& e) {
        // Interrupts such as KeyboardInterrupt do not derive from Exception; they pass straight on
        // and the model is not replaced.
        if (!e.matches(PyExc_Exception)) throw;
        // A failed fit leaves no model of older data behind: scoring says "not fitted".
        try {
            // clone gives an unfitted estimator with the same parameters, so the next fit can
            // start from it.
            self.attr("model") = vb::import_attr("sklearn.base", "clone")(model);
        } catch (py::error_already_set& stop) {
            if (vb::is_stop(stop)) throw;
        }
        // The inner handler has ended here, so this rethrows the original fit failure, even when
        // cloning failed too.
        throw;
    }
    return self;
}

py::object anomaly_score(py::object self, py::object X) {
    py::object model = self.attr("model");
    if (!vb::truth(model)) vb::raise(vb::exc_RuntimeError(), "You must have classifier.");
    // An unfitted model skips both checks and is left to raise its own not-fitted error in
    // decision_function.
    if (vb::fitted_by_sklearn_rule(model)) {
        vb::check_feature_names(self, X);
        vb::refuse_other_width(self, vb::getattr(model, "n_features_in_", py::none()), X);
    }
    // For a row with LOF 2.5 the decision value is 1.5 - 2.5 = -1.0, and negating it gives a score
    // of 1.0.
    return vb::steal_result(PyNumber_Negative(model.attr("decision_function")(values_of(X)).ptr()));
}

py::object predict(py::object self, py::object X, py::object) {
    if (!vb::truth(self.attr("model"))) vb::raise(vb::exc_RuntimeError(), "You must have trained model!");
    if (vb::fitted_by_sklearn_rule(self.attr("model"))) vb::check_feature_names(self, X);
    vb::DoubleArray s = vb::as_doubles(self.attr("anomaly_score")(X));
    py::dict d = self.attr("__dict__");
    // A fitted inner model is not enough: without both statistics there is nothing to measure the
    // scores against.
    if (!d.contains("train_mean") || !d.contains("train_std")) vb::raise_not_fitted(self);
    const auto n = static_cast<std::size_t>(s.size());
    vb::DoubleArray labels = vb::new_doubles(n);
    // With training mean -0.5, deviation 0.2 and threshold 2.0, a score of 0.0 lies 2.5 deviations
    // out and is labelled -1.0.
    ca::zscore_labels(s.data(), n, vb::to_real(d["train_mean"]), vb::to_real(d["train_std"]),
                      vb::label_threshold(self.attr("anomaly_threshold"), "anomaly_threshold", vb::shown_name(self),
                                          "set_params(anomaly_threshold=...)"), labels.mutable_data());
    return labels;
}

// The caller's X meets the fitted names here, where the caller's call is.
py::object decision_function(py::object self, py::object X) {
    if (vb::fitted_by_sklearn_rule(self.attr("model"))) vb::check_feature_names(self, X);
    return self.attr("anomaly_score")(X);
}

}  // namespace
}  // namespace velmora::density_ratio_scorer

PYBIND11_MODULE(density_ratio_scorer, m) {
    using namespace velmora::density_ratio_scorer;
    // init looks up LocalOutlierFactor through this reference each time an estimator is
    // constructed, so it must be set before the first one is made.
    this_module.set(m);
    m.attr("LocalOutlierFactor") = vb::import_attr("sklearn.neighbors", "LocalOutlierFactor");
    vb::ClassBuilder(
        m, "DensityRatioScorerAnomalyModel",
        {vb::import_attr("sklearn.base", "BaseEstimator"), vb::import_attr("sklearn.base", "ClassifierMixin")})
        .doc(
            "Unsupervised anomaly scorer: the score of a row is its local outlier factor (LOF)\n"
            "against the training rows (novelty mode) minus 1.5, scikit-learn's offset for its\n"
            "default contamination \"auto\": minus the model's decision_function, so a typical\n"
            "inlier (LOF near 1) scores about -0.5 and outlying rows score high.  A row is\n"
            "anomalous (-1.0) when its score lies at least anomaly_threshold training standard\n"
            "deviations from the training scores' mean.")
        .init({vb::arg("n_neighbors", 10), vb::arg("anomaly_threshold", 2.0)}, &init)
        .method("set_params", {vb::starstar("kwarg")}, &set_params,
                "Sets n_neighbors (also on the model, used at its next fit) and anomaly_threshold;\n"
                "any other key raises ValueError.  Returns the model.")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits the local outlier factor and keeps the mean and standard deviation of the\n"
                "training rows' scores.")
        .method("predict", {vb::arg("X"), vb::arg("y", py::none())}, &predict,
                "Labels: 1.0 for a normal row, -1.0 for an anomalous one.")
        .method("anomaly_score", {vb::arg("X")}, &anomaly_score,
                "One score per row: minus the local outlier factor's decision value, that is the\n"
                "row's LOF minus 1.5 (scikit-learn's offset), not the LOF itself.")
        .method("decision_function", {vb::arg("X")}, &decision_function, "The same as anomaly_score(X).")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // what a fit keeps (and a failed one forgets), also in pickles of earlier releases
                py::dict d = self.attr("__dict__");
                // fit stores train_std last, so finding both keys means it ran to the end.
                return py::bool_(d.contains("train_mean") && d.contains("train_std"));
            },
            "Whether a fit kept the training scores' mean and deviation (scikit-learn's check_is_fitted "
            "asks it).")
        .finish();
}
