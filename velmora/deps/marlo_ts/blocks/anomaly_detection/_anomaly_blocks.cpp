// velmora.deps.marlo_ts.blocks.anomaly_detection._anomaly_blocks: the anomaly blocks of the
// windowed anomaly estimators.  Scores are higher for more anomalous rows.
//
// GeneralizedAnomalyModel runs a copy of any base learner through the named fit and
// scoring calls and multiplies the scores by score_sign.  AnomalyPCA scores a row by its
// reconstruction error (mean squared difference between the row and its projection on the
// principal components, found from the rows' covariance a block of rows at a time); ProximityScorerAnomalyModel by its mean distance to its
// n_neighbors nearest training rows (a training row's own copy left out when the training
// rows themselves are scored).
#include <cmath>
#include <string>

#include "bind/row_blocks.hpp"
#include "bind/reading_numbers.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::anomaly_blocks {
namespace {

py::object np() { return vb::import("numpy"); }
py::object clone(py::handle est) { return vb::import_attr("sklearn.base", "clone")(est); }

// f(), a read of X's rows as numbers by `who`: a value of X that is no number (text, a time
// stamp) is named by its column and row instead of numpy's words.
template <class F>
auto reading_numbers(py::handle X, const char* who, F&& f) {
    const std::string name = who;
    return vb::reading_numbers(X, {}, vb::RowNames(X), name,
                               name + " reads numbers (text that reads as one, such as '12.5', is taken as that "
                                      "number); convert the column first, or leave it out of X (time stamps too)",
                               std::forward<F>(f));
}

py::object rows_of(py::handle X, const char* who) {
    py::object a = reading_numbers(X, who, [&] { return py::object(vb::as_doubles(vb::as_matrix(X))); });
    if (a.attr("ndim").cast<int>() != 2) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows");
    return a;
}

void require_fitted(py::handle self, const char* attr) {
    if (!vb::hasattr(self, attr)) vb::raise_not_fitted(self);
}

// ---------------------------------------------------------------- GeneralizedAnomalyModel

py::object gam_fit(py::object self, py::object X, py::object y) {
    py::object base = self.attr("base_learner");
    if (base.is_none()) vb::raise(vb::exc_ValueError(), "GeneralizedAnomalyModel needs a base_learner");
    py::object learner = clone(base);
    py::object fit = learner.attr(py::str(self.attr("fit_function")));
    if (y.is_none())
        fit(X);
    else
        fit(X, y);
    self.attr("base_learner_") = learner;
    return self;
}

py::object gam_scores(py::object self, py::object X) {
    require_fitted(self, "base_learner_");
    py::object scores = self.attr("base_learner_").attr(py::str(self.attr("predict_function")))(X);
    py::object s = np().attr("asarray")(scores, "dtype"_a = "float64");
    // Per-attribute scores (rows x attributes, the graphical model's) become one score per
    // row: their mean.
    if (s.attr("ndim").cast<int>() == 2 && py::tuple(s.attr("shape"))[1].cast<long long>() > 1)
        s = np().attr("nanmean")(s, "axis"_a = 1);
    return s.attr("ravel")().attr("__mul__")(self.attr("score_sign"));
}

// ---------------------------------------------------------------- AnomalyPCA

// The components come from the rows' mean and covariance, read a block of rows at a time,
// and the scores a block at a time: the windows of a long series (a view from Flatten) are
// never copied whole, nor their reconstructions made all at once.
py::object pca_fit(py::object self, py::object X, py::object) {
    const std::string option = py::str(self.attr("anomaly_score_option")).cast<std::string>();
    if (option != "reconstruction")
        vb::raise(vb::exc_ValueError(), "anomaly_score_option must be 'reconstruction', got '" + option + "'");
    self.attr("pca_") = reading_numbers(X, "AnomalyPCA", [&] {
        return vb::principal_components(vb::as_matrix(X), self.attr("n_components"), self.attr("random_state"),
                                        "AnomalyPCA", vb::RowNames(X));
    });
    return self;
}

py::object pca_scores(py::object self, py::object X) {
    require_fitted(self, "pca_");
    return reading_numbers(X, "AnomalyPCA", [&] {
        return vb::reconstruction_errors(vb::as_matrix(X), self.attr("pca_"), "AnomalyPCA", vb::RowNames(X));
    });
}

// ---------------------------------------------------------------- ProximityScorerAnomalyModel

py::object nn_fit(py::object self, py::object X, py::object) {
    vb::DoubleArray x = rows_of(X, "ProximityScorerAnomalyModel");
    const long long k = vb::to_index(self.attr("n_neighbors"));
    const std::string mode = py::str(self.attr("mode")).cast<std::string>();
    if (mode != "efficient" && mode != "exact")
        vb::raise(vb::exc_ValueError(), "mode must be 'efficient' or 'exact', got '" + mode + "'");
    if (k < 1 || k >= x.shape(0))
        vb::raise(vb::exc_ValueError(), "n_neighbors must be at least 1 and below the number of training rows (" +
                                            std::to_string(x.shape(0)) + "), got " + std::to_string(k));
    py::object nn = vb::import_attr("sklearn.neighbors", "NearestNeighbors")(
        "n_neighbors"_a = k, "algorithm"_a = mode == "exact" ? "brute" : "auto");
    nn.attr("fit")(x);
    self.attr("neighbors_") = nn;
    self.attr("fit_rows_") = x;
    return self;
}

py::object nn_scores(py::object self, py::object X) {
    require_fitted(self, "neighbors_");
    vb::DoubleArray x = rows_of(X, "ProximityScorerAnomalyModel");
    py::object nn = self.attr("neighbors_");
    // The training rows themselves: each is compared with the others, not with itself.
    const bool training = vb::truth(np().attr("array_equal")(x, self.attr("fit_rows_")));
    py::object result = training ? nn.attr("kneighbors")() : nn.attr("kneighbors")(x);
    return py::tuple(result)[0].attr("mean")("axis"_a = 1);
}

}  // namespace
}  // namespace velmora::anomaly_blocks

