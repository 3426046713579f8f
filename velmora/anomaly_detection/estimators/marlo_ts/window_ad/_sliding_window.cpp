// velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window: the windowed
// anomaly estimators SlidingEigen and SlidingNeighbor.
//
// Both run a pipeline of steps over the rows of X: by default a Flatten block that cuts
// the series into windows of lookback_win rows, then an anomaly model that scores each
// window (SlidingEigen: reconstruction error on principal components; SlidingNeighbor:
// distance to the nearest training window).  A row's score is that of the window ending at
// it.  A row is anomalous (label -1; 1 is normal) when its score is above the threshold of
// scoring_method, learnt at fit so that a row's label never depends on the rows scored with
// it (a stream fed batch by batch is labelled as in one call): "otsu_label" the largest
// training score + scoring_threshold * std; "iqr_label" Q3 + scoring_threshold * IQR and
// "z-score" mean + scoring_threshold * std of the training windows' scores (the largest
// score, the mean and the std without training scores standing far above the rest, unless
// they recur; see core/stats/thresholds.hpp far_above), the
// training windows scored by copies of the anomaly model fitted without them (see
// held_out_scores), and never within the rounding of the scores (the scores of a noiseless
// pattern's windows).  The training scores are kept (calibration_scores_) and the threshold
// is drawn from them by the scoring_method and scoring_threshold of the moment it is used,
// as the anomaly pipelines do: a setting given with set_params after fit labels as a fit
// with it would (threshold_ is that threshold).  A fit on too few rows to score its windows
// held out warns, naming the rows needed and the largest lookback_win the rows allow.  With
// store_lookback_history, the last lookback_win - 1 training rows complete the first
// windows of X, which is taken as new rows, one score each whatever its values; only the
// very object fitted on is the training data itself, whose first rows have no score (NaN),
// as without kept rows: such rows are labelled 1 with a warning naming them
// (bind/unscored.hpp).  partial_fit hands the
// estimator rows it has scored: they take the kept rows' place, so that a stream's next
// batch is windowed onto the batch before it.  Values that are NaN, infinite or beyond
// float32's range are refused, at fit, scoring and partial_fit alike, as is X of another
// number of analysed columns; X of no rows gets no score and changes nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/label_threshold.hpp"
#include "bind/reading_numbers.hpp"
#include "bind/step_params.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "bind/windows.hpp"
#include "core/stats/thresholds.hpp"
#include "core/windows/held_out.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cw = velmora::core::windows;
namespace cs = velmora::core::stats;
using namespace pybind11::literals;

namespace velmora::sliding_window {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }

// The analysed columns of X as float64 rows: target_columns, else feature_columns, else
// every column but time_column.  `a` is X as a matrix of rows (its door: vb::named_rows at
// a read, vb::row_matrix at fit); X itself tells, on a frame, where names given in place of
// positions are.
vb::DoubleArray selected(py::handle self, py::handle X, py::handle a) {
    const long long m = py::tuple(a.attr("shape"))[1].cast<long long>();
    const std::string who = vb::class_name(self);
    py::object cols = self.attr("target_columns");
    const char* argument = "target_columns";
    if (cols.is_none()) {
        cols = self.attr("feature_columns");
        argument = "feature_columns";
    }
    py::list chosen;
    if (cols.is_none()) {
        py::object tc = self.attr("time_column");
        long long skip = -1;
        if (!tc.is_none()) {
            vb::refuse_column_names(tc, who, "time_column", X);
            skip = vb::to_index(tc);
        }
        for (long long c = 0; c < m; ++c)
            if (c != skip) chosen.append(c);
    } else {
        vb::refuse_column_names(cols, who, argument, X);
        py::object it = vb::iter_of(cols), item;
        while (vb::next_item(it, item)) {
            chosen.append(vb::column_position(vb::to_index(item), m, "column index"));
        }
    }
    if (chosen.empty()) vb::raise(vb::exc_ValueError(), who + " has no column to analyse");
    py::object taken = a.attr("take")(chosen, "axis"_a = 1);
    std::vector<long long> positions;
    for (py::handle c : chosen) positions.push_back(vb::to_index(c));
    const vb::RowNames names(X, self.attr("time_column"));
    vb::DoubleArray out = vb::reading_numbers(
        taken, positions, names, who,
        who + " reads numbers (text that reads as one, such as '12.5', is taken as that number); convert the column "
              "first, or leave it out of the analysed columns (feature_columns; time stamps: time_column)",
        [&] { return vb::as_doubles(taken); });
    vb::refuse_unscorable(who, out, chosen, names);
    return out;
}

