// velmora.deps.zarn.time_series.utils.lookback: the automatic choice of a lookback window.
// `intelligent_lookback_window` tries candidate lookbacks by one of six approaches and
// returns one value, never below `min_lookback`:
//   - "aic" / "bic": an information criterion of a least-squares fit on the lag windows;
//   - "t-stat": the largest lookback whose oldest lag is significant (two-sided t test);
//   - "model-cv": the cross-validated error of a linear model on the lag windows (of the
//     lookbacks that leave a window for each fold);
//   - "cv": the season-folding error of each feature column;
//   - "multi-stat": the multi-series lookback recommendation.
// The library callables (the window transformer, the regression, the metrics, the
// splitter, the recommendation) are module globals read on each call, so they can be
// replaced.  The coefficient variance of the t test is computed natively from the lag
// matrix (core/numeric/dense).
#include "bind/blas_threads.hpp"
#include "bind/column_args.hpp"
#include "bind/truth_values.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "core/numeric/dense.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cn = velmora::core::numeric;

namespace velmora::lookback {

vb::ModuleRef this_module;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

py::object mod(const char* name) { return this_module.get(name); }

// The candidate fits are small least-squares problems, one after the other: the library's
// BLAS pools are held at one thread while they are fitted (vb::SingleThreadedBlas).

// What the entry works out once and every approach reads.
struct Call {
    py::object X, feature_columns, target_columns, time_column, min_lookback, pred_win, max_lag;
    py::object max_lookback;
    long long n = 0;
};

// The candidate bound as an integer: a range() over it refuses what range() refuses.
long long max_lag_of(const Call& c) { return vb::to_index(c.max_lag); }

// The chosen lookback, unless it is not above min_lookback: then min_lookback itself.
py::object floored(py::object chosen, const py::object& min_lookback) {
    if (vb::gt(chosen, min_lookback)) return chosen;
    return min_lookback;
}

// (Xt, yt) = Flatten(feature_columns=..., target_columns=..., lookback_win=i,
// pred_win=...).fit_transform(X), with the transformer built before the regression, as the
// callers of the windows build them.
py::object window_transformer(const Call& c, long long i) {
    return mod("Flatten")(py::arg("feature_columns") = c.feature_columns, py::arg("target_columns") = c.target_columns,
                          py::arg("lookback_win") = i, py::arg("pred_win") = c.pred_win);
}

std::pair<py::object, py::object> windows_of(py::object flatten, const Call& c) {
    std::vector<py::object> pair = vb::unpack(flatten.attr("fit_transform")(c.X), 2);
    return {pair[0], pair[1]};
}

// Sorting helpers: a score that is not a number goes after every number, so a candidate
// whose fits failed never wins over one that was scored; the sort is stable, so equal
// scores keep the increasing-lookback order and the smaller lookback wins a tie.
struct Scored {
    long long lookback;
    double score;
};

void sort_ascending(std::vector<Scored>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Scored& a, const Scored& b) {
        if (std::isnan(a.score)) return false;
        if (std::isnan(b.score)) return true;
        return a.score < b.score;
    });
}

void sort_descending(std::vector<Scored>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Scored& a, const Scored& b) {
        if (std::isnan(a.score)) return false;
        if (std::isnan(b.score)) return true;
        return a.score > b.score;
    });
}

[[noreturn]] void no_candidate() {
    vb::raise(vb::exc_IndexError(),
              "no candidate lookback: max_lookback and the number of rows leave no lookback below the bound");
}

// ---------------------------------------------------------------- information criteria

py::object by_information_criterion(const Call& c, bool aic) {
    vb::SingleThreadedBlas single_threaded;
    const long long max_lag = max_lag_of(c);
    const double n = static_cast<double>(c.n);
    std::vector<Scored> scores;
    for (long long i = 1; i < max_lag; ++i) {
        py::object flatten = window_transformer(c, i);
        py::object lr = mod("LinearRegression")();
        auto [Xt, yt] = windows_of(flatten, c);
        lr.attr("fit")(Xt, yt);
        py::object y_pred = lr.attr("predict")(Xt);
        const double error = vb::to_real(mod("mean_squared_error")(yt, y_pred));
        const double penalty = aic ? 2.0 * static_cast<double>(i) : static_cast<double>(i) * std::log(n);
        // a perfect fit scores its penalty alone: the logarithm of 0 is not taken
        const double score = error == 0.0 ? penalty : n * std::log(error) + penalty;
        scores.push_back({i, score});
    }
    if (scores.empty()) return c.min_lookback;
    sort_ascending(scores);
    return floored(py::int_(scores.front().lookback), c.min_lookback);
}

