// velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad: PointwiseBoundedAnomalyDetector,
// an engine forecaster (CadenceModel with algorithm / algorithm_type / log_transformed) whose
// one-step forecasts carry a band of +/- z sigma, z the normal quantile of confidence_interval
// and sigma the standard deviation of the training target's one-step changes, or the root mean
// square of the forecaster's own one-step errors on the trailing half of the training rows
// (forecast as new rows are) where that is larger: a forecaster that trails a trend misses
// every row by more than the series' changes vary, and such a band would flag most of a
// clean trending series; a row whose
// target leaves the band is anomalous (-1), else 1.  anomaly_score is the distance to the
// forecast in units of sigma.
//
// Each row is scored against the forecast made before it, from the rows before it:
//   - a row newer than the rows seen: the fitted forecaster's copy, updated online
//     with the rows of X before it (walk: CadenceModel's sliding window);
//   - a row the detector has already seen (with a time column: the time stamp of a training
//     row or of a row given to partial_fit): the forecast recorded for it then.  The engine
//     starts on all the rows it is fitted on and takes no update older than its last, so fit
//     records the forecasts of a second forecaster trained on the leading half of the
//     training rows and fed the rest online, as new rows are.  The leading half has no
//     forecast.  Such rows never go through the sliding window (whose refusal of an older
//     update is printed);
//   - a row whose time stamp repeats or goes back to a time no row seen has (a late or
//     repeated reading): the forecast made from the rows before its time, that of the first
//     row at or after it (seen, or new in X before it), so that a late reading is judged
//     as the reading of its time would have been, alike in one call and batch by batch.
// A row left without a score (a missing value, a start-up row, a time older than the rows
// whose forecasts are kept) is labelled as bind/unscored.hpp says: 1, with a warning.
// partial_fit feeds rows newer than those seen into the fitted forecaster itself, as the
// engine does online, and records their forecasts: a stream handed over batch by batch is
// forecast from the row before each batch, not from the end of the training rows.
//
// The recorded forecasts are kept in order of time, one per time stamp, so that a batch finds
// its rows by binary search and the newest stamp is the last; a stream keeps those of the
// latest rows seen only, as many as the training rows, the rows of the latest call or
// kKeptRecords, whichever is largest: the cost of a batch and the detector's size stay flat
// however long the stream (older rows have no forecast).
//
// A row whose target the forecaster cannot take (a missing value; an infinite one or one
// beyond float32's range, such as the largest double that some systems write as a fault
// marker; under the log transform, which models ln(v + 2), a value at or below -2; for
// multiplicative Holt-Winters a value that is not positive after the transform) is still
// scored against its forecast (a missing value: score NaN; a fault marker: a score far
// beyond the band, often inf), and the forecaster takes that forecast in its place, as the
// engine does for a missing step: a low reading is an anomaly to flag, not a reason to stop,
// and one fault marker must not take over the smoother's level and season (taken in, it
// left the forecasts far from the readings for hundreds of rows).  Among the training rows
// such a value is read as a missing one, by the forecaster and the band's width alike.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/estimator.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "bind/within.hpp"
#include "core/numeric/float32_range.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::pointwise_bounded_ad {
namespace {

py::object np() { return vb::import("numpy"); }

// The time-stamp column of the rows, or None when the rows are numbered (ts_icol_loc -1).
py::object time_column_of(py::object self) {
    py::object ts = self.attr("ts_icol_loc");
    if (ts.is_none()) return py::none();
    long long at = 0;
    if (vb::try_index(ts, at)) return at < 0 ? py::object(py::none()) : ts;  // any integer type
    if (py::len(ts) == 0) return py::none();
    return py::list(ts)[0];
}

// The positions of the columns the detector reads (the time column, the target and the
// feature columns), or None for every column: a setting that names a column by a negative
// position, or every column (-1).
py::object used_columns(py::object self) {
    py::list used;
    bool all = false;
    auto mark = [&](py::handle setting) {
        if (setting.is_none() || all) return;
        long long k = 0;
        py::object items = vb::try_index(setting, k) ? py::object(py::make_tuple(setting))
                                                     : py::reinterpret_borrow<py::object>(setting);
        for (py::handle item : items) {
            if (!vb::try_index(item, k) || k < 0) {
                all = true;
                return;
            }
            used.append(k);
        }
    };
    mark(time_column_of(self));
    mark(self.attr("target_column_indices"));
    mark(self.attr("feature_column_indices"));
    return all ? py::object(py::none()) : py::object(used);
}

// X as CadenceModel reads it (datetime columns as epoch milliseconds), float64 rows (a
// nullable column's pd.NA read as NaN, a missing value).  A value that is no number is
// refused naming the detector the caller holds (a block's name for the detector it wraps).
py::object rows_of(py::object self, py::object X) {
    py::object numeric = vb::import_attr("velmora.tolmar.cadence_models", "_numeric_rows")(
        X, time_column_of(self), "who"_a = vb::shown_name(self), "used"_a = used_columns(self));
    py::object a = vb::as_doubles(numeric);
    if (a.attr("ndim").cast<int>() != 2) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows");
    return a;
}

py::object column(py::handle a, py::handle col) {
    return a.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), col));
}