// The analysed columns of X, rows after those seen (X through its door: names checked), as
// many as the estimator was fitted on.
vb::DoubleArray new_rows(py::handle self, py::handle X) {
    vb::DoubleArray a = selected(self, X, vb::named_rows(self, X));
    py::object fitted = vb::getattr(self, "n_features_in_", py::none());
    py::object hist = vb::getattr(self, "lookback_history_", py::none());
    if (fitted.is_none() && !hist.is_none()) fitted = py::tuple(hist.attr("shape"))[1];
    if (!fitted.is_none() && vb::to_index(fitted) != a.shape(1))
        vb::raise(vb::exc_ValueError(), vb::class_name(self) + ": X has " + std::to_string(a.shape(1)) +
                                            " analysed columns, the estimator was fitted on " +
                                            std::to_string(vb::to_index(fitted)));
    return a;
}

// The anomaly model's scores of its input rows Xt.
py::object model_scores(py::handle model, py::handle Xt) {
    py::object scores =
        vb::hasattr(model, "decision_function") ? model.attr("decision_function")(Xt) : model.attr("anomaly_score")(Xt);
    return np().attr("asarray")(scores, "dtype"_a = "float64").attr("ravel")();
}

// Scores of the rows that come out of the steps for `rows` (the anomaly model's last call).
py::object step_scores(py::handle self, py::object rows) {
    py::list steps = self.attr("steps_");
    py::object Xt = rows;
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) Xt = py::tuple(steps[k])[1].attr("transform")(Xt);
    // too few rows for a window: no score
    if (py::tuple(Xt.attr("shape"))[0].cast<long long>() == 0) return vb::new_doubles(0);
    return model_scores(py::tuple(steps[steps.size() - 1])[1], Xt);
}

// The training windows as scored by models that did not see them, which the threshold is
// drawn from.  The anomaly model scores the windows it was fitted on lower than new ones:
// principal components fitted on them take in part of their noise, and a window's nearest
// other training window is its neighbour in time, which shares all its rows but one (a
// daily cycle of Poisson counts with 1,152 training rows had its training windows'
// reconstruction errors at 4.9 and its new windows' at 8.0, and 40% of the new rows
// flagged).  The windows (the anomaly model's input rows Xt) are cut into kFolds
// consecutive blocks, each scored by a copy of the model fitted on the others less the
// lookback_win - 1 windows on either side that share rows with it; with too few windows
// for that, or a copy that fails, the fitted model's own scores `own` are kept.  The windows
// of a long series are a view that is never copied whole (bench/window_memory.py): a copy is
// fitted on at most kFitValues values, evenly spaced windows of those outside the block.
constexpr long long kFolds = 5;
constexpr long long kFewest = 20;
constexpr std::size_t kFitValues = std::size_t{1} << 21;

