// velmora.deps.zarn.time_series.pipeline._anomaly_pipelines: the anomaly pipelines of the
// anomaly runner and of the preset pipelines.
//
// An anomaly pipeline takes the analysed columns of X (feature_columns, else every column
// but time_column), passes them through its transformer steps (a window step cuts them
// into windows of lookback_win rows; the pipeline sets lookback_win on every step that has
// it) and ends in one of two kinds of final step:
//   WindowAD: an anomaly model; a row's raw score is the model's score of the window that
//     ends at it (anomaly_score, else minus decision_function, else minus score_samples:
//     higher is more anomalous; per-attribute scores are averaged);
//   PredAD: a regressor that forecasts the next row of target_columns from the window
//     before it; a row's raw score is the root mean square of its forecast errors.
// Transformer steps may drop leading rows; the raw scores belong to the last rows.  An
// analysed or forecast value that is NaN, infinite or beyond float32's range is refused (fit
// and scoring alike).
//
// Raw scores become a statistic and a threshold by scoring_method, each judged against
// the training rows' raw scores: for new rows calibration_scores_, each given by a copy of
// the final step fitted without the rows near it (see held_out_scores); for the training
// rows themselves (X None) train_scores_: "iid", "Chi-Square" and "Contextual-Anomaly" the squared
// z-score (mean, standard deviation) of a score above the mean, 0 at or below it (a raw score
// is one-sided: see upper_square), "Q-Score" its robust form (median, 1.4826 x MAD),
// "Sliding-Window" / "Adaptive-Sliding-Window" the same two against the
// observation_window scores before each row; the threshold is scoring_threshold.
// "otsu_label" keeps the raw score with Otsu's split of the training scores as threshold,
// never below mean + scoring_threshold x std; "z-score" the plain z-score; "iqr_label" the
// raw score against Q3 + scoring_threshold x IQR.  A row is anomalous (-1; 1 is normal)
// when its statistic is above the threshold; a row the model gave no score (NaN) is labelled
// 1 with a warning naming it (bind/unscored.hpp).  Means, standard deviations and Otsu's split
// leave out scores standing far above the others (core/stats/thresholds.hpp far_above): an
// anomaly's own score would widen the scale it is judged by until it hides.  High scores
// that recur at one lag (a daily step) are the model's normal and stay in the scale, so that
// raising scoring_threshold quiets them.  What is left out does not depend on
// scoring_threshold, so a higher setting never flags a row that a lower one did not.
//
// A prediction-error pipeline scores a window it was fitted on (with the row it forecast),
// given again in X, by its held-out score, as with X None: the fitted forecaster knows
// its training rows, spikes included.  Its final step is fitted again without the windows
// whose held-out error stands far above the others (see fit).
//
// Prediction types: "batch" scores every window of X alone (of the training data when X
// is None); "sliding" every row of X, the last training rows kept with
// store_lookback_history completing its first windows (X is taken as new rows, one score
// each, whatever its values; only the very object fitted on is the training data itself,
// windowed alone); "recent" the last observation_window rows of "sliding".  X of no rows gets no score.  With "Contextual-Anomaly", sliding and recent
// results follow the training rows' own.  Steps are cloned at fit, so the steps a
// pipeline was given are never fitted in place.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bind/blas_threads.hpp"
#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/label_threshold.hpp"
#include "bind/row_names.hpp"
#include "bind/step_params.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "bind/windows.hpp"
#include "core/anomaly/scores.hpp"
#include "core/numeric/npexact.hpp"
#include "core/stats/thresholds.hpp"
#include "core/windows/held_out.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cs = velmora::core::stats;
namespace ca = velmora::core::anomaly;
namespace cw = velmora::core::windows;
using namespace pybind11::literals;

namespace velmora::anomaly_pipelines {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }

bool has_param(py::handle est, const char* name) {
    return vb::hasattr(est, "get_params") && vb::contains(est.attr("get_params")(false), py::str(name));
}

long long n_rows(py::handle a) { return py::tuple(a.attr("shape"))[0].cast<long long>(); }
long long n_cols(py::handle a) { return py::tuple(a.attr("shape"))[1].cast<long long>(); }

// The positions in `cols` (an argument that takes column positions: a name given there is
// refused, with the positions the names have in the frame X) checked against m columns.
py::list column_list(py::handle cols, long long m, py::handle X, const std::string& who, const char* argument,
                     const char* what) {
    vb::refuse_column_names(cols, who, argument, X);
    py::list out;
    py::object it = vb::iter_of(cols), item;
    while (vb::next_item(it, item)) {
        out.append(vb::column_position(vb::to_index(item), m, who + ": " + what + " index"));
    }
    return out;
}

// The rows of X as its door made them (vb::named_rows at a read, vb::row_matrix at fit):
// every column, dtype kept.  Each call turns X into a matrix once and hands it on.
struct Rows {
    py::object X;    // as given (a frame's names tell the positions of misplaced names)
    py::object all;  // every column of X
};

// The columns `chosen` of the rows as float64; a value that is no number (text, a time
// stamp) is refused naming its column and row.
py::object numbers_of(py::handle self, const Rows& rows, const py::list& chosen) {
    py::object taken = rows.all.attr("take")(chosen, "axis"_a = 1);
    try {
        return vb::as_doubles(taken);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        const std::string who = vb::class_name(self);
        std::vector<long long> positions;
        for (py::handle c : chosen) positions.push_back(vb::to_index(c));
        vb::refuse_non_numbers(taken, positions, vb::RowNames(rows.X, self.attr("time_column")), who,
                               who + " reads numbers (text that reads as one, such as '12.5', is taken as that "
                                     "number); convert the column first, or leave it out of the analysed columns "
                                     "(feature_columns; time stamps: time_column)");
        throw;
    }
}

// The analysed columns of the rows as float64 (their positions in X in `positions`).
py::object analysed(py::handle self, const Rows& rows, py::list* positions = nullptr) {
    const long long m = n_cols(rows.all);
    py::object cols = self.attr("feature_columns");
    const std::string who = vb::class_name(self);
    py::list chosen;
    if (cols.is_none()) {
        long long skip = -1;
        py::object tc = self.attr("time_column");
        if (!tc.is_none()) {
            vb::refuse_column_names(tc, who, "time_column", rows.X);
            skip = vb::to_index(tc);
        }
        for (long long c = 0; c < m; ++c)
            if (c != skip) chosen.append(c);
    } else {
        chosen = column_list(cols, m, rows.X, who, "feature_columns", "feature column");
    }
    if (chosen.empty()) vb::raise(vb::exc_ValueError(), who + " has no column to analyse");
    py::object out = numbers_of(self, rows, chosen);
    vb::refuse_unscorable(who, out, chosen, vb::RowNames(rows.X, self.attr("time_column")));
    if (positions) *positions = chosen;
    return out;
}

// Analysed column c (at `positions[c]` in X) as the caller knows it: by its label where X
// is a frame with labels, else by the names a pipeline collection kept for the analysed
// columns (feature_names: the runner hands the pipeline an array of them), else by position.
std::string analysed_column(py::handle self, const Rows& rows, const py::list& positions, std::size_t c) {
    py::object names = vb::getattr(self, "feature_names", py::none());
    if (vb::frame_feature_names(rows.X).is_none() && !names.is_none() && !py::isinstance<py::str>(names) &&
        vb::hasattr(names, "__len__") && py::len(names) == positions.size())
        return "column " + py::repr(names[py::int_(c)]).cast<std::string>();
    return vb::column_name(rows.X, vb::to_index(positions[c]));
}

// The refusal of training rows from which the model cannot learn what it needs: its class
// is a ValueError, which the anomaly runner answers in words, without a traceback.
[[noreturn]] void refuse_training(const std::string& message) {
    vb::raise(this_module.get("TrainingRowsError"), message);
}

// The forecast columns of the rows (target_columns, else the analysed columns B).
py::object targets_of(py::handle self, const Rows& rows, py::object B) {
    py::object cols = self.attr("target_columns");
    if (cols.is_none()) return B;
    const std::string who = vb::class_name(self);
    py::list chosen = column_list(cols, n_cols(rows.all), rows.X, who, "target_columns", "target column");
    if (chosen.empty()) return B;
    py::object out = numbers_of(self, rows, chosen);
    vb::refuse_unscorable(who, out, chosen, vb::RowNames(rows.X, self.attr("time_column")));
    return out;
}

