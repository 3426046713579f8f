// velmora.deps.zarn.anomaly_detection.algorithms.timeseries_isolation_forest:
// TSIsolationForest, scikit-learn's isolation forest for windows of a series.  fit_mode
// "offline" grows n_estimators + n_extra_estimators trees on the data given to fit;
// "online" grows n_estimators trees at fit and n_extra_estimators more on every
// partial_fit (the new rows only), so the forest follows a drifting series.
// decision_function, score_samples and predict are the forest's (higher is more normal).
#include <string>

#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::timeseries_isolation_forest {
namespace {

// What the fitted forest says of X (checked against the fitted names, then handed to the
// forest as the forest was fitted: a frame or its values).
py::object forest_call(py::handle self, py::handle X, const char* method) {
    if (!vb::hasattr(self, "forest_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    py::object f = self.attr("forest_");
    vb::refuse_other_width(self, vb::getattr(f, "n_features_in_", py::none()), X);
    return f.attr(method)(vb::as_fitted_by(f, X));
}

py::object fit(py::object self, py::object X, py::object) {
    const std::string mode = py::str(self.attr("fit_mode")).cast<std::string>();
    if (mode != "offline" && mode != "online")
        vb::raise(vb::exc_ValueError(), "fit_mode must be 'offline' or 'online', got '" + mode + "'");
    py::object trees = self.attr("n_estimators");
    if (mode == "offline") trees = trees + self.attr("n_extra_estimators");
    py::object f = vb::import_attr("sklearn.ensemble", "IsolationForest")(
        "n_estimators"_a = trees, "random_state"_a = self.attr("random_state"), "warm_start"_a = mode == "online");
    vb::record_feature_names(self, X);
    f.attr("fit")(X);
    self.attr("forest_") = f;
    return self;
}

py::object partial_fit(py::object self, py::object X, py::object y) {
    // A fitted forest takes more rows of the columns it was fitted on, whichever the mode.
    if (vb::hasattr(self, "forest_")) {
        vb::check_feature_names(self, X);
        vb::refuse_other_width(self, vb::getattr(self.attr("forest_"), "n_features_in_", py::none()), X);
    }
    if (!vb::hasattr(self, "forest_") || !vb::is_text(self.attr("fit_mode"), "online")) return fit(self, X, y);
    py::object f = self.attr("forest_");
    f.attr("set_params")("n_estimators"_a = f.attr("n_estimators") + self.attr("n_extra_estimators"));
    f.attr("fit")(vb::as_fitted_by(f, X));
    return self;
}

}  // namespace
}  // namespace velmora::timeseries_isolation_forest

PYBIND11_MODULE(timeseries_isolation_forest, m) {
    using namespace velmora::timeseries_isolation_forest;
    vb::ClassBuilder(m, "TSIsolationForest", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Isolation forest for windows of a series (fit_mode 'offline' or 'online').")
        .init({vb::arg("random_state", 42), vb::arg("n_extra_estimators", 200), vb::arg("fit_mode", "offline"),
               vb::arg("n_estimators", 100)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit, "Grow the forest on X.")
        .method("partial_fit", {vb::arg("X"), vb::arg("y", py::none())}, &partial_fit,
                "Online: grow n_extra_estimators more trees on X (a first call fits).")
        .method(
            "decision_function", {vb::arg("X")},
            [](py::object self, py::object X) { return forest_call(self, X, "decision_function"); },
            "The forest's decision function (negative for outliers).")
        .method(
            "score_samples", {vb::arg("X")},
            [](py::object self, py::object X) { return forest_call(self, X, "score_samples"); },
            "The forest's score of each row (lower is more anomalous).")
        .method(
            "predict", {vb::arg("X")}, [](py::object self, py::object X) { return forest_call(self, X, "predict"); },
            "1 for inliers, -1 for outliers.")
        .finish();
}