py::object held_out_scores(py::handle model, py::object Xt, std::size_t L, py::object own) {
    const long long N = static_cast<long long>(py::len(Xt));
    const auto blocks = cw::held_out_blocks(N, kFolds, static_cast<long long>(L) - 1, kFewest);
    if (blocks.empty()) return own;
    py::object clone = vb::import_attr("sklearn.base", "clone");
    vb::DoubleArray out = vb::new_doubles(static_cast<std::size_t>(N));
    py::object windows = np().attr("asarray")(Xt);
    py::tuple shape = windows.attr("shape");
    const std::size_t width = shape.size() > 1 ? std::max<std::size_t>(1, shape[1].cast<std::size_t>()) : 1;
    const std::size_t most = std::max<std::size_t>(static_cast<std::size_t>(kFewest), kFitValues / width);
    for (const cw::HeldOutBlock& held : blocks) {
        std::vector<long long> taken = held.fit;
        if (taken.size() > most) {
            taken.clear();
            for (std::size_t j = 0; j < most; ++j) taken.push_back(held.fit[j * held.fit.size() / most]);
        }
        py::object fit_rows = py::array_t<long long>(static_cast<py::ssize_t>(taken.size()), taken.data());
        vb::DoubleArray s;
        try {
            py::object copy = clone(model);
            // indexing, not take: take would copy a strided view whole first
            copy.attr("fit")(windows[fit_rows]);
            s = vb::as_doubles(model_scores(copy, windows[py::slice(held.begin, held.end, 1)]));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return own;
        }
        if (s.size() != held.end - held.begin) return own;
        std::copy(s.data(), s.data() + s.size(), out.mutable_data() + held.begin);
    }
    return std::move(out);
}

// The fewest training rows whose windows are scored held out.
std::size_t rows_held_out(std::size_t L) {
    return static_cast<std::size_t>(cw::held_out_fewest(kFolds, static_cast<long long>(L) - 1, kFewest)) + L - 1;
}

py::object default_steps(const std::string& kind) {
    py::list steps;
    steps.append(py::make_tuple("Flatten", vb::import_attr("velmora.deps.marlo_ts.blocks.transformers", "Flatten")()));
    py::object gam = vb::import_attr("velmora.deps.marlo_ts.blocks.anomaly_detection", "GeneralizedAnomalyModel");
    if (kind == "eigen") {
        py::object pca = vb::import_attr("velmora.deps.marlo_ts.blocks.anomaly_detection", "AnomalyPCA")(
            "random_state"_a = 42, "anomaly_score_option"_a = "reconstruction", "n_components"_a = 0.9);
        steps.append(py::make_tuple("PCA", gam("base_learner"_a = pca, "fit_function"_a = "fit",
                                               "predict_function"_a = "decision_function", "score_sign"_a = 1)));
    } else {
        py::object nn = vb::import_attr("velmora.deps.marlo_ts.blocks.anomaly_detection",
                                        "ProximityScorerAnomalyModel")("n_neighbors"_a = 1, "mode"_a = "efficient");
        steps.append(py::make_tuple("NN", gam("base_learner"_a = nn, "fit_function"_a = "fit",
                                              "predict_function"_a = "decision_function", "score_sign"_a = 1)));
    }
    return std::move(steps);
}

// The score change that a change of the values far below anything a threshold should tell
// apart brings: of the windows of the last training rows (at most 256 windows), the median
// change between their scores with every value moved by d and by 2d, d being, per column,
// 1e-6 of the column's standard deviation and at least 1e-9 of its largest magnitude, its
// sign drawn afresh for every value.  Rounding gives windows that repeat a noiseless
// pattern (a sine, a square wave, a flat line) scores about 1e-30 apart, and the training
// scores of such a pattern all lie there: a threshold drawn from them alone flags every
// new window whose rounding happens to be larger.  Scores that move with the values only
// (any model of the distance from the training windows) move by this much for d; scores
// that do not give about 0.
double score_resolution(py::handle self, const vb::DoubleArray& a, std::size_t L) {
    const std::size_t n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    const std::size_t rows = std::min(n, L - 1 + 256), first = n - rows;
    const double* p = a.data();
    std::vector<double> step(m, 0.0);
    for (std::size_t c = 0; c < m; ++c) {
        double sum = 0.0, top = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += p[i * m + c];
        const double mean = sum / static_cast<double>(n);
        double ss = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            ss += (p[i * m + c] - mean) * (p[i * m + c] - mean);
            top = std::fmax(top, std::fabs(p[i * m + c]));
        }
        step[c] = std::fmax(1e-6 * std::sqrt(ss / static_cast<double>(n)), 1e-9 * top);
    }
    vb::DoubleArray once = vb::new_double_matrix(rows, m), twice = vb::new_double_matrix(rows, m);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < m; ++c) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double d = (state >> 63) != 0 ? step[c] : -step[c];
            once.mutable_data()[i * m + c] = p[(first + i) * m + c] + d;
            twice.mutable_data()[i * m + c] = p[(first + i) * m + c] + 2 * d;
        }
    vb::DoubleArray s1 = vb::as_doubles(step_scores(self, once)), s2 = vb::as_doubles(step_scores(self, twice));
    std::vector<double> moved;
    for (py::ssize_t i = 0; i < std::min(s1.size(), s2.size()); ++i) {
        const double v = std::fabs(s2.data()[i] - s1.data()[i]);
        if (std::isfinite(v)) moved.push_back(v);
    }
    if (moved.empty()) return 0.0;
    std::nth_element(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(moved.size() / 2), moved.end());
    return moved[moved.size() / 2];
}