// The position of the target column among the columns of `a`.
py::object target_index(py::object self, py::object a) {
    py::object t = self.attr("target_column_indices");
    long long at = 0;
    if (!vb::try_index(t, at)) at = vb::to_index(py::list(t)[0]);  // one position, of any integer type, or a list
    if (at < 0) at += vb::to_index(a.attr("shape")[py::int_(1)]);
    return py::int_(at);
}

py::object target_of(py::object self, py::object a) { return column(a, target_index(self, a)); }

// The rows of `a` as the forecaster is handed them after fit: a NaN or infinite value in a
// column the detector does not read (neither the time column, the target nor a feature
// column) is 0 in a copy, so that the forecaster's sliding window, which checks every
// column, does not refuse a row the detector can score.  A setting that names a column by
// a negative position, or every column (-1), leaves every column read.
py::object readable_rows(py::object self, py::object a) {
    vb::DoubleArray d = vb::as_doubles(a);
    const auto n = static_cast<std::size_t>(d.shape(0)), m = static_cast<std::size_t>(d.shape(1));
    py::object used = used_columns(self);
    if (used.is_none()) return a;
    std::vector<char> read(m, 0);
    for (py::handle k : used)
        if (vb::to_index(k) < static_cast<long long>(m)) read[static_cast<std::size_t>(vb::to_index(k))] = 1;
    std::vector<std::size_t> unread;
    for (std::size_t j = 0; j < m; ++j)
        if (!read[j]) unread.push_back(j);
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i)
        for (std::size_t j : unread) any = any || !std::isfinite(d.data()[i * m + j]);
    if (!any) return a;
    vb::DoubleArray out = vb::owned_doubles(d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j : unread)
            if (!std::isfinite(out.data()[i * m + j])) out.mutable_data()[i * m + j] = 0.0;
    return out;
}

py::object new_forecaster(py::object self, py::object log_transformed) {
    return vb::import_attr("velmora.deps.sesko.sklearn_wrappers.forecasters.cadence_models", "CadenceModel")(
        "algorithm"_a = self.attr("algorithm"), "algorithm_type"_a = self.attr("algorithm_type"),
        "ts_icol_loc"_a = self.attr("ts_icol_loc"), "target_column_indices"_a = self.attr("target_column_indices"),
        "feature_column_indices"_a = self.attr("feature_column_indices"), "log_transformed"_a = log_transformed);
}

std::string lower_text(py::handle value) { return py::str(value).attr("lower")().cast<std::string>(); }

// Which target values a fitted forecaster takes into its state: a number within float32's
// range; under the log transform (ln(v + 2)) one above -2; for multiplicative Holt-Winters
// one positive after the transform.  The engine refuses the others (the sliding window
// stops, or prints and skips), or, a reading beyond float32's range but within the
// largest value the engine takes (1e140), or any reading under the log transform, would
// take it.
struct Intake {
    bool log = false;
    bool multiplicative = false;
    bool takes(double v) const {
        if (!velmora::core::numeric::within_float32(v)) return false;
        double z = v;
        if (log) {
            if (!(v > -2.0)) return false;
            z = std::log1p(1.0 + v);
        }
        return !multiplicative || z > 0.0;
    }
};

Intake intake_of(py::handle forecaster) {
    Intake in;
    in.log = vb::truth(forecaster.attr("log_transformed"));
    in.multiplicative = lower_text(vb::getattr(forecaster, "algorithm", py::none())) == "hw" &&
                        lower_text(vb::getattr(forecaster, "algorithm_type", py::none())) == "multiplicative";
    return in;
}

