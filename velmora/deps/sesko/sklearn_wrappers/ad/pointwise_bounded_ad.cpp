// velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad: PointwiseBoundedAnomalyDetector,
// an engine forecaster (CadenceModel with algorithm / algorithm_type) whose one-step
// forecasts carry a band of +/- z sigma, z the normal quantile of confidence_interval and
// sigma the standard deviation of the training target's one-step changes, or the root mean
// square of the forecaster's own one-step errors on the trailing half of the training rows
// (forecast as new rows are) where that is larger: a forecaster that trails a trend misses
// every row by more than the series' changes vary, and such a band would flag most of a
// clean trending series; a row whose
// target leaves the band is anomalous (-1), else 1.  anomaly_score is the distance to the
// forecast in units of sigma.
//
// Each row is scored against the forecast made before it, from the rows before it:
//   - a row newer than the training rows: the fitted forecaster's copy, updated online
//     with the rows of X before it (CadenceModel's sliding window);
//   - a row the detector has already seen (with a time column: a training row's time
//     stamp): the forecast recorded for it at fit.  The engine starts on all the rows it is
//     fitted on and takes no update older than its last, so fit records the forecasts of
//     a second forecaster trained on the leading half of the training rows and fed the
//     rest online, as new rows are.  The leading half has no forecast: score NaN, label 1.
//     Such rows never go through the sliding window (whose refusal of an older update is
//     printed).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bind/estimator.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::pointwise_bounded_ad {
namespace {

py::object np() { return vb::import("numpy"); }

// X as CadenceModel reads it (datetime columns as epoch milliseconds), float64 rows.
py::object rows_of(py::object X) {
    py::object numeric = vb::import_attr("velmora.tolmar.cadence_models", "_numeric_rows")(X);
    py::object a = np().attr("asarray")(numeric, "dtype"_a = "float64");
    if (a.attr("ndim").cast<int>() != 2) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows");
    return a;
}

py::object column(py::handle a, py::handle col) {
    return a.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), col));
}

py::object target_of(py::object self, py::object a) {
    py::object t = self.attr("target_column_indices");
    return column(a, py::isinstance<py::int_>(t) ? t : py::object(py::list(t)[0]));
}

// The time-stamp column of the rows, or None when the rows are numbered (ts_icol_loc -1).
py::object time_column_of(py::object self) {
    py::object ts = self.attr("ts_icol_loc");
    if (ts.is_none()) return py::none();
    if (py::isinstance<py::int_>(ts)) return vb::to_index(ts) < 0 ? py::object(py::none()) : ts;
    if (py::len(ts) == 0) return py::none();
    return py::list(ts)[0];
}

py::object new_forecaster(py::object self) {
    return vb::import_attr("velmora.deps.sesko.sklearn_wrappers.forecasters.cadence_models", "CadenceModel")(
        "algorithm"_a = self.attr("algorithm"), "algorithm_type"_a = self.attr("algorithm_type"),
        "ts_icol_loc"_a = self.attr("ts_icol_loc"), "target_column_indices"_a = self.attr("target_column_indices"),
        "feature_column_indices"_a = self.attr("feature_column_indices"));
}

// The forecast made for each training row from the rows before it, as for a new row: a
// second forecaster trained on the leading half of the rows takes the rest online (its
// sliding window); the leading rows have none (NaN).  Only rows newer than every row
// before them are replayed: the engine takes no older update.
py::object seen_forecasts(py::object self, py::object a, py::object times) {
    const auto n = static_cast<std::size_t>(py::len(times));
    vb::DoubleArray out = vb::new_doubles(n);
    double* o = out.mutable_data();
    std::fill(o, o + n, NAN);
    py::array_t<long long> t = py::array_t<long long>::ensure(times);
    py::list taken;  // rows newer than every row before them
    long long newest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!taken.empty() && t.data()[i] <= newest) continue;
        newest = t.data()[i];
        taken.append(py::int_(i));
    }
    const std::size_t lead = taken.size() / 2;
    if (lead < 2 || lead == taken.size()) return std::move(out);
    py::list head(taken[py::slice(0, static_cast<py::ssize_t>(lead), 1)]);
    py::list tail(taken[py::slice(static_cast<py::ssize_t>(lead), static_cast<py::ssize_t>(taken.size()), 1)]);
    py::object replay = new_forecaster(self);
    // A leading half too short for the engine to start leaves every row without a forecast,
    // without the forecaster's warnings about a model nobody asked for.
    py::object log = vb::import("logging").attr("getLogger")("velmora.tolmar.cadence_models");
    py::object level = log.attr("level");
    log.attr("setLevel")(vb::import("logging").attr("ERROR"));
    try {
        replay.attr("fit")(a.attr("take")(head, 0));
    } catch (py::error_already_set& e) {
        log.attr("setLevel")(level);
        if (!e.matches(PyExc_Exception)) throw;
        return std::move(out);
    }
    log.attr("setLevel")(level);
    if (!py::hasattr(replay, "is_fitted_")) return std::move(out);
    vb::DoubleArray f = vb::as_doubles(np().attr("ravel")(replay.attr("predict_sliding_window")(a.attr("take")(tail, 0))));
    for (std::size_t k = 0; k < tail.size() && k < static_cast<std::size_t>(f.size()); ++k)
        o[tail[k].cast<std::size_t>()] = f.data()[k];
    return std::move(out);
}