// With too few training windows to score them held out (see held_out_scores), the
// threshold is drawn from the fitted model's own scores of them, lower than those of new
// windows, and from windows that overlap one another, whose scores vary far less from one
// to the next than those of new windows: a clean continuation may be flagged throughout (a
// daily cycle with noise, fitted on 170 rows with lookback_win 150, had every new row
// flagged).  That is said at fit, with the rows needed and the largest lookback_win that
// the n rows allow (rows_held_out grows by about 7.7 rows per row of lookback_win, so about
// an eighth of the rows).
void warn_if_few_windows(py::handle self, std::size_t n, std::size_t L) {
    const std::size_t needed = rows_held_out(L);
    if (n >= needed) return;
    std::size_t largest = 0;
    while (largest + 1 < L && rows_held_out(largest + 1) <= n) ++largest;
    const std::string lower = largest == 0 ? "" : " to " + std::to_string(largest) + " or less";
    vb::warn(vb::import_attr("builtins", "UserWarning"),
             vb::class_name(self) + ": fitted on " + std::to_string(n) + " rows, " + std::to_string(n - L + 1) +
                 " windows of lookback_win " + std::to_string(L) +
                 " rows that overlap one another: too few to learn how the scores of new windows vary, so "
                 "new rows that continue the training pattern may be flagged throughout. Fit on at least " +
                 std::to_string(needed) + " rows, or lower lookback_win" + lower);
}

// scoring_threshold as a number: NaN would compare false with every score (no row
// flagged, or every one, by the method's sense) and an infinite one leaves no threshold,
// so only a finite number is taken.
double scoring_threshold_value(py::handle self) {
    return vb::finite_setting(self.attr("scoring_threshold"), "scoring_threshold");
}

// The same where a fitted estimator draws its threshold (labels, threshold_): one stored by
// an earlier version may hold a NaN setting, which it was fitted with.  Its scores need no
// threshold and are given.
double label_threshold_value(py::handle self) {
    return vb::label_threshold(self.attr("scoring_threshold"), "scoring_threshold", vb::class_name(self),
                               "set_params(scoring_threshold=...)");
}

double threshold_of(py::handle self, const vb::DoubleArray& scores, std::size_t L) {
    const std::string method = vb::choice_text(self.attr("scoring_method"));
    const double k = scoring_threshold_value(self);
    const double* s = scores.data();
    const auto n = static_cast<std::size_t>(scores.size());
    // Scores standing far above the other training scores (spikes among the training rows,
    // each seen by the lookback_win windows holding it) are no measure of normal behaviour:
    // the largest score and the mean and standard deviation leave them out, or the spikes
    // would set the very threshold they are judged by.  High scores that recur at one lag (a
    // daily step) are the model's normal and stay.  What is left out does not depend on
    // scoring_threshold, so a higher setting never draws a lower threshold.
    const std::vector<double> kept = cs::without_outliers(s, n, 10.0, L);
    // Otsu's split of the training scores would call their upper class anomalous, and a
    // split of the scores being labelled would label a row by the rows scored with it (a
    // stream fed batch by batch differently from one call): the threshold lies
    // scoring_threshold standard deviations of the training scores kept above the largest of
    // them, so that no row scoring like the training data passes it, nor a new clean row that
    // only just beats the largest training score (as some of many new rows do).
    if (method == "otsu_label") {
        double top = NAN;
        for (double v : kept)
            if (!(v <= top)) top = v;
        const double sd =
            cs::zscore_threshold(kept.data(), kept.size(), 1.0) - cs::zscore_threshold(kept.data(), kept.size(), 0.0);
        return top + k * sd;
    }
    if (method == "iqr_label") return cs::iqr_threshold(s, n, k);
    if (method == "z-score") return cs::zscore_threshold(kept.data(), kept.size(), k);
    vb::raise(vb::exc_ValueError(),
              "scoring_method must be 'otsu_label', 'iqr_label' or 'z-score', got '" + method + "'");
}