// A forecaster of its own that shares the fitted one's models: the sliding window updates
// copies of them and walk rebinds its `model`, so the fitted forecaster stays as it was.
py::object own_copy(py::object forecaster) { return vb::import("copy").attr("copy")(forecaster); }

// The forecast made before each row of `a` (rows newer than the forecaster's last update, in
// order of time), each from the rows before it, by the engine's sliding window on `state`, a
// forecaster that walk may change (own_copy).  A row whose target the forecaster cannot take
// is not fed to it: the window stops before it, the forecaster takes the row's forecast in its
// place (the engine's rule for a missing step) and the window goes on from there.  With
// `feed_all`, `state` ends up updated with every row (the window leaves out the last).  `a` is
// the rows `of_X` of the caller's X (None: every row), which `names` names.
py::object walk(py::object self, py::object state, py::object a, bool feed_all, const vb::RowNames& names,
                py::handle of_X = py::none()) {
    const auto n = static_cast<std::size_t>(py::len(a));
    vb::DoubleArray out = vb::new_doubles(n);
    double* o = out.mutable_data();
    std::fill(o, o + n, NAN);
    if (n == 0) return std::move(out);
    const Intake intake = intake_of(state);
    py::object col = target_index(self, a);
    vb::DoubleArray y = vb::as_doubles(column(a, col));
    std::vector<char> taken(n);
    bool every = true;
    for (std::size_t i = 0; i < n; ++i) every = (taken[i] = intake.takes(y.data()[i]) ? 1 : 0) && every;
    if (every && !feed_all) return np().attr("ravel")(state.attr("predict_sliding_window")(a));
    py::object rows = a;
    if (!every) {
        rows = a.attr("copy")();  // the rows fed: a target the forecaster cannot take is replaced
        for (std::size_t i = 0; i < n; ++i)
            if (!taken[i]) rows.attr("__setitem__")(py::make_tuple(py::int_(i), col), py::float_(1.0));
    }
    std::size_t s = 0;
    for (;;) {
        // rows s .. e go through one window: e is the first row not taken (the window's last
        // row, forecast but not fed) or the last row
        std::size_t e = s;
        while (e + 1 < n && taken[e]) ++e;
        py::object window = rows[py::slice(static_cast<py::ssize_t>(s), static_cast<py::ssize_t>(e + 1), 1)];
        vb::DoubleArray f = vb::as_doubles(np().attr("ravel")(state.attr("predict_sliding_window")(window)));
        for (std::size_t k = s; k <= e && k - s < static_cast<std::size_t>(f.size()); ++k) o[k] = f.data()[k - s];
        if (!taken[e]) {
            if (!intake.takes(o[e]))
                vb::raise(vb::exc_ValueError(),
                          "the engine forecaster's forecast for " +
                              names.row(of_X.is_none() ? e : of_X[py::int_(e)].cast<std::size_t>()) + " (" +
                              py::str(py::float_(o[e])).cast<std::string>() +
                              ") is no value it can take in place of the row's own");
            rows.attr("__setitem__")(py::make_tuple(py::int_(e), col), py::float_(o[e]));
            taken[e] = 1;
        }
        if (e + 1 == n) break;
        state.attr("model") = state.attr("model_update_predict");  // fed rows s .. e - 1
        s = e;
    }
    if (feed_all) {
        // The window feeds every row but its last: the forecaster takes that one as a refit.
        state.attr("model") = state.attr("model_update_predict");
        state.attr("fit")(rows[py::slice(static_cast<py::ssize_t>(n - 1), static_cast<py::ssize_t>(n), 1)]);
    }
    return std::move(out);
}

// Forecasts recorded for rows seen that a stream keeps, at least (see the top of the file).
constexpr std::size_t kKeptRecords = 10000;

// The forecasts recorded for the rows seen: time stamps rising, one forecast each.
struct Records {
    py::array_t<long long> times;
    vb::DoubleArray made;

    std::size_t size() const { return static_cast<std::size_t>(times.size()); }
    // The latest time stamp seen (the lowest value when there is none).
    long long last() const { return size() == 0 ? std::numeric_limits<long long>::min() : times.data()[size() - 1]; }
};