// ---------------------------------------------------------------- t statistic

// The two-sided p-value of the first window coefficient for the first output, or NaN
// when it cannot be had: no residual degrees of freedom, or a singular lag matrix
// (constant or collinear window columns), whose coefficient variance does not exist.
double first_coefficient_p_value(py::object Xt, py::object yt, py::object y_pred, py::object coef) {
    vb::DoubleArray A = vb::as_doubles(Xt);
    vb::DoubleArray Y = vb::as_doubles(yt);
    vb::DoubleArray P = vb::as_doubles(y_pred);
    vb::DoubleArray B = vb::as_doubles(coef);
    if (A.ndim() != 2 || A.shape(1) < 1 || B.size() < 1) return kNaN;
    const auto rows = static_cast<std::size_t>(A.shape(0));
    const auto k = static_cast<std::size_t>(A.shape(1));
    const std::size_t outputs = Y.ndim() == 2 ? static_cast<std::size_t>(Y.shape(1)) : 1;
    if (static_cast<std::size_t>(Y.size()) != rows * outputs || P.size() != Y.size() || rows <= k) return kNaN;

    // residual variance of the first output: squared residuals over rows - columns
    double ss = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        const double e = P.data()[r * outputs] - Y.data()[r * outputs];
        ss += e * e;
    }
    const double sse = ss / static_cast<double>(rows - k);

    // (Xt' Xt)^-1 [0][0] from the solve of (Xt' Xt) z = e0
    std::vector<double> S(k * k, 0.0);
    const double* a = A.data();
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = a + r * k;
        for (std::size_t p = 0; p < k; ++p)
            for (std::size_t q = p; q < k; ++q) S[p * k + q] += row[p] * row[q];
    }
    for (std::size_t p = 0; p < k; ++p)
        for (std::size_t q = 0; q < p; ++q) S[p * k + q] = S[q * k + p];
    std::vector<double> e0(k, 0.0), z(k, 0.0);
    e0[0] = 1.0;
    if (cn::solve_spd_skipping(S.data(), e0.data(), k, z.data()) < k) return kNaN;

    const double se = std::sqrt(sse * z[0]);
    const double t_stat = B.data()[0] / se;
    const double df = static_cast<double>(rows - k);
    const double cdf = vb::to_real(mod("t").attr("cdf")(std::fabs(t_stat), df));
    return 2.0 * (1.0 - cdf);
}

py::object by_t_statistic(const Call& c) {
    vb::SingleThreadedBlas single_threaded;
    const long long max_lag = max_lag_of(c);
    double min_p = std::numeric_limits<double>::infinity();
    long long min_p_lookback = 1;
    for (long long i = max_lag; i >= 2; --i) {
        py::object flatten = window_transformer(c, i);
        py::object lr = mod("LinearRegression")();
        auto [Xt, yt] = windows_of(flatten, c);
        lr.attr("fit")(Xt, yt);
        py::object y_pred = lr.attr("predict")(Xt);
        const double p00 = first_coefficient_p_value(Xt, yt, y_pred, lr.attr("coef_"));
        // a candidate without a p-value (NaN) neither ends the search nor competes
        if (p00 < min_p) {
            min_p = p00;
            min_p_lookback = i;
        }
        if (p00 < 0.05 && vb::le(c.min_lookback, py::int_(i))) return py::int_(i);
    }
    return floored(py::int_(min_p_lookback), c.min_lookback);
}

// ---------------------------------------------------------------- validation-based

py::object by_model_cv(const Call& c) {
    vb::SingleThreadedBlas single_threaded;
    const long long max_lag = max_lag_of(c);
    constexpr long long kSplits = 3;
    py::object cv = mod("TimeSeriesKFoldSlidingSplit")(py::arg("n_splits") = kSplits);
    std::vector<Scored> scores;
    for (long long i = 1; i < max_lag; ++i) {
        py::object flatten = window_transformer(c, i);
        py::object lr = mod("LinearRegression")();
        auto [Xt, yt] = windows_of(flatten, c);
        // The splitter cuts the windows into kSplits + 1 folds: a lookback leaving fewer
        // windows cannot be cross-validated, nor can any longer one (fewer windows still).
        if (static_cast<long long>(py::len(Xt)) < kSplits + 1) break;
        py::object fold_scores =
            mod("cross_val_score")(lr, py::arg("X") = Xt, py::arg("y") = yt,
                                   py::arg("scoring") = "neg_mean_absolute_error", py::arg("cv") = cv);
        scores.push_back({i, vb::to_real(mod("np").attr("mean")(fold_scores))});
    }
    if (scores.empty()) no_candidate();
    sort_descending(scores);
    return floored(py::int_(scores.front().lookback), c.min_lookback);
}

