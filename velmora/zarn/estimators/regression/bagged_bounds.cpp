// velmora.zarn.estimators.regression.bagged_bounds: PredictiveUncertaintyEstimator pools
// the fitted base estimators of one or more bagging ensembles into a mean or median
// prediction and a percentile band.  Importing the module silences deprecation and
// future warnings for the whole process.
#include <memory>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/stops.hpp"
#include "bind/toolkit.hpp"
#include "core/stats/pooling.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cs = velmora::core::stats;

namespace velmora::bagged_bounds {

vb::ModuleRef this_module;

namespace {

// The bagging ensembles the caller assigned: the class takes no parameters, so an object
// made without them (also by scikit-learn's clone) is refused in words that say what to do.
py::object bagging_models(py::handle est) {
    py::object models = vb::getattr(est, "bagging_models", py::none());
    if (models.is_none())
        vb::raise(vb::exc_AttributeError(),
                  vb::class_name(est) +
                      " has no bagging_models: assign a list of bagging ensembles to it before fit or predict "
                      "(est.bagging_models = [BaggingRegressor(...)], each fitted by fit or already fitted), and "
                      "est.aggr_type = 'mean' or 'median' for predict");
    return models;
}

// The base estimators' predictions stacked member-major: (E, m) for single outputs, an
// (m, 1) prediction counting as (m,); (E, m, p) for p outputs.
py::object stacked_predictions(py::handle est, py::handle X) {
    vb::check_feature_names(est, X);
    py::list preds;
    for (py::handle model : py::iter(bagging_models(est))) {
        if (!vb::fitted_by_sklearn_rule(model)) vb::raise_not_fitted(est);
        for (py::handle base : py::iter(model.attr("estimators_"))) {
            // as the ensemble fitted it (values of X mostly), so that it warns nothing itself
            py::object y_pred = base.attr("predict")(vb::as_fitted_by(base, X));
            py::tuple shape = y_pred.attr("shape");
            if (shape.size() >= 2 && vb::eq(shape[1], py::int_(1))) y_pred = y_pred.attr("reshape")(-1);
            preds.append(y_pred);
        }
    }
    return this_module.get("np").attr("array")(preds);
}

// A float64 stack of at least one member and one output axis, reduced natively; any
// other stack (empty, other element types, ragged) goes to numpy as given.
bool native_stack(py::handle stack) {
    if (!py::isinstance<py::array>(stack)) return false;
    auto a = py::reinterpret_borrow<py::array>(stack);
    return a.ndim() >= 2 && a.shape(0) >= 1 && a.dtype().is(py::dtype::of<double>());
}

using Reduction = void (*)(const double*, std::size_t, std::size_t, double*);

py::object reduce_members(py::handle stack, Reduction reduce) {
    vb::DoubleArray values = vb::as_doubles(stack);
    const std::size_t members = static_cast<std::size_t>(values.shape(0));
    const std::size_t cells = static_cast<std::size_t>(values.size()) / members;
    std::vector<py::ssize_t> shape(values.shape() + 1, values.shape() + values.ndim());
    py::array_t<double> out(shape);
    double* dst = out.mutable_data();
    vb::without_gil(vb::work_of(members, cells), [&] { reduce(values.data(), members, cells, dst); });
    return std::move(out);
}

// The bagging models are the caller's, fitted in place: a refused fit puts back the state of
// each one it reached (a scikit-learn ensemble keeps what it learnt before refusing), so
// that the estimator is left as it was.
py::object fit(py::object est, py::object X, py::object y) {
    std::vector<std::unique_ptr<vb::ObjectState>> kept;
    try {
        for (py::handle model : py::iter(bagging_models(est))) {
            kept.push_back(std::make_unique<vb::ObjectState>(model));
            model.attr("fit")(X, y);
        }
    } catch (py::error_already_set&) {
        for (auto& state : kept) state->restore();
        throw;
    }
    vb::record_feature_names(est, X);
    return est;
}

py::object get_result_summary(py::object est, py::object tmp_result) {
    py::object np = this_module.get("np");
    if (vb::eq(est.attr("aggr_type"), py::str("mean"))) {
        if (native_stack(tmp_result)) return reduce_members(tmp_result, &cs::member_mean);
        return np.attr("mean")(tmp_result, py::arg("axis") = 0);
    }
    if (vb::eq(est.attr("aggr_type"), py::str("median"))) {
        if (native_stack(tmp_result)) return reduce_members(tmp_result, &cs::member_median);
        return np.attr("median")(tmp_result, py::arg("axis") = 0);
    }
    // The value goes in as its text: the catalogue drops None values, which would leave
    // the message's placeholder unfilled and fail with a formatting error instead.
    py::object text = vb::str_of(est.attr("aggr_type"));
    vb::raise_with(vb::exc_Exception(), vb::get_message(this_module, "VELMORA0054E", py::make_tuple(text)));
}

py::object predict(py::object est, py::object X) {
    return est.attr("_get_result_summary")(stacked_predictions(est, X));
}

// A percentile numpy accepts (0 to 100; anything else goes to numpy).
bool percentile_in_range(py::handle q, double& out) { return vb::try_real(q, out) && out >= 0.0 && out <= 100.0; }

// The band's percentile: a real number from 0 to 100.  Outside that range the two tail
// percentiles would cross (-5 asks for the 52.5th and 47.5th: lower above upper), so it
// is refused, as are texts and None, before any member predicts.
void check_percentile(py::handle percentile) {
    const vb::Number p = vb::number_arg(percentile, "percentile");
    if (!(p.value >= 0.0 && p.value <= 100.0))
        vb::raise(vb::exc_ValueError(),
                  "percentile must be from 0 to 100 (the per cent of the bagged members' predictions "
                  "the band spans), got " +
                      py::repr(percentile).cast<std::string>());
}

py::object predict_interval(py::object est, py::object X, py::object percentile) {
    check_percentile(percentile);
    py::object result = stacked_predictions(est, X);
    // (100 - percentile) / 2.0 and 100 - that, in the host's arithmetic.
    py::object tail = vb::steal_result(PyNumber_Subtract(py::int_(100).ptr(), percentile.ptr()));
    py::object low_q = vb::steal_result(PyNumber_TrueDivide(tail.ptr(), py::float_(2.0).ptr()));
    py::object high_q = vb::steal_result(PyNumber_Subtract(py::int_(100).ptr(), low_q.ptr()));
    double lo = 0.0, hi = 0.0;
    if (native_stack(result) && percentile_in_range(low_q, lo) && percentile_in_range(high_q, hi)) {
        // numpy.array([lower, upper]) built in place, then its axes reversed.
        vb::DoubleArray values = vb::as_doubles(result);
        const auto members = static_cast<std::size_t>(values.shape(0));
        const std::size_t cells = static_cast<std::size_t>(values.size()) / members;
        std::vector<py::ssize_t> shape{2};
        shape.insert(shape.end(), values.shape() + 1, values.shape() + values.ndim());
        py::array_t<double> bounds(shape);
        double* dst = bounds.mutable_data();
        vb::without_gil(vb::work_of(members, cells), [&] {
            cs::member_percentile(values.data(), members, cells, lo, dst);
            cs::member_percentile(values.data(), members, cells, hi, dst + cells);
        });
        return bounds.attr("transpose")();
    }
    py::object np = this_module.get("np");
    py::object lower = np.attr("percentile")(result, low_q, py::arg("axis") = 0);
    py::object upper = np.attr("percentile")(result, high_q, py::arg("axis") = 0);
    return np.attr("array")(py::make_tuple(lower, upper)).attr("transpose")();
}

}  // namespace

}  // namespace velmora::bagged_bounds