// The records of rows with time stamps `stamps` and forecasts `made` (in any order): in order
// of time, the first row with a time stamp standing for it (the one the forecaster took).
// Stamps already rising (the records of a detector fitted by this code) are kept as they are.
Records in_time_order(py::handle stamps, py::handle made) {
    Records r{py::array_t<long long>::ensure(stamps), vb::as_doubles(made)};
    const long long* t = r.times.data();
    const std::size_t n = r.size();
    if (std::adjacent_find(t, t + n, [](long long a, long long b) { return a >= b; }) == t + n) return r;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [t](std::size_t a, std::size_t b) { return t[a] < t[b]; });
    order.erase(std::unique(order.begin(), order.end(), [t](std::size_t a, std::size_t b) { return t[a] == t[b]; }),
                order.end());
    py::array_t<long long> times(static_cast<py::ssize_t>(order.size()));
    vb::DoubleArray kept = vb::new_doubles(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        times.mutable_data()[k] = t[order[k]];
        kept.mutable_data()[k] = r.made.data()[order[k]];
    }
    return Records{std::move(times), std::move(kept)};
}

// The records of a fitted detector with a time column, or none (numbered rows).
std::optional<Records> records_of(py::handle self) {
    py::object stamps = vb::getattr(self, "seen_times_", py::none());
    py::object made = vb::getattr(self, "seen_forecasts_", py::none());
    if (time_column_of(py::reinterpret_borrow<py::object>(self)).is_none() || stamps.is_none() || made.is_none())
        return std::nullopt;
    return in_time_order(stamps, made);
}

// The rows (positions) whose time stamp is newer than `after` and than every row before them:
// the rows the engine can take in order.
py::list rising(const py::array_t<long long>& t, long long after) {
    py::list rows;
    long long newest = after;
    for (py::ssize_t i = 0; i < t.size(); ++i) {
        if (t.data()[i] <= newest) continue;
        newest = t.data()[i];
        rows.append(py::int_(i));
    }
    return rows;
}

// The forecast made for each training row from the rows before it, as for a new row: a
// second forecaster (with the log transform as the fitted one ended up with) trained on the
// leading half of the rows takes the rest online (walk); the leading rows have none (NaN).
// Only rows newer than every row before them are replayed: the engine takes no older update.
py::object seen_forecasts(py::object self, py::object a, py::object times, py::object log_transformed,
                          const vb::RowNames& names) {
    const auto n = static_cast<std::size_t>(py::len(times));
    vb::DoubleArray out = vb::new_doubles(n);
    double* o = out.mutable_data();
    std::fill(o, o + n, NAN);
    py::list taken = rising(py::array_t<long long>::ensure(times), std::numeric_limits<long long>::min());
    const std::size_t lead = taken.size() / 2;
    if (lead < 2 || lead == taken.size()) return std::move(out);
    py::list head(taken[py::slice(0, static_cast<py::ssize_t>(lead), 1)]);
    py::list tail(taken[py::slice(static_cast<py::ssize_t>(lead), static_cast<py::ssize_t>(taken.size()), 1)]);
    py::object replay = new_forecaster(self, log_transformed);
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
    if (!vb::hasattr(replay, "is_fitted_")) return std::move(out);
    vb::DoubleArray f = vb::as_doubles(walk(self, replay, a.attr("take")(tail, 0), false, names, tail));
    for (std::size_t k = 0; k < tail.size() && k < static_cast<std::size_t>(f.size()); ++k)
        o[tail[k].cast<std::size_t>()] = f.data()[k];
    return std::move(out);
}

// z, the band's half-width in sigma: the normal quantile of the confidence_interval of the
// moment, so that one given with set_params after fit labels as a fit with it would.
double band_z(py::handle self) {
    const double ci = vb::to_real(self.attr("confidence_interval"));
    if (!(ci > 0.0 && ci < 1.0)) vb::raise(vb::exc_ValueError(), "confidence_interval must lie in (0, 1)");
    return vb::to_real(vb::import_attr("scipy.stats", "norm").attr("ppf")(0.5 + ci / 2.0));
}