py::object by_season_folding(const Call& c) {
    py::object X = c.X;
    if (py::isinstance(X, mod("pd").attr("DataFrame"))) X = X.attr("values");
    const long long max_lag = max_lag_of(c);
    py::object gcv = mod("generalized_cross_validation_error");
    py::list lookbacks;
    std::size_t columns = 0;
    py::object it = vb::iter_of(c.feature_columns), col;
    while (vb::next_item(it, col)) {
        ++columns;
        py::object arr = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
        std::vector<Scored> errors;
        for (long long i = 1; i < max_lag; ++i) {
            py::object result = gcv(arr, i);
            errors.push_back({i, vb::to_real(result[py::int_(0)])});
        }
        if (errors.empty()) no_candidate();
        sort_ascending(errors);
        lookbacks.append(py::int_(errors.front().lookback));
    }
    // several columns: the first column's choice; one column: the median of one value
    // (that value); none: the median of nothing, which the statistics module refuses
    py::object chosen = columns > 1 ? py::object(lookbacks[0]) : mod("statistics").attr("median")(lookbacks);
    return floored(chosen, c.min_lookback);
}

py::object by_recommendation(const Call& c) {
    py::object res = mod("recommend_lookback_MTS")(
        c.X, py::arg("value_columns") = c.feature_columns, py::arg("time_col") = c.time_column,
        py::arg("user_lookback") = -1, py::arg("default_val") = 8, py::arg("opt_order") = true,
        py::arg("max_lookback") = c.max_lookback, py::arg("option") = 1, py::arg("n_jobs") = -1);
    return floored(res[py::int_(0)], c.min_lookback);
}

// The column positions of a list of them (negative ones count from the end); false where
// the list holds anything else, which the approach's own steps refuse.  An iterator was
// read into a list at the entry.
bool positions_of(py::handle columns, std::vector<long long>& out) {
    try {
        py::object it = vb::iter_of(columns), col;
        while (vb::next_item(it, col)) {
            long long at = 0;
            if (vb::is_bool(col) || !vb::try_index(col, at)) return false;
            out.push_back(at);
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
    return true;
}

// Every approach fits or folds the values of the columns it reads: a NaN or an infinite
// value there ends in a window of 1 or of the recommendation's default, or in the
// regression's own words.  It is refused naming its column and row.
void refuse_non_finite_values(const Call& c, bool targets_read) {
    std::vector<long long> positions;
    if (!positions_of(c.feature_columns, positions)) return;
    if (targets_read && !positions_of(c.target_columns, positions)) return;
    vb::refuse_non_finite_columns(c.X, positions, vb::RowNames(c.X, c.time_column), "intelligent_lookback_window");
}

enum class Approach { aic, bic, t_stat, model_cv, season_folding, recommendation };

Approach approach_of(py::handle approach) {
    if (vb::is_text(approach, "aic")) return Approach::aic;
    if (vb::is_text(approach, "bic")) return Approach::bic;
    if (vb::is_text(approach, "t-stat")) return Approach::t_stat;
    if (vb::is_text(approach, "model-cv")) return Approach::model_cv;
    if (vb::is_text(approach, "cv")) return Approach::season_folding;
    if (vb::is_text(approach, "multi-stat")) return Approach::recommendation;
    vb::raise(vb::exc_ValueError(), "The given value of approach is not valid.");
}

}  // namespace

py::object intelligent_lookback_window(py::object X, py::object feature_columns, py::object target_columns,
                                       py::object time_column, py::object approach, py::object max_lookback,
                                       py::object min_lookback, py::object pred_win) {
    Call c;
    c.X = X;
    // Positions given as an iterator are read once: the value check and every candidate's
    // windows read the same list.
    c.feature_columns = vb::positions_read_once(feature_columns);
    c.target_columns = vb::positions_read_once(target_columns);
    c.time_column = time_column;
    c.min_lookback = min_lookback;
    c.pred_win = pred_win;
    c.max_lookback = max_lookback;
    c.n = static_cast<long long>(py::len(X));
    c.max_lag = vb::lt(max_lookback, c.n) ? max_lookback : py::object(py::int_(c.n - 1));
    if (vb::gt(min_lookback, max_lookback))
        vb::raise(vb::exc_ValueError(), "value of min_lookback should be less than max_lookback");

    const Approach chosen = approach_of(approach);
    // A window needs a row before the one it forecasts: one row holds no lookback.
    if (c.n < 2)
        vb::raise(vb::exc_ValueError(), "intelligent_lookback_window needs a series of at least 2 rows to choose a "
                                        "lookback, got " +
                                            std::to_string(c.n));
    const bool targets_read = chosen != Approach::season_folding && chosen != Approach::recommendation;
    refuse_non_finite_values(c, targets_read);
    switch (chosen) {
        case Approach::aic: return by_information_criterion(c, true);
        case Approach::bic: return by_information_criterion(c, false);
        case Approach::t_stat: return by_t_statistic(c);
        case Approach::model_cv: return by_model_cv(c);
        case Approach::season_folding: return by_season_folding(c);
        case Approach::recommendation: return by_recommendation(c);
    }
    vb::raise(vb::exc_ValueError(), "The given value of approach is not valid.");
}

}  // namespace velmora::lookback