py::object fit(py::object self, py::object X, py::object y, py::dict) {
    scoring_threshold_value(self);  // refused before anything is fitted
    vb::record_feature_names(self, X);
    vb::DoubleArray a = selected(self, X, vb::row_matrix(X));
    const std::size_t n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    const std::size_t L = vb::window_length(self.attr("lookback_win"), "lookback_win", n);
    if (n < L + 1)
        vb::raise(vb::exc_ValueError(), vb::class_name(self) + " needs more rows than lookback_win (" +
                                            std::to_string(L) + ") to learn from, got " + std::to_string(n));
    py::object given = self.attr("steps");
    py::object steps = given.is_none() ? self.attr("_default_steps")() : given;
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list fitted;
    py::object Xt = a, model;
    const std::size_t count = py::len(steps);
    std::size_t k = 0;
    for (py::handle pair : steps) {
        py::tuple step(py::reinterpret_borrow<py::object>(pair));
        py::object est = clone(step[1]);
        if (vb::hasattr(est, "get_params") && vb::contains(est.attr("get_params")(false), py::str("lookback_win")))
            est.attr("set_params")("lookback_win"_a = L);
        if (++k < count) {
            Xt = est.attr("fit")(Xt, y).attr("transform")(Xt);
        } else {
            model = clone(est);
            est.attr("fit")(Xt);
        }
        fitted.append(py::make_tuple(step[0], est));
    }
    if (fitted.empty()) vb::raise(vb::exc_ValueError(), vb::class_name(self) + " needs at least one step");
    self.attr("steps_") = fitted;
    vb::DoubleArray train = vb::as_doubles(held_out_scores(model, Xt, L, step_scores(self, a)));
    threshold_of(self, train, L);  // an unknown scoring_method is refused at fit
    // the threshold of an estimator pickled before the training scores were kept, and the
    // setting it was drawn with, are no longer this fit's
    vb::forget_attributes(self, {"threshold_", "threshold_setting_"});
    self.attr("calibration_scores_") = train;
    self.attr("score_resolution_") = py::float_(score_resolution(self, a, L));
    self.attr("lookback_win_") = py::int_(L);
    self.attr("fixed_threshold_") = py::bool_(true);
    self.attr("n_features_in_") = py::int_(m);
    warn_if_few_windows(self, n, L);
    if (vb::truth(self.attr("store_lookback_history")) && L > 1)
        self.attr("lookback_history_") =
            np().attr("array")(a[py::slice(static_cast<py::ssize_t>(n - (L - 1)), static_cast<py::ssize_t>(n), 1)]);
    else
        self.attr("lookback_history_") = py::none();
    vb::note_fitted_on(self, X);
    return self;
}

void require_fitted(py::handle self) {
    if (!vb::hasattr(self, "steps_")) vb::raise_not_fitted(self);
}

// (scoring_method, scoring_threshold) as they are now.
py::tuple scoring_setting(py::handle self) {
    return py::make_tuple(vb::choice_text(self.attr("scoring_method")), self.attr("scoring_threshold"));
}

bool same_setting(const py::tuple& a, const py::tuple& b) {
    return a[0].cast<std::string>() == b[0].cast<std::string>() && vb::to_real(a[1]) == vb::to_real(b[1]);
}

