// velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild: every target column
// rebuilt from the other target columns of the same row by its own multilayer perceptron;
// a row's score is the mean squared difference between its actual and rebuilt values
// (core/anomaly/scores.hpp).
#include <string>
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

// cols without the first entry equal to `item`: a copy (the list the caller gave is kept).
py::object inputs_of(py::handle cols, py::handle item) {
    py::object rest = cols.attr("copy")();
    rest.attr("remove")(item);
    return rest;
}

std::string listed(py::handle cols) { return py::repr(cols).cast<std::string>(); }

// The target positions a fit or a scoring reads: target_columns as a list of column
// positions (a list, tuple, range or 1-D array of integers), every column of X (positions 0
// to width - 1) when it is None.  Anything else is refused naming target_columns and what it
// takes, as are fewer than two targets: each is rebuilt from the others.
py::list targets_of(py::handle self, long long width) {
    py::object targets = self.attr("target_columns");
    py::list cols;
    if (targets.is_none()) {
        for (long long c = 0; c < width; ++c) cols.append(vb::host_int(c));
    } else {
        const bool sequence = PyList_Check(targets.ptr()) || PyTuple_Check(targets.ptr()) ||
                              py::isinstance(targets, vb::import_attr("builtins", "range")) ||
                              (py::isinstance(targets, vb::import_attr("numpy", "ndarray")) &&
                               py::int_(targets.attr("ndim")).cast<long>() == 1);
        bool positions = sequence;
        if (sequence)
            for (py::handle item : targets) {
                positions = positions && !PyBool_Check(item.ptr()) &&
                            py::isinstance(item, vb::import_attr("numbers", "Integral"));
                cols.append(item);
            }
        if (!positions)
            vb::raise(vb::exc_ValueError(),
                      "covariate_rebuild: target_columns takes a list of column positions of X, or None to rebuild "
                      "every column; got " +
                          listed(targets));
    }
    if (py::len(cols) < 2)
        vb::raise(vb::exc_ValueError(),
                  "covariate_rebuild rebuilds each target column from the other target columns, so it needs at least "
                  "two; " +
                      (targets.is_none() ? "X has " + std::to_string(width) + (width == 1 ? " column" : " columns") +
                                               " (target_columns is None)"
                                         : "target_columns is " + listed(targets)));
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
    vb::forget_attributes(self, {"graph", "n_features_in_"});
    vb::refuse_column_names(self.attr("target_columns"), "covariate_rebuild", "target_columns", X);
    vb::record_feature_names(self, X);
    X = vb::as_matrix(X);
    const long long width = vb::columns_of(X);
    if (width < 0)
        vb::raise(vb::exc_ValueError(),
                  "covariate_rebuild: X must be a table of rows by columns; got an array of shape " +
                      py::str(X.attr("shape")).cast<std::string>());
    py::list targets = targets_of(self, width);
    vb::refuse_positions_past_of(self, {"target_columns"}, X);
    py::dict graph;
    for (py::handle item : targets) {
        py::object src = columns(X, inputs_of(targets, item));
        py::object tgt = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), item)].attr("reshape")(-1, 1);
        graph[item] = self.attr("_covariate_model")(src, tgt);
    }
    self.attr("graph") = graph;
    self.attr("n_features_in_") = vb::host_int(width);
    return self;
}

// What a refusal of X's width adds: the columns the fit rebuilds and those X has.
std::string columns_read(py::handle self, long long given) {
    py::object targets = self.attr("target_columns");
    std::string read = targets.is_none()
                           ? std::string("It rebuilds every column (target_columns is None)")
                           : "It rebuilds the columns at positions " + listed(targets) + " (target_columns)";
    if (given <= 0) return read + "; X has no columns";
    return read + "; X has " + (given == 1 ? std::string("column 0") : "columns 0 to " + std::to_string(given - 1));
}

py::object predict(py::object self, py::object X) {
    py::dict state = self.attr("__dict__");
    if (!state.contains("graph")) vb::raise_not_fitted(self);
    vb::refuse_column_names(self.attr("target_columns"), "covariate_rebuild", "target_columns", X);
    X = vb::named_rows(self, X);
    const long long width = vb::columns_of(X);
    // A fit kept the width it saw (one pickled before it did, only the positions it reads).
    py::object fitted = state.contains("n_features_in_") ? py::object(state["n_features_in_"]) : py::none();
    vb::refuse_other_width(self, fitted, X, "X", columns_read(self, width));
    vb::refuse_positions_past_of(self, {"target_columns"}, X);
    py::list targets = targets_of(self, fitted.is_none() ? width : vb::to_index(fitted));
    py::dict graph = state["graph"];
    const auto k = static_cast<std::size_t>(py::len(targets));
    const auto m = static_cast<std::size_t>(py::len(X));
    std::vector<double> rebuilt(m * k, 0.0);
    std::size_t i = 0;
    for (py::handle item : targets) {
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
            "Reconstruction anomaly model: each target column (positions in target_columns, a list;\n"
            "None rebuilds every column of X) is rebuilt from the other target columns by its own\n"
            "MLPRegressor; a row's score is the mean squared difference between its actual and\n"
            "rebuilt target values.")
        .init({vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none())}, &init)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits one regressor per target column into graph (column -> (regressor, fit result)).")
        .method("_covariate_model", {vb::arg("src"), vb::arg("tgt")}, &covariate_model)
        .method("predict", {vb::arg("X")}, &predict, "Per-row reconstruction errors (float array).")
        .method("anomaly_score", {vb::arg("X")}, &anomaly_score, "The same as predict(X).")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // what a fit keeps (and a failed one forgets), also in pickles of earlier releases
                return py::bool_(py::dict(self.attr("__dict__")).contains("graph"));
            },
            "Whether a fit kept its regressors in graph (scikit-learn's check_is_fitted asks it).")
        .finish();
}
