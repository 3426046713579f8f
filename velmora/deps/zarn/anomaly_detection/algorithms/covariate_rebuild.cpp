// velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild: every target column
// rebuilt from the other target columns of the same row by its own multilayer perceptron;
// a row's score is the mean squared difference between its actual and rebuilt values
// (core/anomaly/scores.hpp).
#include <vector>

#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "core/anomaly/scores.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

namespace velmora::covariate_rebuild {
vb::ModuleRef this_module;

namespace {

// target_columns without the first entry equal to `item`: a copy (the stored list is
// kept) made by the list's own copy(), so a target_columns that is no list fails here.
py::object inputs_of(py::handle targets, py::handle item) {
    py::object cols = targets.attr("copy")();
    cols.attr("remove")(item);
    return cols;
}

py::object columns(py::handle X, py::handle cols) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), cols)];
}

py::object init(py::object self, py::object feature_columns, py::object target_columns) {
    self.attr("feature_columns") = feature_columns;
    self.attr("target_columns") = target_columns;
    return py::none();
}

py::object covariate_model(py::object, py::object src, py::object tgt) {
    py::object model = this_module.get("MLPRegressor")();
    // One target column is given as a column (rows x 1); the regressor wants it as a vector
    // and would otherwise warn (DataConversionWarning) at every fit.  Several columns stay
    // a table: the regressor then learns them all.
    py::object y = vb::as_matrix(tgt);
    if (vb::to_index(y.attr("shape")[py::int_(1)]) == 1) y = y.attr("ravel")();
    py::object fitted = model.attr("fit")(src, y);
    return py::make_tuple(model, fitted);
}

py::object fit(py::object self, py::object X, py::object) {
    // The model of earlier data goes first: a fit that fails leaves the estimator unfitted.
    vb::forget_attributes(self, {"graph"});
    py::object targets = self.attr("target_columns");
    vb::refuse_column_names(targets, "covariate_rebuild", "target_columns", X);
    vb::record_feature_names(self, X);
    X = vb::as_matrix(X);
    py::dict graph;
    for (py::handle item : vb::iter_of(targets)) {
        py::object src = columns(X, inputs_of(targets, item));
        py::object tgt = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), item)].attr("reshape")(-1, 1);
        graph[item] = self.attr("_covariate_model")(src, tgt);
    }
    self.attr("graph") = graph;
    return self;
}

py::object predict(py::object self, py::object X) {
    py::dict state = self.attr("__dict__");
    if (!state.contains("graph")) vb::raise_not_fitted(self);
    py::object targets = self.attr("target_columns");
    vb::refuse_column_names(targets, "covariate_rebuild", "target_columns", X);
    X = vb::named_rows(self, X);
    py::dict graph = state["graph"];
    const auto k = static_cast<std::size_t>(py::len(targets));
    const auto m = static_cast<std::size_t>(py::len(X));
    std::vector<double> rebuilt(m * k, 0.0);
    std::size_t i = 0;
    for (py::handle item : vb::iter_of(targets)) {
        py::object src = columns(X, inputs_of(targets, item));
        py::object model = graph[item][py::int_(0)];
        vb::DoubleArray preds = vb::as_doubles(model.attr("predict")(src));
        if (static_cast<std::size_t>(preds.size()) != m)
            vb::raise(vb::exc_ValueError(), "the model of a target column gave predictions of another shape");
        for (std::size_t r = 0; r < m; ++r) rebuilt[r * k + i] = preds.data()[r];
        ++i;
    }
    vb::DoubleArray actual = vb::as_doubles(columns(X, targets));
    vb::DoubleArray out = vb::new_doubles(m);
    ca::row_mean_squared_error(actual.data(), rebuilt.data(), m, k, out.mutable_data());
    return out;
}

// The caller's X meets the fitted names here, where the caller's call is.
py::object anomaly_score(py::object self, py::object X) {
    if (vb::hasattr(self, "graph")) vb::check_feature_names(self, X);
    return self.attr("predict")(X);
}

}  // namespace
}  // namespace velmora::covariate_rebuild

PYBIND11_MODULE(covariate_rebuild, m) {
    using namespace velmora::covariate_rebuild;
    this_module.set(m);
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("MLPRegressor") = vb::import_attr("sklearn.neural_network", "MLPRegressor");
    m.attr("np") = vb::import("numpy");
    vb::ClassBuilder(m, "covariate_rebuild", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Reconstruction anomaly model: each target column (positions in target_columns, a list)\n"
            "is rebuilt from the other target columns by its own MLPRegressor; a row's score is the\n"
            "mean squared difference between its actual and rebuilt target values.")
        .init({vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none())}, &init)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits one regressor per target column into graph (column -> (regressor, fit result)).")
        .method("_covariate_model", {vb::arg("src"), vb::arg("tgt")}, &covariate_model)
        .method("predict", {vb::arg("X")}, &predict, "Per-row reconstruction errors (float array).")
        .method("anomaly_score", {vb::arg("X")}, &anomaly_score, "The same as predict(X).")
        .finish();
}