// The threshold a row's score is compared with: drawn from the kept training scores by the
// current setting, never within the scores' rounding (see score_resolution).  An estimator
// pickled before the training scores were kept has only the threshold drawn at its fit
// (threshold_ in its __dict__): it keeps it, and says so when the setting has changed since
// (threshold_setting_, recorded when it was loaded), since it cannot draw another.
// A stream labels batch after batch at one setting: the threshold last drawn for an
// estimator is kept beside it (estimator -> (training scores, scoring_method,
// scoring_threshold, threshold)) and drawn again only for other scores or another setting.
// Never destroyed: modules are not unloaded; an entry goes with its estimator.
py::object& drawn_thresholds() {
    static py::object* cache = new py::object(vb::import_attr("weakref", "WeakKeyDictionary")());
    return *cache;
}

double current_threshold(py::handle self) {
    py::object train = vb::getattr(self, "calibration_scores_", py::none());
    if (!train.is_none()) {
        const std::string method = vb::choice_text(self.attr("scoring_method"));
        const double k = label_threshold_value(self);
        py::object cache = drawn_thresholds();
        py::object hit = cache.attr("get")(self, py::none());
        if (!hit.is_none()) {
            py::tuple h(hit);
            if (py::object(h[0]).is(train) && h[1].cast<std::string>() == method && h[2].cast<double>() == k)
                return h[3].cast<double>();
        }
        const vb::DoubleArray scores = vb::as_doubles(train);
        const auto L = static_cast<std::size_t>(vb::to_index(self.attr("lookback_win_")));
        const double t = std::fmax(threshold_of(self, scores, L), vb::to_real(self.attr("score_resolution_")));
        try {
            cache[self] = py::make_tuple(train, method, k, t);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;  // an estimator that takes no weak reference
        }
        return t;
    }
    py::dict state = self.attr("__dict__");
    const double kept = vb::to_real(state["threshold_"]);
    if (state.contains("threshold_setting_")) {
        py::tuple drawn = state["threshold_setting_"];
        py::tuple now = scoring_setting(self);
        if (!same_setting(drawn, now))
            vb::warn(vb::import_attr("builtins", "UserWarning"),
                     vb::class_name(self) +
                         " was fitted by an earlier version, which kept no training scores: its "
                         "threshold " +
                         py::str(py::float_(kept)).cast<std::string>() + " was drawn with scoring_method '" +
                         drawn[0].cast<std::string>() + "' and scoring_threshold " +
                         py::str(drawn[1]).cast<std::string>() + " and stays; fit it again for scoring_method '" +
                         now[0].cast<std::string>() + "' and scoring_threshold " + py::str(now[1]).cast<std::string>() +
                         " to take effect");
    }
    return kept;
}

// An estimator pickled before its training scores were kept: the setting its threshold was
// drawn with is taken to be the one it was pickled with.
py::object set_state(py::object self, py::object state) {
    vb::import_attr("sklearn.base", "BaseEstimator").attr("__setstate__")(self, state);
    py::dict d = self.attr("__dict__");
    if (d.contains("steps_") && d.contains("threshold_") && !d.contains("calibration_scores_") &&
        !d.contains("threshold_setting_"))
        d["threshold_setting_"] = scoring_setting(self);
    return py::none();
}

// One score per row of X from the window ending at it (NaN where no window ends).  X is rows
// that follow the kept ones whatever its values: rows equal to the kept rows (an idle
// metric's zeros, a copy of the training data) are new rows, each scored.  Only the very
// object fitted on is the training data itself, windowed alone.
py::object row_scores(py::handle self, py::handle X) {
    vb::DoubleArray a = new_rows(self, X);
    const std::size_t n = static_cast<std::size_t>(a.shape(0));
    if (n == 0) return vb::new_doubles(0);
    py::object rows = a;
    std::size_t k = 0;
    py::object hist = self.attr("lookback_history_");
    if (!hist.is_none() && !vb::fitted_on(self, X)) {
        vb::DoubleArray h = vb::as_doubles(hist);
        rows = np().attr("vstack")(py::make_tuple(h, a));
        k = static_cast<std::size_t>(h.shape(0));
    }
    vb::DoubleArray s = vb::as_doubles(step_scores(self, rows));
    const std::size_t total = n + k, r = static_cast<std::size_t>(s.size());
    vb::DoubleArray out = vb::new_doubles(n);
    double* o = out.mutable_data();
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t row = k + j;  // row of `rows`; the last r rows have scores
        o[j] = (r <= total && row >= total - r) ? s.data()[row - (total - r)] : NAN;
    }
    return std::move(out);
}