PYBIND11_MODULE(bagged_bounds, m) {
    using namespace velmora::bagged_bounds;
    this_module.set(m);
    py::object warnings = vb::import("warnings");
    m.attr("warnings") = warnings;
    m.attr("np") = vb::import("numpy");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("RegressorMixin") = vb::import_attr("sklearn.base", "RegressorMixin");
    m.attr("LinearRegression") = vb::import_attr("sklearn.linear_model", "LinearRegression");
    m.attr("BaggingRegressor") = vb::import_attr("sklearn.ensemble", "BaggingRegressor");
    m.attr("Messages") = py::module_::import("velmora.utils.messages.messages").attr("Messages");

    // Process-wide, for the life of the process: deprecation and future warnings of every
    // module are ignored from here on.
    warnings.attr("filterwarnings")("ignore", py::arg("category") = vb::import_attr("builtins", "DeprecationWarning"));
    warnings.attr("filterwarnings")("ignore", py::arg("category") = vb::import_attr("builtins", "FutureWarning"));

    vb::ClassBuilder(m, "PredictiveUncertaintyEstimator", {m.attr("BaseEstimator"), m.attr("RegressorMixin")})
        .doc("A Predictive Uncertainty regressor.")
        .method("fit", {vb::arg("X"), vb::arg("y")}, &fit,
                "Fits every bagging model of bagging_models on X and y; returns the estimator.")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // the fitted state lies in the bagging models; an iterable that is not a list or
                // a tuple is not read here (reading it could use it up), and counts as fitted
                py::object models = vb::getattr(self, "bagging_models", py::none());
                if (models.is_none()) return py::bool_(false);
                if (!py::isinstance<py::list>(models) && !py::isinstance<py::tuple>(models)) return py::bool_(true);
                if (py::len(models) == 0) return py::bool_(false);
                for (py::handle model : models)
                    if (!vb::fitted_by_sklearn_rule(model)) return py::bool_(false);
                return py::bool_(true);
            },
            "Whether every bagging model of bagging_models is fitted.")
        .method("_get_result_summary", {vb::arg("tmp_result")}, &get_result_summary,
                "The mean or median (aggr_type) of stacked predictions over the base estimators.")
        .method("predict", {vb::arg("X")}, &predict,
                "The pooled prediction of every base estimator of the bagging models.")
        .method("predict_interval", {vb::arg("X"), vb::arg("percentile", 95)}, &predict_interval,
                "Lower and upper percentiles of the base estimators' predictions: shape (m, 2), or (p, m, 2) "
                "for p outputs.  percentile (0 to 100) is the per cent of the members' predictions the band "
                "spans: the spread of the models, not a prediction interval of the outcomes, which it covers "
                "far less often than the percentile says.")
        .finish();
}