py::object fit(py::object self, py::object X, py::object) {
    band_z(self);  // a confidence_interval outside (0, 1) is refused before anything changes
    // (z_ of a detector pickled before z was read when labelling is no longer this fit's)
    vb::forget_attributes(self, {"model_", "sigma_", "z_", "seen_times_", "seen_forecasts_", "records_kept_"});
    py::object model = new_forecaster(self, self.attr("log_transformed"));
    py::object a = rows_of(self, X);
    // Fault markers among the training rows (values beyond float32's range) are read as
    // missing readings, by the forecaster, the band's width and the forecasts recorded for
    // the rows seen alike.  (X without the target column is refused by the forecaster.)
    const long long target_at = vb::to_index(target_index(self, a));
    if (target_at >= 0 && target_at < vb::to_index(a.attr("shape")[py::int_(1)])) {
        vb::DoubleArray target = vb::as_doubles(target_of(self, a));
        py::list markers;
        for (py::ssize_t i = 0; i < target.size(); ++i) {
            const double v = target.data()[i];
            if (std::isfinite(v) && !velmora::core::numeric::within_float32(v)) markers.append(py::int_(i));
        }
        if (py::len(markers) > 0) {
            py::object col = target_index(self, a);
            a = a.attr("copy")();
            a.attr("__setitem__")(py::make_tuple(markers, col), py::float_(NAN));
            if (py::isinstance(X, vb::import_attr("pandas", "DataFrame"))) {
                X = X.attr("copy")();  // the caller's frame stays as it was
                X.attr("iloc").attr("__setitem__")(py::make_tuple(markers, col), py::float_(NAN));
            } else {
                X = a;
            }
        }
    }
    model.attr("fit")(X);
    py::object y = target_of(self, a);
    // The forecaster logs why its engine model did not start and returns; a detector
    // without a model would label every row 1, so fitting one fails here.
    if (!vb::hasattr(model, "is_fitted_")) {
        const std::string algorithm = py::str(self.attr("algorithm")).cast<std::string>();
        const std::string kind = py::str(self.attr("algorithm_type")).cast<std::string>();
        const double smallest = vb::to_real(np().attr("nanmin")(np().attr("asarray")(y, "dtype"_a = "float64")));
        // under the log transform the engine takes ln(v + 2), positive for v above -1
        const bool log = vb::truth(model.attr("log_transformed"));
        std::string why = "too few rows with a value for it to start";
        py::object cause = vb::getattr(model, "not_started_", py::none());  // rows given, rows needed, setting
        if (vb::truth(cause)) why += ": " + py::str(cause).cast<std::string>();
        if (algorithm == "hw" && kind == "multiplicative" && smallest <= (log ? -1.0 : 0.0))
            why = "multiplicative Holt-Winters takes positive values only, and the target's smallest value is " +
                  py::str(py::float_(smallest)).cast<std::string>() +
                  (log ? " (with log_transformed it models ln(v + 2): every value must lie above -1)" : "") +
                  ". For a series of any sign (one centred on zero) use BandGuardSmoother(log_transformed=False), "
                  "or add a constant that lifts every value above " +
                  (log ? "-1" : "0");
        vb::raise(vb::exc_ValueError(), "the engine forecaster (algorithm " + algorithm + ", " + kind +
                                            ") could not be trained on the " + std::to_string(py::len(y)) +
                                            " rows given: " + why + " (its warnings are logged)");
    }
    double sigma = vb::to_real(np().attr("nanstd")(np().attr("diff")(y)));
    py::object ts = time_column_of(self);
    // The forecasts made for the rows seen, as for new rows (without a time column the rows
    // are in order): they widen the band where the forecaster misses by more than the
    // series' changes vary, and score the rows seen again as when they were new.
    py::object times =
        ts.is_none() ? np().attr("arange")(py::len(y), "dtype"_a = "int64") : column(a, ts).attr("astype")("int64");
    py::object made =
        seen_forecasts(self, a, times, model.attr("log_transformed"), vb::RowNames(X, time_column_of(self)));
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
    if (ts.is_none()) {
        self.attr("seen_times_") = py::none();
        self.attr("seen_forecasts_") = py::none();
    } else {
        Records kept = in_time_order(times, made);
        self.attr("records_kept_") = py::int_(std::max(kKeptRecords, kept.size()));
        self.attr("seen_times_") = kept.times;
        self.attr("seen_forecasts_") = kept.made;
    }
    return self;
}

// Why a row has no forecast (see forecasts).
enum class NoForecast : char { none, start_up, older, engine };

