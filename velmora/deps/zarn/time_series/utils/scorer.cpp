// velmora.deps.zarn.time_series.utils.scorer: scorers of forecasting pipelines.
// `make_ts_scorer(metric, greater_is_better=True, **kwargs)` returns a scorer carrying
// `_score_func`, `_sign` and `_kwargs` (what Forecaster.score reads from its scoring).
// Called as scorer(estimator, X, y=None): a forecasting pipeline (one whose score
// rates its own sliding predictions against the targets of X) is scored by its score
// with this scorer; any other estimator by sign x metric(y, predict(X)).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::scorer {
namespace {

py::object call(py::object self, py::object estimator, py::object X, py::object y) {
    py::object forecaster = vb::import_from("velmora.deps.zarn.time_series.pipeline", "Forecaster");
    if (py::isinstance(estimator, forecaster)) {
        py::object own = estimator.attr("scoring");
        estimator.attr("scoring") = self;
        try {
            py::object value = estimator.attr("score")(X);
            estimator.attr("scoring") = own;
            return value;
        } catch (...) {
            estimator.attr("scoring") = own;
            throw;
        }
    }
    py::dict kwargs(self.attr("_kwargs"));
    py::object value = self.attr("_score_func")(y, estimator.attr("predict")(X), **kwargs);
    return py::object(self.attr("_sign")) * value;
}

}  // namespace
}  // namespace velmora::scorer

PYBIND11_MODULE(scorer, m) {
    using namespace velmora::scorer;
    py::object cls = vb::ClassBuilder(m, "TimeSeriesScorer")
                         .doc("A metric with its sign (1: greater is better, -1: smaller is better) and keywords.")
                         .init({vb::arg("score_func"), vb::arg("sign"), vb::arg("kwargs")},
                               [](py::object self, py::object f, py::object sign, py::object kwargs) -> py::object {
                                   self.attr("_score_func") = f;
                                   self.attr("_sign") = sign;
                                   self.attr("_kwargs") = kwargs;
                                   return py::none();
                               })
                         .method("__call__", {vb::arg("estimator"), vb::arg("X"), vb::arg("y", py::none())}, &call,
                                 "The estimator's score on X (greater is better).")
                         .finish();
    vb::def(
        m, "make_ts_scorer", {vb::arg("score_func"), vb::kwonly("greater_is_better", true), vb::starstar("kwargs")},
        [cls](py::object f, py::object greater, py::dict kwargs) -> py::object {
            return cls(f, py::int_(vb::truth(greater) ? 1 : -1), kwargs);
        },
        "A scorer of forecasting pipelines from a metric(y_true, y_pred, **kwargs).");
}