PYBIND11_MODULE(_anomaly_blocks, m) {
    using namespace velmora::anomaly_blocks;
    const py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    vb::ClassBuilder(m, "GeneralizedAnomalyModel", {base})
        .doc(
            "Any base learner as an anomaly model: fit runs `fit_function` on a copy of it, the\n"
            "scores are `predict_function`'s results times score_sign.")
        .init({vb::arg("base_learner", py::none()), vb::arg("fit_function", "fit"),
               vb::arg("predict_function", "decision_function"), vb::arg("score_sign", 1)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &gam_fit, "Train a copy of the base learner.")
        .method("decision_function", {vb::arg("X")}, &gam_scores, "Anomaly scores of the rows of X.")
        .method("anomaly_score", {vb::arg("X")}, &gam_scores, "Anomaly scores of the rows of X.")
        .finish();
    vb::ClassBuilder(m, "AnomalyPCA", {base})
        .doc(
            "Reconstruction error of each row on the principal components (n_components: a count,\n"
            "or the share of variance kept).")
        .init({vb::arg("random_state", py::none()), vb::arg("anomaly_score_option", "reconstruction"),
               vb::arg("n_components", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &pca_fit, "Fit the components.")
        .method("decision_function", {vb::arg("X")}, &pca_scores, "Mean squared reconstruction error per row.")
        .finish();
    vb::ClassBuilder(m, "ProximityScorerAnomalyModel", {base})
        .doc(
            "Mean distance of each row to its n_neighbors nearest training rows (mode 'efficient':\n"
            "tree search, 'exact': brute force).")
        .init({vb::arg("n_neighbors", 1), vb::arg("mode", "efficient")})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &nn_fit, "Keep the training rows.")
        .method("decision_function", {vb::arg("X")}, &nn_scores, "Mean distance to the nearest training rows.")
        .finish();
}
