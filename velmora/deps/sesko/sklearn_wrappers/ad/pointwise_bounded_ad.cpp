// velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad: PointwiseBoundedAnomalyDetector,
// an engine forecaster (CadenceModel with algorithm / algorithm_type) whose one-step
// forecasts carry a band of +/- z sigma, z the normal quantile of confidence_interval and
// sigma the standard deviation of the training target's one-step changes; a row whose
// target leaves the band is anomalous (-1), else 1.  anomaly_score is the distance to the
// forecast in units of sigma.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::pointwise_bounded_ad {
namespace {

py::object np() { return vb::import("numpy"); }

py::object target_of(py::object self, py::object X) {
    py::object t = self.attr("target_column_indices");
    py::object a = np().attr("asarray")(X, "dtype"_a = "float64");
    if (a.attr("ndim").cast<int>() != 2) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows");
    py::object col = py::isinstance<py::int_>(t) ? t : py::object(py::list(t)[0]);
    return a.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), col));
}

py::object fit(py::object self, py::object X, py::object) {
    const double ci = vb::to_real(self.attr("confidence_interval"));
    if (!(ci > 0.0 && ci < 1.0)) vb::raise(vb::exc_ValueError(), "confidence_interval must lie in (0, 1)");
    py::object model =
        vb::import_attr("velmora.deps.sesko.sklearn_wrappers.forecasters.cadence_models", "CadenceModel")(
            "algorithm"_a = self.attr("algorithm"), "algorithm_type"_a = self.attr("algorithm_type"),
            "ts_icol_loc"_a = self.attr("ts_icol_loc"), "target_column_indices"_a = self.attr("target_column_indices"),
            "feature_column_indices"_a = self.attr("feature_column_indices"));
    model.attr("fit")(X);
    py::object y = target_of(self, X);
    py::object sigma = np().attr("nanstd")(np().attr("diff")(y));
    self.attr("model_") = model;
    self.attr("sigma_") = np().attr("maximum")(sigma, 1e-12);
    self.attr("z_") = vb::import_attr("scipy.stats", "norm").attr("ppf")(0.5 + ci / 2.0);
    return self;
}

py::object score(py::object self, py::object X) {
    if (!py::hasattr(self, "model_")) vb::raise_not_fitted(self);
    py::object forecast = np().attr("ravel")(self.attr("model_").attr("predict_sliding_window")(X));
    py::object y = target_of(self, X);
    return np().attr("abs")(y.attr("__sub__")(forecast)).attr("__truediv__")(self.attr("sigma_"));
}

}  // namespace
}  // namespace velmora::pointwise_bounded_ad

PYBIND11_MODULE(pointwise_bounded_ad, m) {
    using namespace velmora::pointwise_bounded_ad;
    vb::ClassBuilder(m, "PointwiseBoundedAnomalyDetector", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Anomaly detector over an engine forecaster's one-step forecasts and confidence band.")
        .init({vb::arg("algorithm", "hw"), vb::arg("algorithm_type", "additive"), vb::arg("confidence_interval", 0.95),
               vb::arg("ts_icol_loc", -1), vb::arg("target_column_indices", py::make_tuple(0)),
               vb::arg("feature_column_indices", py::make_tuple(0))})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit, "Fits the engine forecaster on X.")
        .method("anomaly_score", {vb::arg("X")}, &score, "Distance of each target value to its forecast, in sigma.")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) {
                return np().attr("where")(score(self, X).attr("__gt__")(self.attr("z_")), -1, 1);
            },
            "-1 where the target leaves the forecast band, else 1.")
        .finish();
}