// A stream scored batch by batch: the rows of X, scored already, become the rows the next
// batch follows (the kept rows become the last lookback_win - 1 rows of the kept rows and X).
// Nothing is refitted.  X of no rows, or the very object fitted on, changes nothing; X that
// predict refuses is refused before anything changes.
py::object partial_fit(py::object self, py::object X, py::object y) {
    if (!vb::hasattr(self, "steps_")) return fit(self, X, y, py::dict());
    vb::DoubleArray a = new_rows(self, X);
    py::object hist = self.attr("lookback_history_");
    const std::size_t n = static_cast<std::size_t>(a.shape(0));
    if (hist.is_none() || n == 0 || vb::fitted_on(self, X)) return self;
    vb::DoubleArray h = vb::as_doubles(hist);
    const std::size_t hr = static_cast<std::size_t>(h.shape(0));
    py::object rows = np().attr("vstack")(py::make_tuple(h, a));
    const py::ssize_t total = static_cast<py::ssize_t>(hr + n);
    self.attr("lookback_history_") =
        np().attr("array")(rows[py::slice(total - static_cast<py::ssize_t>(hr), total, 1)]);
    return self;
}

py::object scores_of(py::handle self, py::handle X, py::handle prediction_type) {
    require_fitted(self);
    if (X.is_none()) vb::raise(vb::exc_ValueError(), vb::class_name(self) + " scores the rows of X; X is None");
    const std::string kind = vb::choice_text(prediction_type);
    if (kind == "sliding") return row_scores(self, X);
    if (kind == "batch") return step_scores(self, selected(self, X, vb::named_rows(self, X)));
    if (kind == "recent") {
        py::object s = row_scores(self, X);
        const py::ssize_t n = static_cast<py::ssize_t>(py::len(s));
        return s[py::slice(n > 0 ? n - 1 : 0, n, 1)];
    }
    vb::raise(vb::exc_ValueError(), "prediction_type must be 'sliding', 'batch' or 'recent', got '" + kind + "'");
}

py::object predict(py::object self, py::object X, py::object prediction_type) {
    vb::DoubleArray s = vb::as_doubles(scores_of(self, X, prediction_type));
    double t = current_threshold(self);
    // An estimator pickled before the threshold was fixed at fit holds the largest training
    // score as threshold_, which Otsu's split of the scores labelled raised: it labels as it
    // did then.
    if (!vb::hasattr(self, "fixed_threshold_") && vb::choice_text(self.attr("scoring_method")) == "otsu_label")
        t = std::fmax(t, cs::otsu_threshold(s.data(), static_cast<std::size_t>(s.size())));
    const std::string why = "no window of lookback_win " + py::str(self.attr("lookback_win")).cast<std::string>() +
                            " rows ends at it: the first rows of X with no rows kept before them "
                            "(store_lookback_history=False, or the data fitted on, windowed alone)";
    return vb::labels_above(vb::shown_name(self), s.data(), static_cast<std::size_t>(s.size()), nullptr, t,
                            vb::RowNames(X, self.attr("time_column")), [&why](std::size_t) { return why; });
}