py::object fit(py::object self, py::object X, py::object) {
    const double ci = vb::to_real(self.attr("confidence_interval"));
    if (!(ci > 0.0 && ci < 1.0)) vb::raise(vb::exc_ValueError(), "confidence_interval must lie in (0, 1)");
    vb::forget_attributes(self, {"model_", "sigma_", "z_", "seen_times_", "seen_forecasts_"});
    py::object model = new_forecaster(self);
    model.attr("fit")(X);
    py::object a = rows_of(X);
    py::object y = target_of(self, a);
    // The forecaster logs why its engine model did not start and returns; a detector
    // without a model would label every row 1, so fitting one fails here.
    if (!py::hasattr(model, "is_fitted_")) {
        const std::string algorithm = py::str(self.attr("algorithm")).cast<std::string>();
        const std::string kind = py::str(self.attr("algorithm_type")).cast<std::string>();
        const double smallest = vb::to_real(np().attr("nanmin")(np().attr("asarray")(y, "dtype"_a = "float64")));
        std::string why = "too few rows with a value for it to start";
        if (algorithm == "hw" && kind == "multiplicative" && smallest <= 0.0)
            why = "multiplicative Holt-Winters takes positive values only, and the target's smallest value is " +
                  py::str(py::float_(smallest)).cast<std::string>();
        vb::raise(vb::exc_ValueError(), "the engine forecaster (algorithm " + algorithm + ", " + kind +
                                            ") could not be trained on the " + std::to_string(py::len(y)) +
                                            " rows given: " + why + " (its warnings are logged)");
    }
    double sigma = vb::to_real(np().attr("nanstd")(np().attr("diff")(y)));
    py::object ts = time_column_of(self);
    // The forecasts made for the rows seen, as for new rows (without a time column the rows
    // are in order): they widen the band where the forecaster misses by more than the
    // series' changes vary, and score the rows seen again as when they were new.
    py::object times = ts.is_none() ? np().attr("arange")(py::len(y), "dtype"_a = "int64")
                                    : column(a, ts).attr("astype")("int64");
    py::object made = seen_forecasts(self, a, times);
    vb::DoubleArray errors = vb::as_doubles(np().attr("subtract")(y, made, "dtype"_a = "float64"));
    double squares = 0.0;
    std::size_t scored = 0;
    for (py::ssize_t i = 0; i < errors.size(); ++i) {
        const double e = errors.data()[i];
        if (!std::isfinite(e)) continue;
        squares += e * e;
        ++scored;
    }
    if (scored > 0) sigma = std::max(sigma, std::sqrt(squares / static_cast<double>(scored)));
    self.attr("model_") = model;
    self.attr("sigma_") = np().attr("maximum")(np().attr("float64")(sigma), 1e-12);
    self.attr("z_") = vb::import_attr("scipy.stats", "norm").attr("ppf")(0.5 + ci / 2.0);
    self.attr("seen_times_") = ts.is_none() ? py::none() : times;
    self.attr("seen_forecasts_") = ts.is_none() ? py::none() : made;
    return self;
}