// The forecast made before each row of `a`, from the rows before its time: rows newer than
// the rows seen (and than the rows of `a` before them) from the fitted forecaster's copy,
// updated with those rows (walk); any other row (a time stamp seen before, repeated in `a`,
// or gone back) the forecast made for the first row at or after its time, among the rows
// seen and the new rows of `a` (always rows before it in `a`): that forecast was made from
// the rows before its time, as the row's own would have been.  A row before every row whose
// forecast is kept has none (NaN), as have the training rows of the forecaster's start-up.
// `why`, when given, says for each row without a forecast why.
py::object forecasts(py::object self, py::object a, const vb::RowNames& names, std::vector<NoForecast>* why = nullptr) {
    py::object model = self.attr("model_");
    const auto n = static_cast<std::size_t>(py::len(a));
    if (why != nullptr) why->assign(n, NoForecast::none);
    std::optional<Records> seen = records_of(self);
    if (!seen) {  // numbered rows: every row is new
        py::object made = walk(self, own_copy(model), a, false, names);
        vb::DoubleArray f = vb::as_doubles(made);
        if (why != nullptr)
            for (std::size_t i = 0; i < n; ++i)
                if (std::isnan(f.data()[i])) (*why)[i] = NoForecast::engine;
        return made;
    }
    py::array_t<long long> times =
        py::array_t<long long>::ensure(column(a, time_column_of(self)).attr("astype")("int64"));
    const long long* t = times.data();
    py::list new_rows = rising(times, seen->last());
    vb::DoubleArray out = vb::new_doubles(n);
    double* o = out.mutable_data();
    std::vector<long long> new_times;
    std::vector<double> new_made;
    if (!new_rows.empty()) {
        vb::DoubleArray fresh =
            vb::as_doubles(walk(self, own_copy(model), a.attr("take")(new_rows, 0), false, names, new_rows));
        for (std::size_t k = 0; k < new_rows.size(); ++k) {
            const auto i = new_rows[k].cast<std::size_t>();
            o[i] = fresh.data()[k];
            new_times.push_back(t[i]);
            new_made.push_back(fresh.data()[k]);
            if (why != nullptr && std::isnan(o[i])) (*why)[i] = NoForecast::engine;
        }
        if (new_rows.size() == n) return std::move(out);
    }
    const long long* st = seen->times.data();
    const std::size_t m = seen->size();
    std::size_t k_new = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (k_new < new_rows.size() && new_rows[k_new].cast<std::size_t>() == i) {
            ++k_new;
            continue;
        }
        const std::size_t k = static_cast<std::size_t>(std::lower_bound(st, st + m, t[i]) - st);
        NoForecast reason = NoForecast::none;
        if (k < m) {
            // the first row kept is the first row at or after the time only when it has that
            // time: rows older than it may have been seen, and its forecast came after them
            if (k > 0 || st[k] == t[i]) {
                o[i] = seen->made.data()[k];
                if (std::isnan(o[i])) reason = NoForecast::start_up;
            } else {
                o[i] = NAN;
                reason = NoForecast::older;
            }
        } else {
            const auto at = std::lower_bound(new_times.begin(), new_times.end(), t[i]);
            o[i] = at == new_times.end() ? NAN : new_made[static_cast<std::size_t>(at - new_times.begin())];
            if (std::isnan(o[i])) reason = NoForecast::engine;
        }
        if (why != nullptr) (*why)[i] = reason;
    }
    return std::move(out);
}

// Feeds the rows of X newer than the rows seen into the fitted forecaster, in order, as the
// engine does online, and records the forecast made for each before it was fed: later calls
// forecast from the last row given, and score these rows again as they were scored.  The
// rows go into a forecaster of its own, which replaces the fitted one once every row is in:
// a failure leaves the detector as it was.  An unfitted detector is fitted on X.
py::object partial_fit(py::object self, py::object X, py::object y) {
    if (!vb::hasattr(self, "model_")) return fit(self, X, y);
    py::object a = readable_rows(self, rows_of(self, X));
    py::object state = own_copy(self.attr("model_"));
    std::optional<Records> seen = records_of(self);
    if (!seen) {
        walk(self, state, a, true, vb::RowNames(X, time_column_of(self)));  // numbered rows: every row is new
        self.attr("model_") = state;
        return self;
    }
    py::object times = column(a, time_column_of(self)).attr("astype")("int64");
    py::list new_rows = rising(py::array_t<long long>::ensure(times), seen->last());
    if (new_rows.empty()) return self;
    py::object made =
        walk(self, state, a.attr("take")(new_rows, 0), true, vb::RowNames(X, time_column_of(self)), new_rows);
    // The latest records: as many as kept at fit (a detector pickled before the count was
    // kept: as many as it holds, at least kKeptRecords), or the rows of this call if more.
    py::object kept_attr = vb::getattr(self, "records_kept_", py::none());
    const std::size_t kept = kept_attr.is_none() ? std::max(kKeptRecords, seen->size())
                                                 : static_cast<std::size_t>(std::max(0LL, vb::to_index(kept_attr)));
    const std::size_t fresh = new_rows.size();
    const std::size_t old = std::min(seen->size(), kept > fresh ? kept - fresh : 0);
    const py::slice latest(static_cast<py::ssize_t>(seen->size() - old), static_cast<py::ssize_t>(seen->size()), 1);
    self.attr("model_") = state;
    self.attr("records_kept_") = py::int_(kept);
    self.attr("seen_times_") =
        np().attr("concatenate")(py::make_tuple(seen->times[latest], times.attr("take")(new_rows)));
    self.attr("seen_forecasts_") = np().attr("concatenate")(py::make_tuple(seen->made[latest], made));
    return self;
}