void build(py::module_ m, const char* name, const char* kind, int lookback, const char* doc) {
    const std::string k = kind;
    vb::ClassBuilder b(m, name, {vb::step_composition()});
    vb::nested_step_params(b, vb::StepNames::given);
    b.doc(doc)
        .init({vb::arg("steps", py::none()), vb::arg("feature_columns", py::none()),
               vb::arg("target_columns", py::none()), vb::arg("lookback_win", lookback), vb::arg("pred_win", 1),
               vb::arg("time_column", py::none()), vb::arg("store_lookback_history", py::bool_(true)),
               vb::arg("distance_metric", "mse"), vb::arg("observation_window", 10),
               vb::arg("scoring_method", "otsu_label"), vb::arg("scoring_threshold", 2),
               vb::arg("aggregate_ad_labels", py::bool_(false)), vb::arg("aggregate_ad_score", py::bool_(false)),
               vb::arg("remove_past_ad_score", py::bool_(false)), vb::arg("reverse_windowing", py::bool_(false)),
               vb::arg("scoring_noise_adjustment", py::bool_(false))})
        .method("_default_steps", {}, [k](py::object) { return default_steps(k); })
        .property(
            "threshold_",
            [](py::object self) -> py::object {
                if (!vb::hasattr(self, "steps_"))
                    vb::raise(vb::exc_AttributeError(), vb::class_name(self) + " has no threshold_ before fit");
                return py::float_(current_threshold(self));
            },
            "The threshold predict compares a row's score with: drawn from the training windows' scores\n"
            "(calibration_scores_) by the current scoring_method and scoring_threshold.")
        .method("__setstate__", {vb::arg("state")}, &set_state,
                "Restores the state; an estimator pickled before its training scores were kept keeps its threshold.")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none()), vb::starstar("fit_params")}, &fit,
                "Fit the steps on the windows of X and keep the training windows' scores.\n\n"
                "The training windows are scored by copies of the anomaly model fitted without them; with\n"
                "too few windows for that (about 7.7 times lookback_win rows are needed, so a lookback_win\n"
                "of at most about an eighth of the rows) a UserWarning names the rows needed and the\n"
                "largest lookback_win the rows allow.  The threshold is drawn from the kept scores by the\n"
                "scoring_method and scoring_threshold current when labelling: set_params after fit\n"
                "needs no new fit.")
        .method("partial_fit", {vb::arg("X"), vb::arg("y", py::none())}, &partial_fit,
                "Hand the estimator rows it has scored: the next X is taken to follow them.\n\n"
                "A stream scored batch by batch: predict(batch), then partial_fit(batch).  The last\n"
                "rows of the batch complete the first windows of the next one (without partial_fit every\n"
                "batch is windowed onto the training rows' tail), so the batches get the labels one\n"
                "predict on all their rows gives, at the same cost per batch.  Nothing is refitted; an\n"
                "unfitted estimator is fitted on X.")
        .method("predict", {vb::arg("X", py::none()), vb::arg("prediction_type", "sliding")}, &predict,
                "Labels, one per row of X: -1 anomalous, 1 normal (a row without a window: 1, named in a warning).\n\n"
                "X is taken as new rows that follow the rows kept (the training rows', or those last\n"
                "handed to partial_fit), whatever its values; only the very object fitted on is the\n"
                "training data itself, windowed alone.  X of no rows gets no label.")
        .method("anomaly_score", {vb::arg("X"), vb::arg("prediction_type", "sliding")}, &scores_of,
                "Anomaly scores (higher is more anomalous; NaN for rows without a window).")
        .method(
            "decision_function", {vb::arg("X")},
            [](py::object self, py::object X) { return scores_of(self, X, py::str("sliding")); },
            "The anomaly score of every row of X.")
        .finish();
}

}  // namespace
}  // namespace velmora::sliding_window

PYBIND11_MODULE(_sliding_window, m) {
    using namespace velmora::sliding_window;
    this_module.set(m);
    build(m, "SlidingEigen", "eigen", 150,
          "Windowed anomaly estimator scoring each window by its reconstruction error on principal\n"
          "components (default steps: Flatten, then AnomalyPCA keeping 90% of the variance).");
    build(m, "SlidingNeighbor", "neighbor", 10,
          "Windowed anomaly estimator scoring each window by its distance to the nearest training\n"
          "window (default steps: Flatten, then a one-nearest-neighbour ProximityScorerAnomalyModel).");
}