// The forecast made before each row of `a`: rows newer than the training rows from the
// fitted forecaster's sliding window, rows with a training row's time stamp the forecast
// recorded for it at fit, and other rows not newer than the training rows none (NaN).
py::object forecasts(py::object self, py::object a) {
    py::object model = self.attr("model_");
    py::object ts = time_column_of(self);
    py::object stamps = py::getattr(self, "seen_times_", py::none());
    py::object recorded = py::getattr(self, "seen_forecasts_", py::none());
    if (ts.is_none() || stamps.is_none() || recorded.is_none() || py::len(stamps) == 0)
        return np().attr("ravel")(model.attr("predict_sliding_window")(a));
    py::array_t<long long> times = py::array_t<long long>::ensure(column(a, ts).attr("astype")("int64"));
    py::array_t<long long> seen = py::array_t<long long>::ensure(stamps);
    vb::DoubleArray made = vb::as_doubles(recorded);
    std::vector<std::pair<long long, double>> by_time;
    long long last = seen.data()[0];
    for (py::ssize_t i = 0; i < seen.size(); ++i) {
        by_time.emplace_back(seen.data()[i], made.data()[i]);
        last = std::max(last, seen.data()[i]);
    }
    // The first row with a time stamp is the one the forecaster took.
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    const auto n = static_cast<std::size_t>(times.size());
    vb::DoubleArray out = vb::new_doubles(n);
    double* o = out.mutable_data();
    py::list new_rows;
    for (std::size_t i = 0; i < n; ++i) {
        const long long t = times.data()[i];
        if (t > last) {
            new_rows.append(py::int_(i));
            continue;
        }
        auto at = std::lower_bound(by_time.begin(), by_time.end(), t,
                                   [](const auto& x, long long v) { return x.first < v; });
        o[i] = at != by_time.end() && at->first == t ? at->second : NAN;
    }
    if (!new_rows.empty()) {
        vb::DoubleArray fresh =
            vb::as_doubles(np().attr("ravel")(model.attr("predict_sliding_window")(a.attr("take")(new_rows, 0))));
        for (std::size_t k = 0; k < new_rows.size(); ++k) o[new_rows[k].cast<std::size_t>()] = fresh.data()[k];
    }
    return std::move(out);
}

py::object score(py::object self, py::object X) {
    if (!py::hasattr(self, "model_")) vb::raise_not_fitted(self);
    py::object a = rows_of(X);
    py::object y = target_of(self, a);
    return np().attr("abs")(y.attr("__sub__")(forecasts(self, a))).attr("__truediv__")(self.attr("sigma_"));
}

}  // namespace
}  // namespace velmora::pointwise_bounded_ad

PYBIND11_MODULE(pointwise_bounded_ad, m) {
    using namespace velmora::pointwise_bounded_ad;
    vb::ClassBuilder(m, "PointwiseBoundedAnomalyDetector", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Anomaly detector over an engine forecaster's one-step forecasts and confidence band.\n\n"
             "fit(X) trains the engine model (algorithm, algorithm_type) on the target column\n"
             "(target_column_indices[0]) with the time stamps of ts_icol_loc, and learns sigma, the standard\n"
             "deviation of the target's one-step changes, or where larger the root mean square of the model's\n"
             "one-step errors on the trailing half of the training rows, forecast as new rows are (a model\n"
             "trailing a trend widens the band instead of flagging every row).  predict(X) returns one label per row of X: -1 where\n"
             "the target leaves the band forecast +/- z sigma (z the normal quantile of confidence_interval),\n"
             "else 1; anomaly_score(X) the distance |target - forecast| / sigma.\n\n"
             "The forecast of a row is the one made before it, from the rows before it.  Rows newer than\n"
             "the training rows are scored online: the model, updated with each row of X in turn, forecasts\n"
             "the next.  The updates go to a copy, so predict leaves the fitted detector as it was and every\n"
             "call starts from the training rows.  Rows already seen (with a time column: the time stamp of a\n"
             "training row) get the forecast recorded for them at fit, made as for a new row by a forecaster\n"
             "trained on the leading half of the training rows and fed the rest one by one; the leading half\n"
             "has no such forecast and gets score NaN and label 1, as does an older time stamp that no\n"
             "training row has.  Without a time column (ts_icol_loc -1) the rows of X are numbered on after\n"
             "the training rows: every row is new.")
        .init({vb::arg("algorithm", "hw"), vb::arg("algorithm_type", "additive"), vb::arg("confidence_interval", 0.95),
               vb::arg("ts_icol_loc", -1), vb::arg("target_column_indices", py::make_tuple(0)),
               vb::arg("feature_column_indices", py::make_tuple(0))})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Trains the engine forecaster on X and learns the band's width; keeps the rows seen.")
        .method("anomaly_score", {vb::arg("X")}, &score,
                "Distance of each row's target to the forecast made before it, in sigma (NaN for a row of the "
                "engine's start-up).")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) {
                return np().attr("where")(score(self, X).attr("__gt__")(self.attr("z_")), -1, 1);
            },
            "One label per row of X: -1 where the target leaves the band around the forecast made before it, "
            "else 1 (rows already seen are scored as when they were new).")
        .finish();
}