// The scores of the rows of X (|target - forecast| / sigma), and with `why` the reason each
// row left unscored (NaN) has none.
py::object scores_of(py::object self, py::object X, std::vector<std::string>* why = nullptr) {
    if (!vb::hasattr(self, "model_")) vb::raise_not_fitted(self);
    py::object a = readable_rows(self, rows_of(self, X));
    py::object y = target_of(self, a);
    std::vector<NoForecast> none;
    py::object f = forecasts(self, a, vb::RowNames(X, time_column_of(self)), why != nullptr ? &none : nullptr);
    py::object s;
    {
        // a fault marker's distance, beyond what a double holds in units of sigma, is inf
        vb::Within quiet(np().attr("errstate")("over"_a = "ignore"));
        s = np().attr("abs")(y.attr("__sub__")(f)).attr("__truediv__")(self.attr("sigma_"));
    }
    if (why != nullptr) {
        vb::DoubleArray target = vb::as_doubles(y);
        const std::size_t n = none.size();
        why->assign(n, std::string());
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(target.data()[i])) {
                (*why)[i] = "its value is missing";
                continue;
            }
            switch (none[i]) {
                case NoForecast::start_up:
                    (*why)[i] = "a training row of the forecaster's start-up, which has no forecast made before it";
                    break;
                case NoForecast::older:
                    (*why)[i] =
                        "its time stamp is older than the rows whose forecasts the detector keeps (the "
                        "training rows, or a stream's latest rows)";
                    break;
                case NoForecast::engine: (*why)[i] = "the engine forecaster gave no forecast for it"; break;
                case NoForecast::none: break;
            }
        }
    }
    return s;
}

py::object score(py::object self, py::object X) { return scores_of(self, X); }

py::object predict(py::object self, py::object X) {
    std::vector<std::string> why;
    vb::DoubleArray s = vb::as_doubles(scores_of(self, X, &why));
    return vb::labels_above(vb::shown_name(self), s.data(), static_cast<std::size_t>(s.size()), nullptr, band_z(self),
                            vb::RowNames(X, time_column_of(self)), [&why](std::size_t i) { return why[i]; });
}

}  // namespace
}  // namespace velmora::pointwise_bounded_ad