PYBIND11_MODULE(lookback, m) {
    namespace lb = velmora::lookback;
    lb::this_module.set(m);

    m.attr("statistics") = vb::import("statistics");
    m.attr("log") = vb::import_attr("math", "log");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("t") = vb::import_attr("scipy.stats", "t");
    m.attr("LinearRegression") = vb::import_attr("sklearn.linear_model", "LinearRegression");
    m.attr("mean_squared_error") = vb::import_attr("sklearn.metrics", "mean_squared_error");
    m.attr("cross_val_score") = vb::import_attr("sklearn.model_selection", "cross_val_score");
    m.attr("TimeSeriesKFoldSlidingSplit") =
        vb::import_from("velmora.deps.zarn.model_selection", "TimeSeriesKFoldSlidingSplit");
    m.attr("Flatten") = vb::import_from("velmora.deps.zarn.preprocessing.ts_transformer", "Flatten");
    m.attr("generalized_cross_validation_error") =
        vb::import_from("velmora.deps.zarn.time_series.utils.cycle_finder", "generalized_cross_validation_error");
    m.attr("recommend_lookback_MTS") =
        vb::import_from("velmora.deps.zarn.utils.period_probe", "recommend_lookback_MTS");

    // the two default column lists are made once and shared by every call that omits them
    py::list default_features, default_targets;
    default_features.append(0);
    default_targets.append(0);
    vb::def(m, "intelligent_lookback_window",
            {vb::arg("X"), vb::arg("feature_columns", default_features), vb::arg("target_columns", default_targets),
             vb::arg("time_column", py::none()), vb::arg("approach", "aic"), vb::arg("max_lookback", 50),
             vb::arg("min_lookback", 1), vb::arg("pred_win", 1)},
            &lb::intelligent_lookback_window,
            "Choose the lookback window of a windowed model.\n\n"
            "approach: 'aic' or 'bic' (information criterion of a least-squares fit on the lag\n"
            "windows, lookbacks 1 .. max_lag - 1), 't-stat' (from max_lag down to 2, the first\n"
            "lookback whose oldest lag is significant at 0.05; else the smallest p-value seen;\n"
            "a lookback whose lag matrix is singular is skipped), 'model-cv' (three-fold\n"
            "cross-validated mean absolute error of a linear model, over the lookbacks that leave\n"
            "the four lag windows its folds need), 'cv' (season-folding error\n"
            "of each feature column; the first column's choice) or 'multi-stat' (the multi-series\n"
            "lookback recommendation).  max_lag is max_lookback, or the row count less one when\n"
            "max_lookback is not below it.  The result is never below min_lookback.  A series of\n"
            "fewer than 2 rows, and NaN or an infinite value in the columns an approach reads\n"
            "(feature and target columns; feature columns alone for 'cv' and 'multi-stat'), are\n"
            "refused with ValueError naming the row and column.");
}