long long window_of(py::handle self) {
    py::object L = self.attr("lookback_win");
    if (L.is_none()) return 1;
    long long v = 0;
    double d = 0;
    // A lookback chosen by numpy's nanmax may arrive as a whole float.
    if (!vb::try_index(L, v) && vb::try_real(L, d) && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        v = static_cast<long long>(d);
    if (v < 1)
        vb::raise(vb::exc_ValueError(), vb::class_name(self) + ": lookback_win must be a positive integer, got " +
                                            py::repr(L).cast<std::string>());
    return v;
}

bool prediction_error(py::handle self) {
    return vb::truth(vb::getattr(py::type::of(self), "_prediction_error", py::bool_(false)));
}

py::object transformed(py::object res) {
    if (py::isinstance<py::tuple>(res)) res = py::tuple(res)[0];
    py::object a = vb::as_doubles(res);
    if (a.attr("ndim").cast<int>() == 1) a = a.attr("reshape")(-1, 1);
    return a;
}

py::object as_vector(py::object scores) {
    py::object s = np().attr("asarray")(scores, "dtype"_a = "float64");
    if (s.attr("ndim").cast<int>() == 2) {
        if (n_cols(s) == 1)
            s = s.attr("ravel")();
        else
            s = np().attr("nanmean")(s, "axis"_a = 1);
    }
    return vb::as_doubles(s.attr("ravel")());
}

// The relationship pair of the anomaly runner's collection as an earlier release built it:
// a standardising step ("scaler", TSStandardScaler: the training rows' means and deviations)
// and a Gaussian graphical model ("GMM_L0" / "GMM_L1", no sliding windows) that standardises
// its rows once more (scale True).  On the training rows that second standardisation changes
// nothing (they are standardised already), but on scored rows it standardises every batch by
// the batch's own means and deviations: a row's score then depends on the rows scored with it,
// and a fault that fills the batch is hidden.  The collection now builds the model with scale
// False, so such a pair in a pipeline the collection built (it marks its pipelines with the
// names and time column it was given, which no constructor sets) was built by that release
// and stored: it is fitted and scored as with scale False, its scored rows taken as the
// scaler standardised them, against the training rows, and a fitted model of the pair gives
// the scores a model fitted now gives.  A scale the caller set on a pipeline of their own is
// theirs, and kept.
bool built_by_relationship_collection(py::handle self) {
    return vb::hasattr(self, "feature_names") && vb::hasattr(self, "source_time_column");
}

bool standardised_twice(py::handle self, py::handle steps) {
    if (!built_by_relationship_collection(self)) return false;
    if (steps.is_none() || (!PyList_Check(steps.ptr()) && !PyTuple_Check(steps.ptr())) || py::len(steps) != 2)
        return false;
    py::object first = steps[py::int_(0)], last = steps[py::int_(1)];
    if (!PyTuple_Check(first.ptr()) || !PyTuple_Check(last.ptr()) || py::len(first) != 2 || py::len(last) != 2)
        return false;
    if (!vb::is_text(first[py::int_(0)], "scaler") ||
        (!vb::is_text(last[py::int_(0)], "GMM_L0") && !vb::is_text(last[py::int_(0)], "GMM_L1")))
        return false;
    py::object isinstance = vb::import_attr("builtins", "isinstance");
    py::object scaler = first[py::int_(1)], model = last[py::int_(1)];
    if (!vb::truth(isinstance(scaler, vb::import_attr("velmora.deps.marlo_ts.blocks.transformers",
                                                      "TSStandardScaler"))) ||
        !vb::truth(isinstance(model, vb::import_attr("velmora.deps.zarn.anomaly_detection.covariance_shift_scorer",
                                                     "GaussianGraphicalModel"))))
        return false;
    double window = 0;
    return vb::getattr(model, "scale", py::none()).ptr() == Py_True &&
           vb::try_real(vb::getattr(model, "sliding_window_size", py::none()), window) && window <= 0;
}

// The final step of such a pair as it scores now: a copy (sharing the fitted state) that
// standardises no further.
py::object scoring_model(py::handle self, py::handle steps, py::object last) {
    if (!standardised_twice(self, steps)) return last;
    py::object view = vb::import_attr("copy", "copy")(last);
    view.attr("scale") = py::bool_(false);
    return view;
}

// Scores of the rows Xt (through the transformer steps already) by the anomaly model `last`.
py::object model_scores(py::handle last, py::object Xt) {
    if (vb::hasattr(last, "anomaly_score")) return as_vector(last.attr("anomaly_score")(Xt));
    if (vb::hasattr(last, "decision_function")) return as_vector(last.attr("decision_function")(Xt)).attr("__neg__")();
    return as_vector(last.attr("score_samples")(Xt)).attr("__neg__")();
}

// Root mean square error of the forecasts of `last` for the windows W against the rows y.
py::object forecast_errors(py::handle last, py::object W, py::object y) {
    const long long r = n_rows(W);
    py::object pred = np().attr("asarray")(last.attr("predict")(W), "dtype"_a = "float64").attr("reshape")(r, -1);
    py::object err = np().attr("subtract")(y.attr("reshape")(r, -1), pred);
    return vb::as_doubles(np().attr("sqrt")(np().attr("mean")(np().attr("multiply")(err, err), "axis"_a = 1)));
}

// Keys of the samples (windows W, each with the forecast row y after it) that tell a
// sample the final step was fitted on from a new one (equal bit for bit, equal keys).
py::object keys_of(py::object W, py::object y) {
    vb::DoubleArray w = vb::as_doubles(W), t = vb::as_doubles(y);
    const auto n = static_cast<std::size_t>(w.shape(0));
    py::array_t<std::uint64_t> keys(static_cast<py::ssize_t>(n));
    if (n > 0)
        ca::sample_keys(w.data(), n, static_cast<std::size_t>(w.size()) / n, t.data(),
                        static_cast<std::size_t>(t.size()) / n, keys.mutable_data());
    return std::move(keys);
}

// The forecast errors of the samples (W, y), where a sample the final step was fitted on
// gets the score the training rows have: that of the copy fitted without it (the fitted
// forest forecasts its own training samples nearly exactly, so that a spike among the
// training rows would hide itself, unlike the same spike in new rows).  A pipeline fitted
// before the keys were kept scores every sample by its final step.
py::object known_as_held_out(py::handle self, py::object W, py::object y, py::object errors) {
    py::object known = vb::getattr(self, "train_sample_keys_", py::none());
    py::object held = vb::getattr(self, "calibration_scores_", py::none());
    if (known.is_none() || held.is_none()) return errors;
    py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast> k(known);
    vb::DoubleArray h = vb::as_doubles(held), e = vb::as_doubles(errors);
    if (k.size() != h.size()) return errors;
    py::array_t<std::uint64_t> mine = keys_of(W, y);
    vb::DoubleArray out = vb::new_doubles(e.size());
    std::copy(e.data(), e.data() + e.size(), out.mutable_data());
    ca::replace_known(mine.data(), static_cast<std::size_t>(mine.size()), k.data(), static_cast<std::size_t>(k.size()),
                      h.data(), out.mutable_data());
    return std::move(out);
}

bool relates_columns(py::handle est);
double support_share(py::handle est);

// The model of the last (name, model) pair of `steps`, None where it is no such pair (the
// loop over the steps says what is wrong with them).
py::object final_step_model(py::handle steps) {
    py::object pair = steps[py::int_(py::len(steps) - 1)];
    if (!PyTuple_Check(pair.ptr()) || py::len(pair) != 2) return py::none();
    return pair[py::int_(1)];
}

// Raw scores of the rows of B (analysed rows) through the fitted steps; T the forecast
// columns of the same rows (prediction-error pipelines only), whose training samples are
// scored as held out when `held_out_known`.
py::object raw_scores(py::handle self, py::object B, py::object T, bool held_out_known) {
    py::list steps = self.attr("steps_");
    py::object Xt = B;
    const std::size_t count = steps.size();
    for (std::size_t k = 0; k + 1 < count; ++k) Xt = transformed(py::tuple(steps[k])[1].attr("transform")(Xt));
    py::object last = scoring_model(self, steps, py::tuple(steps[count - 1])[1]);
    if (n_rows(Xt) == 0) return vb::new_doubles(0);  // too few rows for a window: no score
    if (!prediction_error(self)) return model_scores(last, Xt);
    const long long r = n_rows(Xt);
    if (r < 2) return vb::new_doubles(0);
    const long long nt = n_rows(T);
    py::object W = Xt[py::slice(0, r - 1, 1)], y = T[py::slice(nt - (r - 1), nt, 1)];
    py::object errors = forecast_errors(last, W, y);
    return held_out_known ? known_as_held_out(self, W, y, errors) : errors;
}

// The model a final step scores by: the base learner of a wrapper that scores through one
// (GeneralizedAnomalyModel, as the presets hold their models), else the step itself.
py::object scoring_learner(py::handle est) {
    py::object wrapper =
        vb::import_attr("velmora.deps.marlo_ts.blocks.anomaly_detection", "GeneralizedAnomalyModel");
    py::object inner = py::reinterpret_borrow<py::object>(est);
    if (vb::truth(vb::import("builtins").attr("isinstance")(inner, wrapper)))
        inner = vb::getattr(inner, "base_learner", inner);
    return inner;
}

// Models that learn how the columns they are given vary together: a covariance (or its
// inverse) of the d columns (scikit-learn's covariance estimators, the Gaussian graphical
// model), or every column rebuilt from the others (covariate_rebuild); wrapped or not.
bool relates_columns(py::handle est) {
    py::tuple kinds = py::make_tuple(
        vb::import_attr("sklearn.covariance", "EmpiricalCovariance"),
        vb::import_attr("velmora.deps.zarn.anomaly_detection.covariance_shift_scorer", "GaussianGraphicalModel"),
        vb::import_attr("velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild", "covariate_rebuild"));
    return vb::truth(vb::import("builtins").attr("isinstance")(scoring_learner(est), kinds));
}

// The share of the samples a minimum covariance determinant (MinCovDet, EllipticEnvelope)
// learns its covariance from (its support): support_fraction where set, else about half
// (it sets up to half of them aside as outliers); 0 for any other model.
double support_share(py::handle est) {
    py::object learner = scoring_learner(est);
    if (!vb::truth(vb::import("builtins").attr("isinstance")(learner, vb::import_attr("sklearn.covariance",
                                                                                       "MinCovDet"))))
        return 0;
    double f = 0;
    if (vb::try_real(vb::getattr(learner, "support_fraction", py::none()), f) && f > 0 && f <= 1) return f;
    return 0.5;
}

// The training rows' scores by models that did not see them.  A model scores the rows it
// was fitted on lower than new rows (a forest's forecasts of its own training windows are
// nearly exact, a window's neighbours in time are near copies of it), so thresholds drawn
// from those scores flag much of any new data.  The samples (windows, with the rows they
// forecast) are cut into kFolds consecutive blocks; each block is scored by a copy of the
// final step fitted on the other blocks, less the `purge` samples on either side that share
// rows with it.  With too few samples for that (fewer than kFewest, or a purge leaving a
// copy less than half of them) the final step's own scores are kept, and so they are where
// the final step learns how the d columns it is given vary together (relates_columns) and
// a copy would be fitted on d samples or fewer (a window step's windows of many values: its
// covariance would be singular); so they are for a class whose _held_out_training_scores is
// false: a model whose scores have a scale of its
// own fit (a one-class support-vector model's decision function grows with the number of
// rows it was fitted on) cannot be judged by copies fitted on fewer rows.
constexpr long long kFolds = 5;
constexpr long long kFewest = 20;

// Samples marked in `aside` are scored but left out of every copy's fit.
py::object held_out_scores(py::handle self, py::handle last, py::object W, py::object y, long long purge,
                           py::object own, const std::vector<char>& aside) {
    const long long N = n_rows(W);
    if (!vb::truth(vb::getattr(py::type::of(self), "_held_out_training_scores", py::bool_(true)))) return own;
    const std::vector<cw::HeldOutBlock> blocks = cw::held_out_blocks(N, kFolds, purge, kFewest, aside);
    // What the copies need, said when the fitted model's own scores are kept instead: the
    // model scores the samples it was fitted on lower than new ones, so that new rows are
    // judged against low scores and more of them are flagged.
    // (need: the samples the copies need; 0 where more would not help)
    auto scored_by_itself = [&](const std::string& why, long long need) {
        const std::string needs =
            need > 0 ? ". The copies that score them held out need at least " + std::to_string(need) + " samples" : "";
        vb::import("logging")
            .attr("getLogger")(this_module.get("__name__"))
            .attr("warning")("%s: the training rows are scored by the fitted model itself: %s%s; the model scores "
                             "the samples it was fitted on lower than new ones, so new rows are judged against "
                             "lower scores and more of them are flagged",
                             vb::class_name(self), why, needs);
        return own;
    };
    const bool covariance = y.is_none() && relates_columns(last);
    const long long width = n_cols(W);
    if (blocks.empty()) {
        const long long need = covariance ? cw::held_out_fewest_fitting(kFolds, purge, kFewest, width + 1)
                                          : cw::held_out_fewest(kFolds, purge, kFewest);
        return scored_by_itself(std::to_string(N) + (N == 1 ? " sample is" : " samples are") +
                                    " too few for copies each fitted without a fifth of them and the " +
                                    std::to_string(purge) + " on either side",
                                need);
    }
    if (covariance) {
        std::size_t fewest = static_cast<std::size_t>(N);
        for (const cw::HeldOutBlock& held : blocks) fewest = std::min(fewest, held.fit.size());
        if (static_cast<long long>(fewest) <= width)
            return scored_by_itself(vb::class_name(scoring_learner(last)) + " learns how the " +
                                        std::to_string(width) +
                                        " values of each sample vary together, and a copy fitted without a fifth "
                                        "of the " + std::to_string(N) + " samples and the ones near it would have " +
                                        std::to_string(fewest) + ", not one more than the values",
                                    cw::held_out_fewest_fitting(kFolds, purge, kFewest, width + 1));
    }
    py::object clone = vb::import_attr("sklearn.base", "clone");
    vb::DoubleArray out = vb::new_doubles(static_cast<std::size_t>(N));
    for (const cw::HeldOutBlock& held : blocks) {
        const long long a = held.begin, b = held.end;
        py::object kept = py::array_t<long long>(static_cast<py::ssize_t>(held.fit.size()), held.fit.data());
        py::object copy = clone(last);
        py::object block = W[py::slice(a, b, 1)];
        py::object scores;
        try {
            if (y.is_none()) {
                copy.attr("fit")(W.attr("take")(kept, 0));
                scores = model_scores(copy, block);
            } else {
                copy.attr("fit")(W.attr("take")(kept, 0), y.attr("take")(kept, 0));
                scores = forecast_errors(copy, block, y[py::slice(a, b, 1)]);
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            vb::import("logging")
                .attr("getLogger")(this_module.get("__name__"))
                .attr("warning")(
                    "%s: the training rows are scored by the fitted model itself: a copy fitted without "
                    "rows %s to %s failed (%s)",
                    vb::class_name(self), py::int_(a), py::int_(b - 1), e.value());
            return own;
        }
        vb::DoubleArray s = vb::as_doubles(scores);
        if (s.size() != b - a)
            return scored_by_itself("a copy fitted without rows " + std::to_string(a) + " to " + std::to_string(b - 1) +
                                        " gave " + std::to_string(s.size()) + " scores for them",
                                    0);
        std::copy(s.data(), s.data() + s.size(), out.mutable_data() + a);
    }
    return std::move(out);
}

struct Spread {
    double mean = 0, sd = 1, median = 0, mad = 1;
    bool flat = false, flat_mad = false;  // sd (mad) is no spread: rounding at most (see no_spread)
};

double floor_of(double spread, double level) {
    const double tiny = 1e-12 * std::max(1.0, std::fabs(level));
    return std::isfinite(spread) && spread > tiny ? spread : tiny;
}

// A spread of scores that is rounding, not a spread: of scores all alike (each a model's
// score of the same window, a forecaster's error of a constant, up to the rounding of the
// values they were computed from).
bool no_spread(double spread, double level) {
    return !(std::isfinite(spread) && spread > 1e-9 * std::max(1.0, std::fabs(level)));
}

double median(const std::vector<double>& v) {
    std::vector<double> work;
    return v.empty() ? NAN : velmora::core::numeric::median(v.data(), v.size(), work);
}

// `span`: the consecutive scores one event reaches (the lookback; see far_above).
Spread spread_of(const std::vector<double>& values, std::size_t span) {
    std::vector<double> v;
    for (double x : values)
        if (std::isfinite(x)) v.push_back(x);
    Spread s;
    if (v.empty()) return s;
    // The mean and standard deviation leave out scores standing far above the rest: an
    // anomaly among the scores would otherwise widen the scale it is judged by.  High scores
    // that recur at one lag are the model's normal and stay.
    const std::vector<double> kept = cs::without_outliers(v.data(), v.size(), 10.0, span);
    double sum = 0;
    for (double x : kept) sum += x;
    s.mean = sum / static_cast<double>(kept.size());
    double ss = 0;
    for (double x : kept) ss += (x - s.mean) * (x - s.mean);
    const double sd = std::sqrt(ss / static_cast<double>(kept.size()));
    s.sd = floor_of(sd, s.mean);
    s.flat = no_spread(sd, s.mean);
    s.median = median(v);
    std::vector<double> dev;
    for (double x : v) dev.push_back(std::fabs(x - s.median));
    const double mad = 1.4826 * median(dev);
    s.mad = floor_of(mad, s.median);
    s.flat_mad = no_spread(mad, s.median);
    return s;
}

std::vector<double> values_of(py::handle a) {
    vb::DoubleArray d = vb::as_doubles(a);
    return std::vector<double>(d.data(), d.data() + d.size());
}

// The training scores that the scores of X are judged against: with X None (the
// training rows' own scores) train_scores_, else calibration_scores_ (the training rows
// scored by models that had not seen them; a pipeline fitted before they were kept has
// train_scores_ only).
py::object reference_scores(py::handle self, py::handle X) {
    py::object held_out = vb::getattr(self, "calibration_scores_", py::none());
    return X.is_none() || held_out.is_none() ? py::object(self.attr("train_scores_")) : held_out;
}

// scoring_threshold as a number: NaN compares false with every statistic (every row flagged
// or none) and an infinite one is no threshold, so only a finite number is taken.
double scoring_threshold_value(py::handle self) {
    return vb::finite_setting(self.attr("scoring_threshold"), "scoring_threshold");
}

// The same refusal where thresholds are asked for (labels, anomaly_score with
// return_threshold) on a fitted pipeline: one stored by an earlier version may hold a NaN
// threshold, which it was fitted with.  Its scores need no threshold and are given.
void require_label_threshold(py::handle self) {
    // DeepAD takes its scoring settings through set_params alone
    const bool own_setter = vb::hasattr(self, "set_anomaly_scoring_params");
    vb::label_threshold(self.attr("scoring_threshold"), "scoring_threshold", vb::class_name(self),
                        own_setter ? "set_anomaly_scoring_params(scoring_threshold=...)"
                                   : "set_params(scoring_threshold=...)");
}

bool sliding_method(const std::string& method) {
    return method == "Sliding-Window" || method == "Adaptive-Sliding-Window";
}

// A raw score is one-sided (higher is more anomalous): a row scoring below the centre of
// the training scores is as normal as one at it.  The squared deviation of the methods that
// square one is therefore taken above the centre only, 0 below it, so that a lower raw score
// never gets a higher statistic (NaN stays NaN).
double upper_square(double z) { return z > 0 ? z * z : (std::isnan(z) ? z : 0.0); }

// (statistic, threshold) of raw scores `raw`, judged against the training scores `reference`;
// `before` (None: the training scores) the scores of the rows before the first of `raw`, which
// "Sliding-Window" and "Adaptive-Sliding-Window" judge each row against.
std::pair<py::object, py::object> statistic(py::handle self, py::handle raw_obj, py::handle reference,
                                            py::handle before_obj) {
    const std::string method = vb::choice_text(self.attr("scoring_method"));
    // a threshold that is no finite number gives thresholds of NaN, asked for only past
    // require_label_threshold: the statistic does not depend on it
    const double k = vb::number_arg(self.attr("scoring_threshold"), "scoring_threshold").value;
    const std::vector<double> train = values_of(reference);
    const std::vector<double> before = before_obj.is_none() ? train : values_of(before_obj);
    const std::vector<double> raw = values_of(raw_obj);
    const auto span = static_cast<std::size_t>(window_of(self));
    const Spread t = spread_of(train, span);
    const std::size_t n = raw.size();
    vb::DoubleArray stat = vb::new_doubles(static_cast<py::ssize_t>(n));
    vb::DoubleArray thr = vb::new_doubles(static_cast<py::ssize_t>(n));
    double* s = stat.mutable_data();
    double* h = thr.mutable_data();
    auto fill = [&](double v) { std::fill(h, h + n, v); };
    if (method == "iid" || method == "Chi-Square" || method == "Contextual-Anomaly" || method == "z-score") {
        const bool square = method != "z-score";
        for (std::size_t i = 0; i < n; ++i) {
            const double z = (raw[i] - t.mean) / t.sd;
            s[i] = square ? upper_square(z) : z;
        }
        fill(k);
    } else if (method == "Q-Score") {
        for (std::size_t i = 0; i < n; ++i) s[i] = upper_square((raw[i] - t.median) / t.mad);
        fill(k);
    } else if (sliding_method(method)) {
        const bool robust = method == "Adaptive-Sliding-Window";
        long long w = vb::to_index(self.attr("observation_window"));
        if (w < 2) w = 2;
        // The scores before each row: the last scores before the scored rows (the training
        // rows', or those of the rows handed to partial_fit), then the scored rows.
        std::vector<double> seq(before.end() - std::min<std::size_t>(before.size(), static_cast<std::size_t>(w)),
                                before.end());
        const std::size_t offset = seq.size();
        seq.insert(seq.end(), raw.begin(), raw.end());
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t end = offset + i;
            const std::size_t begin = end > static_cast<std::size_t>(w) ? end - static_cast<std::size_t>(w) : 0;
            const Spread local = spread_of(std::vector<double>(seq.begin() + begin, seq.begin() + end), span);
            const double z = robust ? (raw[i] - local.median) / local.mad : (raw[i] - local.mean) / local.sd;
            s[i] = end > begin ? upper_square(z) : 0.0;
        }
        fill(k);
    } else if (method == "otsu_label") {
        std::copy(raw.begin(), raw.end(), s);
        const std::vector<double> kept = cs::without_outliers(train.data(), train.size(), 10.0, span);
        const double split = cs::otsu_threshold(kept.data(), kept.size());
        fill(std::isfinite(split) ? std::max(split, t.mean + k * t.sd) : t.mean + k * t.sd);
    } else if (method == "iqr_label") {
        std::copy(raw.begin(), raw.end(), s);
        fill(cs::iqr_threshold(train.data(), train.size(), k));
    } else {
        vb::raise(vb::exc_ValueError(),
                  vb::class_name(self) +
                      ": scoring_method must be one of 'iid', 'Chi-Square', 'Q-Score', 'Sliding-Window', "
                      "'Adaptive-Sliding-Window', 'Contextual-Anomaly', 'otsu_label', 'z-score', 'iqr_label'; got '" +
                      method + "'");
    }
    return {std::move(stat), std::move(thr)};
}

// -1 where the statistic is above its threshold, else 1; a row the model gave no score (NaN)
// is labelled 1 with a warning naming it (bind/unscored.hpp).
py::object labels_of(py::handle self, py::handle X, const py::object& stat, const py::object& thr) {
    vb::DoubleArray s = vb::as_doubles(stat), h = vb::as_doubles(thr);
    return vb::labels_above(vb::shown_name(self), s.data(), static_cast<std::size_t>(s.size()), h.data(), 0.0,
                            vb::RowNames(X, vb::getattr(self, "time_column", py::none())));
}

void require_fitted(py::handle self) {
    if (!vb::hasattr(self, "steps_")) vb::raise_not_fitted(self);
}

py::object tail(py::object a, long long k) {
    const long long n = static_cast<long long>(py::len(a));
    return a[py::slice(static_cast<py::ssize_t>(std::max(0LL, n - k)), static_cast<py::ssize_t>(n), 1)];
}

// The rows of X after the training rows through its door (names checked, one matrix), and
// their analysed columns, as many as the pipeline was fitted on: X of another width (a
// vector on a model of several columns) is refused.
std::pair<Rows, py::object> new_rows(py::handle self, py::handle X) {
    Rows rows{py::reinterpret_borrow<py::object>(X), vb::named_rows(self, X)};
    py::object B = analysed(self, rows);
    py::object fitted = vb::getattr(self, "n_features_in_", py::none());
    if (fitted.is_none()) {
        py::object hist = self.attr("lookback_history_");  // a pipeline pickled before the width was kept
        if (!hist.is_none()) fitted = py::int_(n_cols(hist));
    }
    if (!fitted.is_none() && vb::to_index(fitted) != n_cols(B))
        vb::raise(vb::exc_ValueError(), vb::class_name(self) + ": X has " + std::to_string(n_cols(B)) +
                                            " analysed columns, the pipeline was fitted on " +
                                            std::to_string(vb::to_index(fitted)));
    return {std::move(rows), std::move(B)};
}

// Raw scores of the rows of X (sliding: with the kept rows before them).  X is rows that
// follow the kept ones whatever its values: rows equal to those kept (an idle metric's zeros,
// a copy of the training data) are rows of their own, each with a score.  Only the very
// object the pipeline was fitted on is the training data itself, windowed alone (as X None).
// A pipeline fitted by an earlier release whose relationship model standardised every scored
// batch by its own means (see standardised_twice) scores its rows against the training rows
// now; the held-out training scores its statistics are judged against were learnt by the
// batch rule, which the stored state cannot redo.  Said once for each such pipeline, at its
// first scoring of new rows.
void tell_earlier_release(py::handle self) {
    py::object steps = vb::getattr(self, "steps_", py::none());
    if (!standardised_twice(self, steps)) return;
    py::object told = this_module.get("_told_earlier_release");
    if (vb::contains(told, self)) return;
    told.attr("add")(self);
    const std::string name = py::str(py::tuple(steps[py::int_(1)])[0]).cast<std::string>();
    vb::warn(vb::import_attr("builtins", "UserWarning"),
             vb::class_name(self) + ": this " + name +
                 " pipeline was fitted and stored by an earlier release, whose model standardised every scored "
                 "batch by the batch's own means (that release's anomaly runner built it with scale=True: a row's "
                 "score depended on the rows scored with it). Its rows are scored against the training rows now, "
                 "as the pipeline the runner builds now scores them (scale=False), but its statistics are judged "
                 "against held-out training scores that release learnt by the batch rule, so they and its labels "
                 "can differ from a new fit's (which gives the pipeline the runner builds now): fit it again on "
                 "its training rows");
}

py::object row_scores(py::handle self, py::handle X, const Rows& rows, py::object B, bool sliding) {
    const long long n = n_rows(B);
    if (n == 0) return vb::new_doubles(0);
    tell_earlier_release(self);
    py::object T = prediction_error(self) ? targets_of(self, rows, B) : py::object(py::none());
    py::object hist = self.attr("lookback_history_");
    if (sliding && !hist.is_none() && !vb::fitted_on(self, X)) B = np().attr("vstack")(py::make_tuple(hist, B));
    return tail(raw_scores(self, B, T, true), n);
}

py::object row_scores(py::handle self, py::handle X, bool sliding) {
    auto [rows, B] = new_rows(self, X);
    return row_scores(self, X, rows, B, sliding);
}

py::object scored(py::handle self, py::handle X, py::handle prediction_type) {
    require_fitted(self);
    const std::string kind = vb::choice_text(prediction_type);
    const long long recent = std::max(1LL, vb::to_index(self.attr("observation_window")));
    py::object raw;
    if (kind != "batch" && kind != "sliding" && kind != "recent")
        vb::raise(
            vb::exc_ValueError(),
            vb::class_name(self) + ": prediction_type must be 'batch', 'sliding' or 'recent', got '" + kind + "'");
    if (X.is_none()) {
        raw = self.attr("train_scores_");
        if (kind == "recent") raw = tail(raw, recent);
        return raw;
    }
    raw = row_scores(self, X, kind != "batch");
    if (kind == "recent") raw = tail(raw, recent);
    if (kind != "batch" && vb::choice_text(self.attr("scoring_method")) == "Contextual-Anomaly")
        raw = np().attr("concatenate")(py::make_tuple(self.attr("train_scores_"), raw));
    return raw;
}

// Training rows that are all alike give an anomaly model nothing to tell windows apart by,
// and some models (an isolation forest, which finds no split) then score a window that
// departs from them as they score them: such a pipeline would flag nothing.  Probed with one
// row that departs from the training rows (by 1, or by the value's size where larger), that
// is said at fit.  Returns whether it was said.
bool warn_if_blind(py::handle self, py::handle A) {
    vb::DoubleArray a = vb::as_doubles(A);
    const auto n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    const double* p = a.data();
    for (std::size_t at = m; at < n * m; ++at)
        if (p[at] != p[at % m]) return false;
    vb::DoubleArray probe = vb::new_double_matrix(n + 1, m);
    std::copy(p, p + n * m, probe.mutable_data());
    for (std::size_t c = 0; c < m; ++c) probe.mutable_data()[n * m + c] = p[c] + std::max(1.0, std::fabs(p[c]));
    vb::DoubleArray raw = vb::as_doubles(raw_scores(self, probe, py::none(), false));
    const auto r = static_cast<std::size_t>(raw.size());
    if (r < 2 || raw.data()[r - 1] != raw.data()[r - 2]) return false;
    vb::import("warnings")
        .attr("warn")(vb::class_name(self) +
                          ": every training row holds the same values, and the model scores a row that "
                          "departs from them as it scores them: it can tell no window apart and flags "
                          "nothing. Fit it on rows that vary, or use a detector that measures the distance "
                          "from the training windows (MarginPane, SlidingNeighbor)",
                      vb::import_attr("builtins", "UserWarning"), 1);
    return true;
}

// Training rows whose scores have no spread (a training stretch holding one value gives
// every window one score, and a forecaster of it no error) give the statistics that scale a
// departure by that spread ("iid", "Chi-Square", "Contextual-Anomaly", "z-score"; "Q-Score"
// by the median absolute deviation) nothing to scale it by: a row scoring otherwise would
// get a statistic of 1e20 and beyond, and a threshold learnt from them tells nothing.  Said
// in words when the pipeline is fitted or given such a method.  (The raw score against a
// threshold drawn from the training scores, "otsu_label" and "iqr_label", keeps its scale.)
void warn_if_flat(py::handle self, py::handle reference) {
    const std::string method = vb::choice_text(self.attr("scoring_method"));
    const bool by_sd = method == "iid" || method == "Chi-Square" || method == "Contextual-Anomaly" || method == "z-score";
    if (!by_sd && method != "Q-Score") return;
    const std::vector<double> v = values_of(reference);
    const Spread t = spread_of(v, static_cast<std::size_t>(window_of(self)));
    if (v.empty() || !(by_sd ? t.flat : t.flat_mad)) return;
    vb::import("warnings")
        .attr("warn")(vb::class_name(self) + ": the training rows' scores have no spread (" +
                          (by_sd ? "every one is " : "most are ") +
                          py::repr(py::float_(by_sd ? t.mean : t.median)).cast<std::string>() +
                          " but for rounding): no threshold can be learnt from them, and scoring_method '" + method +
                          "' scales a row that scores otherwise by nothing: it gets a statistic of billions "
                          "and beyond and is flagged however little it departs. Train on rows that vary (a "
                          "training stretch holding one value gives every window the same score), or judge "
                          "the raw scores with 'otsu_label' or 'iqr_label'",
                      vb::import_attr("builtins", "UserWarning"), 1);
}

// Such a model learns nothing of a column that holds one value in every training row (a
// covariance of it is singular: a row that departs from that value scores 1e20 and beyond),
// and it needs more samples than it has columns: d + 1 for a covariance of d columns.
//   - Fitted on the rows themselves (the relationship family: a scaler, then the model), it
//     needs them in every copy that scores the training rows held out (each fitted without
//     a fifth of them, see held_out_scores), or those rows are scored by the model that was
//     fitted on them, which knows them all too well.
//   - Fitted on the windows of a window step (`window_step`, its name; the window family:
//     Flatten, then the model), it needs one window more than the values of a window
//     (lookback_win x the columns), and a minimum covariance determinant needs that many in
//     its support (about half of the windows, see support_share): with fewer it picks the
//     windows nearest a hyperplane, its covariance is all but singular and every new window
//     scores as an anomaly.  With too few windows for the held-out copies, the training
//     windows are scored by the model itself, as for every window model (said in the log).
// Refused before the model is fitted, naming the caller's column and value and saying how
// many training rows it needs.  A: the analysed training rows; `positions`: their columns
// in X; W: the samples the model would be fitted on.
void refuse_unlearnable(py::handle self, py::handle model, const Rows& data, py::handle A, const py::list& positions,
                        py::handle W, const std::string& window_step) {
    if (!relates_columns(model)) return;
    const std::string who = vb::class_name(self), name = vb::class_name(scoring_learner(model));
    const long long samples = n_rows(W), width = n_cols(W), L = window_of(self);
    const double share = support_share(model);
    // the windows whose share holds one more than the values (a little slack for rounding)
    const long long need_windows =
        share > 0 ? static_cast<long long>(std::ceil(static_cast<double>(width + 1) / share - 1e-9)) : width + 1;
    if (!window_step.empty() && samples < need_windows) {
        const long long rows = n_rows(A), need_rows = need_windows + (rows - samples);
        std::string what = " windows (one more than the values), ";
        if (share > 0)
            what = " windows: it learns the covariance from " +
                   (share == 0.5 ? std::string("about half of them") : "a share of " + py::repr(py::float_(share)).cast<std::string>()) +
                   " (its support), which needs one window more than the values, ";
        refuse_training(who + ": " + name + " learns how the " + std::to_string(width) + " values of a window of step '" +
                        window_step + "' (lookback_win " + std::to_string(L) + " rows of " +
                        std::to_string(n_cols(A)) + (n_cols(A) == 1 ? " column" : " columns") +
                        ") vary together and needs at least " + std::to_string(need_windows) + what +
                        std::to_string(need_rows) + " training rows, got " + std::to_string(rows) + " (" +
                        std::to_string(samples) + (samples == 1 ? " window" : " windows") +
                        "). Give more training rows, a shorter lookback_win or fewer columns");
    }
    const long long need = cw::held_out_fewest_fitting(kFolds, L, kFewest, width + 1);
    if (window_step.empty() && samples < need) {
        const long long rows = n_rows(A), need_rows = need + (rows - samples);
        refuse_training(who + ": " + name + " learns how the " + std::to_string(width) +
                        " columns it is given vary together and needs at least " + std::to_string(need_rows) +
                        " training rows, got " + std::to_string(rows) + ": it needs " + std::to_string(width + 1) +
                        " rows (one more than the columns) in each of the copies that score the training rows "
                        "held out, each fitted without a fifth of them and the rows near it. Give more training "
                        "rows or fewer columns");
    }
    // a wrapped model (a preset's) names such a column itself, as its steps handed it on
    if (!scoring_learner(model).is(model)) return;
    // a wrapped model (a preset's) names such a column itself, as its steps handed it on
    if (!scoring_learner(model).is(model)) return;
    vb::DoubleArray a = vb::as_doubles(A);
    const auto n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    const double* p = a.data();
    for (std::size_t c = 0; c < m && n > 1; ++c) {
        std::size_t r = 1;
        while (r < n && p[r * m + c] == p[c]) ++r;
        if (r < n) continue;
        refuse_training(who + ": " + analysed_column(self, data, positions, c) + " holds one value (" +
                        py::repr(py::float_(p[c])).cast<std::string>() + ") in every one of the " +
                        std::to_string(n) + " training rows: " + name +
                        " learns how the columns vary together, and a column that never varies gives it "
                        "nothing to learn (its covariance is singular); drop the column or train on rows "
                        "where it varies");
    }
}

py::object fit(py::object self, py::object X, py::object) {
    scoring_threshold_value(self);  // refused before anything is fitted or forgotten
    vb::forget_attributes(self, {"steps_", "train_scores_", "calibration_scores_", "train_sample_keys_",
                                 "lookback_history_", "stream_scores_", "n_features_in_"});
    vb::record_feature_names(self, X);
    const Rows data{X, vb::row_matrix(X)};
    py::list positions;
    py::object A = analysed(self, data, &positions);
    const long long n = n_rows(A), L = window_of(self);
    const bool pred = prediction_error(self);
    const long long need = L + (pred ? 2 : 1);
    if (n < need)
        refuse_training(vb::class_name(self) + " needs at least " + std::to_string(need) + " rows for lookback_win " +
                        std::to_string(L) + ", got " + std::to_string(n));
    py::object given = self.attr("steps");
    py::object steps = given.is_none() ? self.attr("_default_steps")() : given;
    if (py::len(steps) == 0) vb::raise(vb::exc_ValueError(), vb::class_name(self) + " needs at least one step");
    const bool once_standardised = standardised_twice(self, steps);
    // A minimum covariance determinant tries hundreds of supports, each a covariance of a few
    // dozen to a few hundred columns (the values of a window), and is fitted again for every
    // held-out copy: BLAS threads only cost there, seconds per fit on a busy machine.  (Setting
    // the limit costs milliseconds itself: not for a model fitted in one go.)
    std::optional<vb::SingleThreadedBlas> single_threaded;
    if (support_share(final_step_model(steps)) > 0) single_threaded.emplace();
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list fitted;
    py::object Xt = A;
    py::object windows, forecast = py::none(), last;  // what the final step is fitted on
    std::string window_step;                           // the name of the first step that windows
    const std::size_t count = py::len(steps);
    std::size_t k = 0;
    for (py::handle pair : steps) {
        py::tuple step = py::tuple(py::reinterpret_borrow<py::object>(pair));
        py::object est = clone(step[1]);
        if (++k < count) {
            if (has_param(est, "lookback_win")) {
                est.attr("set_params")("lookback_win"_a = L);
                if (window_step.empty()) window_step = py::str(step[0]).cast<std::string>();
            }
            if (has_param(est, "pred_win")) est.attr("set_params")("pred_win"_a = 0);
            py::object res = vb::hasattr(est, "fit_transform") ? est.attr("fit_transform")(Xt)
                                                               : est.attr("fit")(Xt).attr("transform")(Xt);
            Xt = transformed(res);
        } else if (!pred) {
            if (once_standardised) est.attr("set_params")("scale"_a = false);
            refuse_unlearnable(self, est, data, A, positions, Xt, window_step);
            est.attr("fit")(Xt);
            windows = Xt;
        } else {
            const long long r = n_rows(Xt);
            if (r < 2)
                vb::raise(vb::exc_ValueError(), vb::class_name(self) + ": the steps leave fewer than two windows");
            py::object T = targets_of(self, data, A);
            py::object target = T[py::slice(n - (r - 1), n, 1)];
            if (n_cols(target) == 1) target = target.attr("ravel")();
            windows = Xt[py::slice(0, r - 1, 1)];
            forecast = target;
            est.attr("fit")(windows, target);
        }
        fitted.append(py::make_tuple(step[0], est));
        last = est;
    }
    self.attr("steps_") = fitted;
    const long long h = pred ? L : L - 1;
    self.attr("lookback_history_") = vb::truth(self.attr("store_lookback_history")) && h > 0
                                         ? np().attr("array")(A[py::slice(n - h, n, 1)])
                                         : py::object(py::none());
    py::object T = pred ? targets_of(self, data, A) : py::object(py::none());
    py::object own = raw_scores(self, A, T, false);
    py::object held_out = held_out_scores(self, last, windows, forecast, L, own, {});
    if (pred && !held_out.is(own)) {
        // A sample whose held-out error stands far above the others' (a spike among the
        // training rows; not a pattern that recurs) is no example of the series' behaviour:
        // a forest that learns it as a target forecasts it, in part, for other windows too,
        // which then look anomalous.
        // The final step and its copies are fitted again without such samples; they are
        // still scored (by the copy of their block).
        vb::DoubleArray scores = vb::as_doubles(held_out);
        const std::vector<char> aside =
            cs::far_above(scores.data(), static_cast<std::size_t>(scores.size()), 10.0, static_cast<std::size_t>(L));
        std::vector<long long> rows;
        for (std::size_t i = 0; i < aside.size(); ++i)
            if (!aside[i]) rows.push_back(static_cast<long long>(i));
        if (rows.size() < aside.size()) {
            py::object keep = py::array_t<long long>(static_cast<py::ssize_t>(rows.size()), rows.data());
            py::tuple named = py::tuple(fitted[fitted.size() - 1]);
            last = clone(last);
            last.attr("fit")(windows.attr("take")(keep, 0), forecast.attr("take")(keep, 0));
            fitted[fitted.size() - 1] = py::make_tuple(named[0], last);
            self.attr("steps_") = fitted;
            own = raw_scores(self, A, T, false);
            held_out = held_out_scores(self, last, windows, forecast, L, own, aside);
        }
    }
    // The training rows' own scores (X None): a forecaster's errors on rows it had not seen
    // (its own are near zero); an anomaly model's scores of its own training rows (an
    // isolation forest isolates a spike among its training rows, not one beyond their range).
    self.attr("train_scores_") = pred ? held_out : own;
    self.attr("calibration_scores_") = held_out;
    if (pred) self.attr("train_sample_keys_") = keys_of(windows, forecast);
    self.attr("n_features_in_") = py::int_(n_cols(A));
    if (pred || !warn_if_blind(self, A)) warn_if_flat(self, held_out);
    vb::note_fitted_on(self, X);
    return self;
}

// The scores of the rows before new rows X (None: the training rows'): after partial_fit,
// those of the rows handed to it.
py::object scores_before(py::handle self, py::handle X) {
    return X.is_none() ? py::object(py::none()) : vb::getattr(self, "stream_scores_", py::none());
}

py::object anomaly_score(py::object self, py::object X, py::object return_threshold, py::object prediction_type) {
    const bool with_threshold = vb::truth(return_threshold);
    if (with_threshold) {
        require_fitted(self);
        require_label_threshold(self);
    }
    py::object raw = scored(self, X, prediction_type);  // says first whether the pipeline is fitted
    auto [stat, thr] = statistic(self, raw, reference_scores(self, X), scores_before(self, X));
    if (with_threshold) return py::make_tuple(stat, thr);
    return stat;
}

py::object predict(py::object self, py::object X, py::object prediction_type) {
    require_fitted(self);
    require_label_threshold(self);
    py::object raw = scored(self, X, prediction_type);
    auto [stat, thr] = statistic(self, raw, reference_scores(self, X), scores_before(self, X));
    return labels_of(self, X, stat, thr);
}

// A stream scored batch by batch: the rows of X, scored already, become the rows that the
// next batch follows.  The kept rows (lookback_history_) become the last of the kept rows
// and X, so the first windows of the next batch are completed by the rows before it, not by
// the training rows' tail; with "Sliding-Window" or "Adaptive-Sliding-Window" the raw scores of X become the
// scores the next batch's rows are judged against.  Nothing is refitted, and only as many
// rows and scores are kept as the next batch needs, so the cost of a batch stays flat.  An
// unfitted pipeline is fitted on X.  X of no rows changes nothing; X that predict refuses
// (another width, a value it cannot score) is refused and the pipeline left as it was.
py::object partial_fit(py::object self, py::object X, py::object y) {
    if (!vb::hasattr(self, "steps_")) return fit(self, X, y);
    auto [rows, B] = new_rows(self, X);  // refuses what predict refuses, before anything changes
    // No rows, or the training data itself (the object fitted on): nothing new follows.
    if (n_rows(B) == 0 || vb::fitted_on(self, X)) return self;
    py::object scores;
    if (sliding_method(vb::choice_text(self.attr("scoring_method")))) {
        const long long w = std::max(2LL, vb::to_index(self.attr("observation_window")));
        py::object before = scores_before(self, X);
        if (before.is_none()) before = reference_scores(self, X);
        py::object raw = row_scores(self, X, rows, B, true);
        scores = np().attr("array")(tail(np().attr("concatenate")(py::make_tuple(before, raw)), w));
    }
    py::object hist = self.attr("lookback_history_");
    if (!hist.is_none())
        self.attr("lookback_history_") =
            np().attr("array")(tail(np().attr("vstack")(py::make_tuple(hist, B)), n_rows(hist)));
    if (scores) self.attr("stream_scores_") = scores;
    return self;
}

py::object set_scoring(py::object self, py::object method, py::object threshold) {
    // a threshold that cannot be used is refused before either setting changes
    if (!threshold.is_none()) vb::finite_setting(threshold, "scoring_threshold");
    const bool changed = !method.is_none() && vb::choice_text(method) != vb::choice_text(self.attr("scoring_method"));
    if (!method.is_none()) self.attr("scoring_method") = method;
    if (!threshold.is_none()) self.attr("scoring_threshold") = threshold;
    // (the scores new rows are judged against: reference_scores of any X but None)
    if (changed && vb::hasattr(self, "steps_")) warn_if_flat(self, reference_scores(self, self));
    return self;
}

// ---------------------------------------------------------------- DeepAD

py::object deep_fit(py::object self, py::object X, py::object) {
    scoring_threshold_value(self);  // refused before the members are fitted
    vb::forget_attributes(self, {"steps_"});
    py::object members = self.attr("steps");
    if (members.is_none() || py::len(members) == 0)
        vb::raise(vb::exc_ValueError(), "DeepAD needs at least one PredAD member in steps");
    vb::record_feature_names(self, X);
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list fitted;
    for (py::handle member : members) {
        py::object m = clone(member);
        m.attr("set_params")("observation_window"_a = self.attr("observation_window"),
                             "scoring_method"_a = self.attr("scoring_method"),
                             "scoring_threshold"_a = self.attr("scoring_threshold"));
        m.attr("fit")(X);
        fitted.append(m);
    }
    self.attr("steps_") = fitted;
    return self;
}

// Mean statistic of the members (each judged against its own training rows) and the
// members' common threshold.  The members judge by the ensemble's scoring settings of the
// moment (given to them at fit, and again here): a setting given to the fitted ensemble
// (set_params) labels as a fit with it would.
std::pair<py::object, py::object> deep_statistic(py::handle self, py::handle X, py::handle prediction_type,
                                                 bool thresholds) {
    if (!vb::hasattr(self, "steps_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    if (thresholds) require_label_threshold(self);
    py::list members = self.attr("steps_");
    std::vector<py::object> stats;
    py::object thr;
    long long shortest = -1;
    for (py::handle m : members)
        for (const char* name : {"observation_window", "scoring_method", "scoring_threshold"})
            m.attr(name) = self.attr(name);
    for (py::handle m : members) {
        py::object out = m.attr("anomaly_score")(X, "return_threshold"_a = thresholds, "prediction_type"_a = prediction_type);
        py::object stat = thresholds ? py::object(py::tuple(out)[0]) : out;
        stats.push_back(stat);
        if (thresholds && !thr) thr = py::tuple(out)[1];
        const long long len = static_cast<long long>(py::len(stat));
        shortest = shortest < 0 ? len : std::min(shortest, len);
    }
    py::list aligned;
    for (auto& s : stats) aligned.append(tail(s, shortest));
    py::object mean = np().attr("mean")(np().attr("vstack")(aligned), "axis"_a = 0);
    return {vb::as_doubles(mean), thresholds ? py::object(vb::as_doubles(tail(thr, shortest))) : py::object(py::none())};
}

// Which rows the labels belong to, for the docstrings of predict.
constexpr const char* kScoredRows =
    "Labels of the scored rows: -1 anomalous, 1 normal, for the last rows of X (of the\n"
    "training rows when X is None), one per row that ends a window.\n"
    "\n"
    "\"sliding\": every row of X gets a label: X is taken as new rows that follow the training\n"
    "rows (or the rows last handed to partial_fit), whose kept last rows complete its first\n"
    "windows, whatever its values (rows equal to the kept ones are new rows all the same).\n"
    "Only the very object the pipeline was fitted on is the training data itself: it is\n"
    "windowed alone, as with \"batch\" (a copy of it is new rows).  X of no rows gets no label.\n"
    "\"batch\": one per window of X alone (its first rows, which end no window, get none).\n"
    "\"recent\": the last observation_window of the \"sliding\" labels.";

constexpr const char* kPartialFit =
    "Hand the pipeline rows it has scored: the next X is taken to follow them.\n"
    "\n"
    "A stream scored batch by batch: predict(batch), then partial_fit(batch).  The last rows\n"
    "of the batch complete the first windows of the next one (without partial_fit every batch\n"
    "is windowed onto the training rows' tail), so the batches get the labels one predict on\n"
    "all their rows gives, at the same cost per batch.  Nothing is refitted; an unfitted\n"
    "pipeline is fitted on X.  X of no rows, or the very object fitted on, changes nothing; X\n"
    "that predict refuses (another number of analysed columns, NaN, an infinite value or one\n"
    "beyond float32's range) is refused, naming the row and column, and the pipeline is left\n"
    "as it was.";

// ---------------------------------------------------------------- preset classes

// A preset pipeline class `name` in `module` on `base`: its constructor takes `steps`
// (positional or keyword) and the ten keyword-only settings of the anomaly pipelines
// (their defaults: those of WindowAD with pred_win 0, replaced by `overrides`; in the
// standard order, or in `order`), passes them with any further keywords to the base's
// constructor, and builds fresh default steps with `steps_factory()` for every
// construction that gives none, so that no two instances share (and fit) step objects.
py::object preset_class(py::object module, py::object name, py::object base, py::dict overrides,
                        py::object steps_factory, py::object pipeline_name, py::object order) {
    const std::string cls_name = py::str(name).cast<std::string>();
    py::dict defaults;
    defaults["feature_columns"] = py::none();
    defaults["target_columns"] = py::none();
    defaults["lookback_win"] = 10;
    defaults["pred_win"] = 0;
    defaults["time_column"] = py::none();
    defaults["store_lookback_history"] = true;
    defaults["distance_metric"] = "mse";
    defaults["observation_window"] = 10;
    defaults["scoring_method"] = "otsu_label";
    defaults["scoring_threshold"] = 2;
    for (auto item : overrides) {
        if (!vb::contains(defaults, item.first))
            vb::raise(vb::exc_ValueError(), "no setting named " + py::repr(item.first).cast<std::string>());
        defaults[item.first] = item.second;
    }
    // The settings in the standard order, which is also the order the base receives them
    // in; `order` only changes the order of the constructor's signature.
    std::vector<std::string> standard;
    for (auto item : defaults) standard.push_back(py::str(item.first).cast<std::string>());
    py::object sequence = order.is_none() ? py::object(py::list(defaults)) : order;
    vb::Params params = {vb::arg("steps", py::none())};
    std::vector<std::string> names;
    for (py::handle key : sequence) {
        names.push_back(py::str(key).cast<std::string>());
        if (!vb::contains(defaults, key))
            vb::raise(vb::exc_ValueError(), "no setting named " + py::repr(key).cast<std::string>());
        params.push_back(vb::kwonly(names.back().c_str(), py::object(defaults[key])));
    }
    // passed[k]: the position in the signature of the k-th setting of the standard order
    std::vector<std::size_t> passed;
    for (const std::string& key : standard) {
        const auto at = std::find(names.begin(), names.end(), key);
        if (at == names.end()) vb::raise(vb::exc_ValueError(), "the order of the settings leaves out " + key);
        passed.push_back(static_cast<std::size_t>(at - names.begin()));
    }
    if (names.size() != standard.size())
        vb::raise(vb::exc_ValueError(), "the order of the settings names a setting twice");
    params.push_back(vb::starstar("kwargs"));
    py::object holder = py::module_::import("types").attr("SimpleNamespace")();
    py::cpp_function init([standard, passed, steps_factory, holder](py::args a) {
        py::object self = a[0];
        py::dict kw;
        py::object steps = a[1];
        kw["steps"] = steps.is_none() ? steps_factory() : steps;
        for (std::size_t k = 0; k < standard.size(); ++k) kw[py::str(standard[k])] = a[passed[k] + 2];
        for (auto item : py::reinterpret_borrow<py::dict>(a[standard.size() + 2])) kw[item.first] = item.second;
        py::module_::import("builtins").attr("super")(holder.attr("cls"), self).attr("__init__")(**kw);
        return py::none();
    });
    // steps=None given to set_params stands for fresh default steps, as in the constructor: the
    // steps kept are then those a copy's constructor keeps (scikit-learn's clone checks it).
    auto set_params = [steps_factory, holder](py::object self, py::object given) {
        py::dict kw(given);  // a mapping of this call: the caller's stays as it was
        if (kw.contains("steps") && kw["steps"].is_none()) kw["steps"] = steps_factory();
        return py::module_::import("builtins").attr("super")(holder.attr("cls"), self).attr("set_params")(**kw);
    };
    py::module_ m = py::reinterpret_borrow<py::module_>(module);
    py::object cls = vb::ClassBuilder(m, cls_name.c_str(), {base})
                         .init(params, init)
                         .method("set_params", {vb::starstar("params")}, set_params,
                                 "Sets settings of the pipeline and of its steps as <step>__<setting> (steps=None: "
                                 "fresh default steps, as the constructor builds them); returns the pipeline.")
                         .method(
                             "get_pipeline_name", {}, [pipeline_name](py::object) { return pipeline_name; },
                             "The preset's pipeline name.")
                         .finish();
    holder.attr("cls") = cls;
    cls.attr("__doc__") =
        py::str(
            "Preset anomaly pipeline \"{}\": default steps and settings on {} (lookback_win {!r}, "
            "scoring_method {!r}, scoring_threshold {!r}).  predict labels the last rows of X, one per row "
            "that ends a window (see predict).")
            .format(pipeline_name, base.attr("__qualname__"), defaults["lookback_win"], defaults["scoring_method"],
                    defaults["scoring_threshold"]);
    return cls;
}

}  // namespace
}  // namespace velmora::anomaly_pipelines

PYBIND11_MODULE(_anomaly_pipelines, m) {
    using namespace velmora::anomaly_pipelines;
    this_module.set(m);
    // the pipelines of an earlier release told so already (tell_earlier_release)
    m.attr("_told_earlier_release") = vb::import_attr("weakref", "WeakSet")();
    {
        py::dict body;
        body["__module__"] = m.attr("__name__");
        body["__doc__"] =
            "Training rows from which an anomaly pipeline cannot learn what it needs (too few rows for\n"
            "its lookback or its model, a column a relationship model cannot learn from).";
        m.attr("TrainingRowsError") =
            vb::import("builtins").attr("type")("TrainingRowsError", py::make_tuple(vb::exc_ValueError()), body);
    }
    const py::object base = vb::step_composition();
    auto common = [](vb::ClassBuilder& b, const char* kind) {
        vb::nested_step_params(b, vb::StepNames::given);
        b.method("_default_steps", {},
                 [](py::object self) -> py::object {
                     vb::raise(vb::exc_ValueError(), vb::class_name(self) + " needs steps");
                 })
            .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit, kind)
            .method("partial_fit", {vb::arg("X"), vb::arg("y", py::none())}, &partial_fit, kPartialFit)
            .method("predict", {vb::arg("X", py::none()), vb::arg("prediction_type", "recent")}, &predict, kScoredRows)
            .method(
                "anomaly_score",
                {vb::arg("X", py::none()), vb::arg("return_threshold", false), vb::arg("prediction_type", "recent")},
                &anomaly_score,
                "Statistic of the scored rows (with their thresholds when return_threshold): the rows predict labels.")
            .method(
                "raw_anomaly_score", {vb::arg("X", py::none()), vb::arg("prediction_type", "sliding")},
                [](py::object self, py::object X, py::object pt) { return scored(self, X, pt); },
                "Raw scores of the scored rows (the model's scores, or the forecast errors: for a window\n"
                "the forecaster was fitted on, the error of the copy fitted without it).")
            .method("set_anomaly_scoring_params",
                    {vb::kwonly("scoring_method", py::none()), vb::kwonly("scoring_threshold", py::none())},
                    &set_scoring, "Change the scoring method and threshold (None keeps the current one).");
    };
    {
        vb::ClassBuilder b(m, "WindowAD", {base});
        b.doc("Anomaly pipeline ending in an anomaly model that scores the windows of X.")
            .init({vb::arg("steps", py::none()), vb::arg("feature_columns", py::none()),
                   vb::arg("target_columns", py::none()), vb::arg("lookback_win", 10), vb::arg("pred_win", 0),
                   vb::arg("time_column", py::none()), vb::arg("store_lookback_history", true),
                   vb::arg("distance_metric", "mse"), vb::arg("observation_window", 10),
                   vb::arg("scoring_method", "otsu_label"), vb::arg("scoring_threshold", 2)})
            .attr("_prediction_error", py::bool_(false));
        common(b, "Fit the steps on the analysed columns of X and keep the training rows' scores.");
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "PredAD", {base});
        b.doc("Anomaly pipeline whose regressor forecasts the next row; the forecast error is the score.")
            .init({vb::arg("steps", py::none()), vb::arg("feature_columns", py::none()),
                   vb::arg("target_columns", py::none()), vb::arg("lookback_win", 10), vb::arg("pred_win", 1),
                   vb::arg("time_column", py::none()), vb::arg("store_lookback_history", true),
                   vb::arg("distance_metric", "euclidean"), vb::arg("observation_window", 10),
                   vb::arg("scoring_method", "Chi-Square"), vb::arg("scoring_threshold", 10)})
            .attr("_prediction_error", py::bool_(true));
        common(b, "Fit the forecaster on the windows of X and keep the training rows' forecast errors.");
        b.finish();
    }
    vb::def(m, "_preset_class",
            {vb::arg("module"), vb::arg("name"), vb::arg("base"), vb::arg("overrides"), vb::arg("steps_factory"),
             vb::arg("pipeline_name"), vb::arg("order", py::none())},
            &preset_class, "Builds a preset anomaly pipeline class in `module` (used by the preset modules).");
    vb::ClassBuilder deep(m, "DeepAD", {base});
    vb::nested_step_params(deep, vb::StepNames::by_class);
    deep.doc("Ensemble of PredAD members: the mean of their statistics against a common threshold.")
        .init({vb::arg("steps", py::none()), vb::arg("observation_window", 10), vb::arg("scoring_method", "Chi-Square"),
               vb::arg("scoring_threshold", 10)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &deep_fit, "Fit a copy of every member.")
        .method(
            "partial_fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object y) -> py::object {
                if (!vb::hasattr(self, "steps_")) return deep_fit(self, X, y);
                vb::check_feature_names(self, X);
                for (py::handle member : py::list(self.attr("steps_"))) member.attr("partial_fit")(X, y);
                return self;
            },
            "Hand every member rows it has scored (see PredAD.partial_fit); an unfitted ensemble is fitted on X.")
        .method(
            "predict", {vb::arg("X", py::none()), vb::arg("prediction_type", "recent")},
            [](py::object self, py::object X, py::object pt) {
                auto [stat, thr] = deep_statistic(self, X, pt, true);
                return labels_of(self, X, stat, thr);
            },
            "Labels of the scored rows (-1 anomalous, 1 normal): those all members label, the last\n"
            "rows of X (see PredAD.predict).")
        .method(
            "anomaly_score",
            {vb::arg("X", py::none()), vb::arg("return_threshold", false), vb::arg("prediction_type", "recent")},
            [](py::object self, py::object X, py::object rt, py::object pt) -> py::object {
                const bool with_threshold = vb::truth(rt);
                auto [stat, thr] = deep_statistic(self, X, pt, with_threshold);
                if (with_threshold) return py::make_tuple(stat, thr);
                return stat;
            },
            "Mean statistic of the members (with the thresholds when return_threshold).")
        .finish();
}