PYBIND11_MODULE(pointwise_bounded_ad, m) {
    using namespace velmora::pointwise_bounded_ad;
    vb::ClassBuilder(m, "PointwiseBoundedAnomalyDetector", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Anomaly detector over an engine forecaster's one-step forecasts and confidence band.\n\n"
            "Settings: algorithm and algorithm_type (the engine model), confidence_interval (the band's\n"
            "confidence level), ts_icol_loc (the time-stamp column, -1 for none), target_column_indices (the\n"
            "series watched: its first entry), feature_column_indices, and log_transformed (whether the\n"
            "model forecasts ln(v + 2) of the values, as the engine forecaster does by default; fit turns it\n"
            "off in the model when a training value lies at or below -2).\n\n"
            "fit(X) trains the engine model on the target column with the time stamps of ts_icol_loc, and\n"
            "learns sigma, the standard deviation of the target's one-step changes, or where larger the root\n"
            "mean square of the model's one-step errors on the trailing half of the training rows, forecast\n"
            "as new rows are (a model trailing a trend widens the band instead of flagging every row).\n"
            "predict(X) returns one label per row of X: -1 where the target leaves the band forecast +/- z\n"
            "sigma (z the normal quantile of confidence_interval, read when labelling: a new one given\n"
            "with set_params after fit needs no new fit), else 1; anomaly_score(X) the distance\n"
            "|target - forecast| / sigma.\n\n"
            "The forecast of a row is the one made before it, from the rows before it.  Rows newer than\n"
            "the rows seen are scored online: the model, updated with each row of X in turn, forecasts\n"
            "the next.  The updates go to a copy, so predict leaves the fitted detector as it was.\n"
            "partial_fit(X) hands the detector rows it has scored: the rows of X newer than the rows seen\n"
            "go into the model itself, in order, as the engine does online, so that the next batch of a\n"
            "stream is forecast from the row before it (not from the end of the training rows, which\n"
            "would stretch every forecast over rows never seen and slow each call).  Rows already seen\n"
            "(with a time column: the time stamp of a training row or of a row given to partial_fit) get\n"
            "the forecast recorded for them then; for training rows, made as for a new row by a\n"
            "forecaster trained on the leading half of the training rows and fed the rest one by one; the\n"
            "leading half has no such forecast.  A row whose time stamp repeats or goes back (a late or\n"
            "repeated reading) is scored against the forecast made from the rows before its time: that of\n"
            "the first row seen (or new in X before it) at or after its time.  A stream keeps the\n"
            "forecasts of its latest rows only (as many as the training rows, the rows of the latest\n"
            "partial_fit or 10,000, whichever is most), so that a\n"
            "batch costs the same and the detector stays the same size however long the stream; older\n"
            "rows have no forecast.  Without a time column (ts_icol_loc -1) the rows of X are numbered on\n"
            "after the rows seen: every row is new (score a batch before handing it to partial_fit).\n\n"
            "A row whose value the model cannot take (a missing value; an infinite value or one beyond\n"
            "float32's range, such as the largest double some systems write as a fault marker; with the log\n"
            "transform a value at or below -2; for multiplicative Holt-Winters a value that is not positive\n"
            "after the transform) is scored against its forecast all the same (a missing value gets score NaN,\n"
            "a fault marker a score far beyond the band, often inf, and label -1), and the model\n"
            "takes that forecast in its place, as the engine does for a missing step: one fault marker is\n"
            "flagged alone and the rows after it are forecast as if it had been missing.  Among the training\n"
            "rows such a marker is read as a missing value, by the model and sigma alike.\n\n"
            "A row left without a score (NaN: a missing value, a training row of the start-up, a time\n"
            "older than the rows whose forecasts are kept) is labelled 1, and predict warns (UserWarning,\n"
            "\"... rows could not be scored ...\"), naming those rows and why.")
        .init({vb::arg("algorithm", "hw"), vb::arg("algorithm_type", "additive"), vb::arg("confidence_interval", 0.95),
               vb::arg("ts_icol_loc", -1), vb::arg("target_column_indices", py::make_tuple(0)),
               vb::arg("feature_column_indices", py::make_tuple(0)), vb::arg("log_transformed", true)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Trains the engine forecaster on X and learns the band's width; keeps the rows seen.")
        .property(
            "z_",
            [](py::object self) -> py::object {
                if (!vb::hasattr(self, "model_"))
                    vb::raise(vb::exc_AttributeError(), vb::class_name(self) + " has no z_ before fit");
                return py::float_(band_z(self));
            },
            "The band's half-width in sigma that predict uses: the normal quantile of the current\n"
            "confidence_interval (a new one given with set_params after fit takes effect without a new fit).")
        .method("partial_fit", {vb::arg("X"), vb::arg("y", py::none())}, &partial_fit,
                "Feeds the rows of X newer than the rows seen into the fitted forecaster, in order, and records "
                "the forecast made for each (rows not newer are left out); the band's width stays.  Fits an "
                "unfitted detector on X.  Returns the detector.")
        .method("anomaly_score", {vb::arg("X")}, &score,
                "Distance of each row's target to the forecast made before it, in sigma (NaN for a row of the "
                "engine's start-up, a missing value or a time older than the rows whose forecasts are kept).")
        .method("predict", {vb::arg("X")}, &predict,
                "One label per row of X: -1 where the target leaves the band around the forecast made before it, "
                "else 1 (rows already seen are scored as when they were new); a row left without a score is "
                "labelled 1 and named in a warning.")
        // detectors pickled before the setting existed forecast ln(v + 2), the engine's default
        .setstate_defaults({{"log_transformed", py::bool_(true)}})
        .finish();
}
