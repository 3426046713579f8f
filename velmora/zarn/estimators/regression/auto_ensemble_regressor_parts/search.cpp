/*
 * Searches the pipelines of a stage DAG in random order within a time budget and turns the best of
 * them into an ensemble. fit_search checks the settings, reads the data, decodes shuffled path
 * ordinals into Candidates, scores each on the newest rows, then refits the leaders on all rows
 * and bags copies of them. The results go into attributes of the Python estimator, and predict and
 * predict_interval read them back on each call, so fit must come first. The module reference has
 * to be set before a search starts, since the logger and the record of reported platforms are
 * looked up through it.
 */
#include "search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/feature_names.hpp"
#include "core/ensemble/combine.hpp"
#include "core/stats/pooling.hpp"

namespace velmora::auto_ensemble_regressor {

vb::ModuleRef this_module;

namespace {

namespace ce = velmora::core::ensemble;
using Clock = std::chrono::steady_clock;

// Stands for "no limit" in the time budgets: no elapsed time reaches infinity, so the comparisons
// in fit_search need no separate case for None.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Beyond this many paths a DAG is refused rather than enumerated.
constexpr double kMaxPaths = 1e6;
// Rows that must stay before the holdout so that a candidate learns from more than one row.
constexpr std::size_t kMinTrainRows = 2;

py::object logger() { return this_module.get("LOGGER"); }

std::string class_name(py::handle est) { return py::str(py::type::handle_of(est).attr("__name__")); }

std::string text_of(py::handle v) { return py::repr(v).cast<std::string>(); }

// "Type: message" of a caught exception, without the traceback that what() appends.
std::string error_text(const py::error_already_set& e) {
    return py::str(py::type::handle_of(e.value()).attr("__name__")).cast<std::string>() + ": " +
           py::str(e.value()).cast<std::string>();
}

// Based on the steady clock, so a change of the system time during a long search neither uses up
// nor extends a budget.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ------------------------------------------------------------ settings

// A budget in minutes as seconds; None is no limit.
double budget_seconds(py::handle v, const char* name) {
    if (v.is_none()) return kInf;
    vb::Number minutes;
    // Zero, negative values and NaN all fail the comparison and end in the error below. A budget
    // of 2 gives 120.0 seconds.
    if (vb::try_number(v, minutes) && minutes.value > 0.0) return minutes.value * 60.0;
    vb::raise(vb::exc_ValueError(),
              std::string(name) + " must be a positive number of minutes or None, got " + text_of(v));
}

std::size_t count_at_least(py::handle v, const char* name, long long least) {
    vb::Number n;
    // The bound is tested on the signed value before the cast, so -1 is refused instead of
    // becoming a huge count. The callers pass 0 or 1 as the least value.
    if (vb::try_number(v, n) && n.integral && n.integer >= least) return static_cast<std::size_t>(n.integer);
    vb::raise(vb::exc_ValueError(),
              std::string(name) + " must be an integer of at least " + std::to_string(least) + ", got " + text_of(v));
}

// BaggingRegressor's max_samples: a row count of at least 1 or a fraction in (0, 1].
void check_max_samples(py::handle v) {
    vb::Number n;
    // Whether the value is integral decides which rule applies: an integral 0 fails as a row
    // count, and 1.5 fails as a fraction. The setting is only checked here; the original object is
    // later handed to BaggingRegressor.
    if (vb::try_number(v, n) && (n.integral ? n.integer >= 1 : (n.value > 0.0 && n.value <= 1.0))) return;
    vb::raise(
        vb::exc_ValueError(),
        "max_samples_for_pred_interval must be a row count of at least 1 or a fraction in (0, 1], got " + text_of(v));
}

// ------------------------------------------------------------ the DAG

struct Step {
    py::object name;
    py::object estimator;
};

// A Dag from read_dag has at least one stage and no empty one, and paths is the product of the
// stage sizes. Two scalers followed by four regressors make 2 x 4 = 8 paths. build_candidate
// relies on this when it divides by stage sizes and treats the last stage as the regressor.
struct Dag {
    std::vector<std::vector<Step>> stages;
    std::size_t paths = 0;
};

// Only lists and tuples count, subclasses included. A string is a Python sequence too, but
// accepting it would let a two-letter string pass for a (name, estimator) pair.
bool is_sequence(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

Dag read_dag(py::handle stages) {
    const char* form = "stages must be a list of stages, each a non-empty list of (name, estimator) pairs";
    if (!is_sequence(stages)) vb::raise(vb::exc_TypeError(), std::string(form) + ", got " + text_of(stages));
    Dag dag;
    // Multiplied as a double so that a very large DAG runs past the limit instead of wrapping
    // round to a small integer. Counts up to the limit are exact in a double, so the later cast to
    // an integer loses nothing.
    double paths = 1.0;
    std::size_t s = 0;
    for (py::handle stage : stages) {
        if (!is_sequence(stage) || py::len(stage) == 0)
            vb::raise(vb::exc_ValueError(),
                      std::string(form) + "; stage " + std::to_string(s) + " is " + text_of(stage));
        std::vector<Step> steps;
        for (py::handle step : stage) {
            if (!is_sequence(step) || py::len(step) != 2 || !py::isinstance<py::str>(step[py::int_(0)]))
                vb::raise(vb::exc_ValueError(),
                          std::string(form) + "; stage " + std::to_string(s) + " holds " + text_of(step));
            steps.push_back(Step{step[py::int_(0)], step[py::int_(1)]});
        }
        paths *= static_cast<double>(steps.size());
        dag.stages.push_back(std::move(steps));
        ++s;
    }
    if (dag.stages.empty()) vb::raise(vb::exc_ValueError(), std::string(form) + "; got no stage");
    if (paths > kMaxPaths)
        vb::raise(vb::exc_ValueError(), "stages describe " + std::to_string(static_cast<long long>(paths)) +
                                            " pipelines, more than a search can enumerate (at most 1000000)");
    dag.paths = static_cast<std::size_t>(paths);
    return dag;
}

// One pipeline of the DAG: the path with this ordinal, counting with the last stage
// fastest (the order of itertools.product).
struct Candidate {
    std::size_t order = 0;  // position in the search
    std::string name;
    py::object pipeline;   // unfitted template
    bool two_d_y = false;  // hand y over as (n, k) rather than (n,)
    // Stays NaN when there is no holdout, and the leaderboard then shows None.
    double score = std::numeric_limits<double>::quiet_NaN();
    double seconds = 0.0;
    bool overran = false;
    // Row r and output j are at r * k + j. The values are kept after scoring because stacking fits
    // its weights on them.
    std::vector<double> holdout;  // holdout predictions, rows x k
    py::object fitted;            // without a holdout: the model fitted on every row
};

py::object target_tags(py::handle estimator) {
    return vb::import_attr("sklearn.utils", "get_tags")(estimator).attr("target_tags");
}

// Reads the ordinal as a mixed-radix number whose digits are the choices per stage, last stage
// first. With stages of 2 and 4 steps, ordinal 6 gives 6 % 4 = 2 for the last stage and 6 / 4 = 1
// for the first: the second scaler with the third regressor. Results are written into c as they
// arise.
void build_candidate(const Dag& dag, std::size_t ordinal, std::size_t k, Candidate& c) {
    std::vector<std::size_t> pick(dag.stages.size());
    for (std::size_t s = dag.stages.size(); s-- > 0;) {
        const std::size_t width = dag.stages[s].size();
        pick[s] = ordinal % width;
        ordinal /= width;
    }
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list steps;
    for (std::size_t s = 0; s < pick.size(); ++s) {
        const Step& step = dag.stages[s][pick[s]];
        if (s > 0) c.name += " -> ";
        // The name grows step by step in the caller's object, so if a later clone fails, the
        // warning still shows how far the path had got.
        c.name += py::str(step.name).cast<std::string>();
        // The DAG's own estimators are shared (module-level DAGs): work on clones.
        py::object est = clone(step.estimator, py::arg("safe") = false);
        // Only the last step is fitted as a regressor on y, so its tags alone decide about
        // wrapping and about the shape of y.
        if (s + 1 == pick.size()) {
            py::object tags = target_tags(est);
            if (k > 1 && !vb::truth(tags.attr("multi_output"))) {
                // A single-output regressor gets one copy per output.
                est = vb::import_attr("sklearn.multioutput", "MultiOutputRegressor")(est);
                // The wrapper has target tags of its own, so those read from the bare regressor no
                // longer apply.
                tags = target_tags(est);
            }
            // With several outputs y must be two-dimensional. With one output it is (n,), unless
            // the regressor's tags say that it does not take a single-output target; then it gets
            // (n, 1).
            c.two_d_y = k > 1 || !vb::truth(tags.attr("single_output"));
        }
        steps.append(py::make_tuple(step.name, est));
    }
    c.pipeline = vb::import_attr("sklearn.pipeline", "Pipeline")(steps);
}

// ------------------------------------------------------------ data

struct Data {
    py::object X;   // (n, f) float64
    py::object y2;  // (n, k) float64, C-contiguous
    py::object y1;  // (n,) view of y2 when k == 1, else None
    std::size_t n = 0, k = 0, features = 0;
    // Number of dimensions of y as the user gave it. A y of shape (n, 1) has k == 1 just like one
    // of shape (n,), and only this field lets predict return the matching shape.
    int y_ndim = 1;

    // Asking for the one-dimensional form is valid only when k == 1, since y1 is None otherwise.
    // build_candidate keeps to this by setting two_d_y whenever k > 1.
    py::object y_for(bool two_d) const { return two_d ? y2 : y1; }
};

Data read_training_data(py::object X, py::object y) {
    py::object np = vb::import("numpy");
    py::dict kw;
    kw["multi_output"] = true;
    kw["y_numeric"] = true;
    kw["ensure_all_finite"] = false;  // some regressors (xgboost) take missing values in X
    kw["dtype"] = np.attr("float64");
    // The relaxed finiteness check concerns X only: check_X_y still refuses NaN and infinity in y.
    // With multi_output set it also leaves a y of shape (n, 1) two-dimensional, which y_ndim
    // depends on.
    py::tuple xy = vb::import_attr("sklearn.utils.validation", "check_X_y")(X, y, **kw);
    Data d;
    d.X = xy[0];
    py::object yy = xy[1];
    d.n = py::len(d.X);
    d.features = py::tuple(d.X.attr("shape"))[1].cast<std::size_t>();
    d.y_ndim = yy.attr("ndim").cast<int>();
    d.k = d.y_ndim == 1 ? 1 : py::tuple(yy.attr("shape"))[1].cast<std::size_t>();
    if (d.k == 0) vb::raise(vb::exc_ValueError(), "y has no target column");
    // The row-by-row layout lets slices of y be compared value for value with the flat
    // predictions. Reshaping this contiguous array to (n,) gives a view, so y1 costs no second
    // copy.
    d.y2 = np.attr("ascontiguousarray")(yy.attr("reshape")(d.n, d.k), py::arg("dtype") = np.attr("float64"));
    d.y1 = d.k == 1 ? d.y2.attr("reshape")(d.n) : py::none();
    return d;
}

// A basic slice of a NumPy array is a view, so splitting off the holdout does not duplicate the
// training data.
py::object rows(py::handle a, std::size_t start, std::size_t stop) {
    return py::reinterpret_borrow<py::object>(
        a)[py::slice(static_cast<py::ssize_t>(start), static_cast<py::ssize_t>(stop), 1)];
}

// A model's predictions as rows x k values; a result of another size is an error.
std::vector<double> predictions(py::handle model, py::handle X, std::size_t n, std::size_t k) {
    py::object pred = py::reinterpret_borrow<py::object>(model).attr("predict")(X);
    vb::DoubleArray a = vb::as_doubles(pred);
    // Only the number of values is compared, so a model may return (n,) or (n, 1) for a single
    // output. For 20 rows and 3 outputs, 60 values are needed; fewer would make later code read
    // past the end of the vector.
    if (static_cast<std::size_t>(a.size()) != n * k)
        vb::raise(vb::exc_ValueError(), "predict returned " + std::to_string(a.size()) + " values for " +
                                            std::to_string(n) + " rows of " + std::to_string(k) + " outputs");
    return std::vector<double>(a.data(), a.data() + a.size());
}

void report_platform_once(py::handle est) {
    py::object platform = py::reinterpret_borrow<py::object>(est).attr("execution_platform");
    py::object seen = this_module.get("_REPORTED_PLATFORMS");
    // The platform goes into the key as its repr, since the setting can be any object, even an
    // unhashable one that a set would refuse.
    py::tuple key = py::make_tuple(class_name(est), text_of(platform));
    if (vb::contains(seen, key)) return;
    seen.attr("add")(key);
    logger().attr("info")("%s runs its search locally in this process (execution_platform=%r)", class_name(est),
                          platform);
}

// ------------------------------------------------------------ fitted state

py::array_t<double> matrix(const std::vector<double>& values, std::size_t r, std::size_t c) {
    py::array_t<double> a({static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(c)});
    // values must hold exactly r x c numbers in row order; the copy itself does not compare sizes.
    std::copy(values.begin(), values.end(), a.mutable_data());
    return a;
}

// The fitted attributes in C++ form. The weight of leader l for output j is at l * k + j, and
// there is one intercept per output.
struct Fitted {
    py::list leaders;
    std::vector<double> weights, intercepts;
    std::size_t k = 0;
    int y_ndim = 1;
};

Fitted read_fitted(py::handle est) {
    vb::import_attr("sklearn.utils.validation", "check_is_fitted")(est, "leaders_");
    py::object e = py::reinterpret_borrow<py::object>(est);
    Fitted f;
    f.leaders = e.attr("leaders_");
    f.k = e.attr("n_outputs_").cast<std::size_t>();
    f.y_ndim = e.attr("output_ndim_").cast<int>();
    vb::DoubleArray w = vb::as_doubles(e.attr("weights_"));
    vb::DoubleArray b = vb::as_doubles(e.attr("intercepts_"));
    // These are ordinary Python attributes that may have been changed since fit, and
    // combine_members receives bare pointers without lengths. Three leaders with two outputs need
    // 6 weights and 2 intercepts.
    if (static_cast<std::size_t>(w.size()) != py::len(f.leaders) * f.k || static_cast<std::size_t>(b.size()) != f.k)
        vb::raise(vb::exc_ValueError(), "weights_ and intercepts_ do not match leaders_ and n_outputs_");
    f.weights.assign(w.data(), w.data() + w.size());
    f.intercepts.assign(b.data(), b.data() + b.size());
    return f;
}

py::object read_prediction_input(py::handle est, py::handle X) {
    // Done before check_array, which turns a data frame into a plain array and so loses the column
    // names.
    vb::check_feature_names(est, X);
    py::dict kw;
    kw["dtype"] = vb::import("numpy").attr("float64");
    kw["ensure_all_finite"] = false;
    // Zero rows are let through here, where check_array would normally raise; the prediction
    // functions then return an empty result of the right shape.
    kw["ensure_min_samples"] = 0;
    py::object Xc = vb::import_attr("sklearn.utils.validation", "check_array")(X, **kw);
    const std::size_t expected = py::reinterpret_borrow<py::object>(est).attr("n_features_in_").cast<std::size_t>();
    const std::size_t got = py::tuple(Xc.attr("shape"))[1].cast<std::size_t>();
    if (got != expected)
        vb::raise(vb::exc_ValueError(), "X has " + std::to_string(got) + " features, but " + class_name(est) +
                                            " is expecting " + std::to_string(expected) + " features as input.");
    return Xc;
}

std::vector<double> combined(const Fitted& f, py::handle X, std::size_t n) {
    if (n == 0) return {};  // no window to predict: regressors refuse empty input
    const std::size_t members = py::len(f.leaders);
    std::vector<double> preds;
    // The predictions are stored leader after leader: leader m, row r, output j is at (m * n + r)
    // * k + j.
    preds.reserve(members * n * f.k);
    for (py::handle leader : f.leaders) {
        std::vector<double> p = predictions(leader, X, n, f.k);
        preds.insert(preds.end(), p.begin(), p.end());
    }
    std::vector<double> out(n * f.k);
    // The lambda works on C++ vectors and plain numbers only. It has to stay that way, because no
    // Python object may be touched while the GIL is released.
    vb::without_gil(preds.size(), [&] {
        ce::combine_members(preds.data(), members, n, f.k, f.weights.data(), f.intercepts.data(), out.data());
    });
    return out;
}

}  // namespace

// ------------------------------------------------------------ fit

py::object fit_search(py::object est, py::object X, py::object y, py::object n_leaders_arg,
                      py::object ensemble_type_arg, py::object n_bags_arg, py::object max_samples) {
    const std::string cls = class_name(est);
    // Settings first, so that a wrong one fails before any time is spent.
    const double total_budget = budget_seconds(est.attr("total_execution_time"), "total_execution_time");
    const double pipeline_budget =
        budget_seconds(est.attr("execution_time_per_pipeline"), "execution_time_per_pipeline");
    const std::size_t n_leaders = count_at_least(n_leaders_arg, "n_leaders_for_ensemble", 1);
    const std::size_t n_bags = count_at_least(n_bags_arg, "n_estimators_for_pred_interval", 0);
    // With no bagged copies requested max_samples is never used, so its value is not checked
    // either.
    if (n_bags > 0) check_max_samples(max_samples);
    if (!py::isinstance<py::str>(ensemble_type_arg) ||
        (ensemble_type_arg.cast<std::string>() != "voting" && ensemble_type_arg.cast<std::string>() != "stacked"))
        vb::raise(vb::exc_ValueError(),
                  "ensemble_type must be 'voting' or 'stacked', got " + text_of(ensemble_type_arg));
    const bool stacked = ensemble_type_arg.cast<std::string>() == "stacked";
    // Needs X as the user passed it; read_training_data returns a plain array without column
    // names.
    vb::record_feature_names(est, X);
    py::object stages = est.attr("stages");
    const Dag dag = read_dag(stages.is_none() ? default_stages() : stages);
    py::object random_state = est.attr("random_state");
    const Data d = read_training_data(X, y);

    report_platform_once(est);
    py::object log = logger();
    // A DAG value that could not be built (None) lands here as "no stages": say which DAG
    // is searched instead.
    if (stages.is_none()) log.attr("info")("%s: no stages given; the default DAG is searched", cls);

    // Search order: a random permutation of the paths (random search), fixed by random_state.
    py::object order =
        vb::import_attr("sklearn.utils", "check_random_state")(random_state).attr("permutation")(dag.paths);
    // The split is by position, without shuffling, so each candidate is scored on rows later than
    // those it learned from. If 20 of 100 rows are held, rows 0 to 79 train and rows 80 to 99
    // score.
    const std::size_t held = ce::holdout_rows(d.n, kHoldoutFraction, kMinTrainRows);
    const std::size_t n_train = d.n - held;
    if (held == 0)
        log.attr("warning")(
            "%s: %d rows are too few for a holdout; the first pipelines of the search that fit are kept unranked", cls,
            d.n);
    py::object X_train = held ? rows(d.X, 0, n_train) : d.X;
    py::object X_hold = held ? rows(d.X, n_train, d.n) : py::none();
    std::vector<double> y_hold;
    if (held) {
        // Has the same row-by-row layout as Candidate::holdout, held x k values, so the error can
        // be taken over both arrays in parallel.
        vb::DoubleArray yh = vb::as_doubles(rows(d.y2, n_train, d.n));
        y_hold.assign(yh.data(), yh.data() + yh.size());
    }

    std::vector<Candidate> done;
    std::optional<py::error_already_set> first_error;
    std::size_t evaluated = 0;
    const Clock::time_point start = Clock::now();
    for (py::handle ordinal : order) {
        // The clock is read only between pipelines: a fit that has begun is not cut short, so the
        // search can end later than its budget. Testing evaluated first lets one pipeline run
        // however small the budget is.
        if (evaluated > 0 && seconds_since(start) >= total_budget) {
            log.attr("info")("%s: the time budget of %s minutes ran out after %d of %d pipelines", cls,
                             est.attr("total_execution_time"), evaluated, dag.paths);
            break;
        }
        // Without a holdout nothing ranks the pipelines, so fitting more than the requested number
        // of leaders would be wasted work. Failed ones do not enter done and are replaced by the
        // next path.
        if (held == 0 && done.size() >= n_leaders) break;
        Candidate c;
        // Counted before the attempt, so failed pipelines use up a position too and are included
        // in the logged total.
        c.order = evaluated++;
        try {
            build_candidate(dag, ordinal.cast<std::size_t>(), d.k, c);
            const Clock::time_point t0 = Clock::now();
            if (held) {
                // The fit works on a clone so that c.pipeline stays an unfitted template; the
                // final refit and the bagging both start from it.
                py::object model = vb::import_attr("sklearn.base", "clone")(c.pipeline);
                model.attr("fit")(X_train, rows(d.y_for(c.two_d_y), 0, n_train));
                c.holdout = predictions(model, X_hold, held, d.k);
                c.score = ce::mean_squared_error(c.holdout.data(), y_hold.data(), y_hold.size());
            } else {
                // Without a holdout the evaluation fit is the final one.
                c.fitted = vb::import_attr("sklearn.base", "clone")(c.pipeline);
                c.fitted.attr("fit")(d.X, d.y_for(c.two_d_y));
            }
            c.seconds = seconds_since(t0);
            // The time covers the fit and, with a holdout, its prediction and scoring. An overrun
            // is known only afterwards, so the finished candidate is kept, marked, and left for
            // the leader selection to judge.
            c.overran = c.seconds > pipeline_budget;
            if (c.overran)
                log.attr("info")("%s: pipeline %s took %.3g s, over the budget of %s minutes per pipeline", cls, c.name,
                                 c.seconds, est.attr("execution_time_per_pipeline"));
            done.push_back(std::move(c));
        } catch (py::error_already_set& e) {
            // KeyboardInterrupt and SystemExit do not derive from Exception, so they leave the
            // search here instead of being logged as one more failed pipeline.
            if (!e.matches(PyExc_Exception)) throw;  // interrupts and exits are not a candidate's failure
            log.attr("warning")("%s: pipeline %s failed and is left out: %s", cls, c.name, error_text(e));
            if (!first_error) first_error = e;
        }
    }
    if (done.empty()) {
        if (first_error) throw *first_error;  // every pipeline failed: the first failure says why
        vb::raise(vb::exc_RuntimeError(), cls + ": no pipeline was evaluated");
    }

    // Leaders: within the per-pipeline budget and with finite holdout errors when any
    // are, best holdout error first (search order breaks ties).
    std::vector<const Candidate*> pool;
    const bool any_in_time = std::any_of(done.begin(), done.end(), [](const Candidate& c) { return !c.overran; });
    const bool any_finite =
        std::any_of(done.begin(), done.end(), [&](const Candidate& c) { return std::isfinite(c.score); });
    // The pool holds pointers into done, so done must not grow or be reordered from here on.
    for (const Candidate& c : done)
        if ((!any_in_time || !c.overran) && (!held || !any_finite || std::isfinite(c.score))) pool.push_back(&c);
    if (held)
        std::stable_sort(pool.begin(), pool.end(), [](const Candidate* a, const Candidate* b) {
            // Either all scores in the pool are finite or none is, so NaN never meets a finite
            // score here, which would break the consistent ordering that a sort needs. Scores 0.3,
            // 0.1 and 0.3 at search positions 4, 7 and 2 come out as positions 7, 2, 4.
            return a->score < b->score || (!(b->score < a->score) && a->order < b->order);
        });
    // Asking for more leaders than the pool holds is not an error: 5 requested with 3 in the pool
    // gives an ensemble of 3.
    const std::size_t L = std::min(n_leaders, pool.size());

    // Combination weights: equal (voting), or a non-negative linear fit of the holdout
    // target on the leaders' holdout predictions, one per output (stacked).
    std::vector<double> weights(L * d.k, 1.0 / static_cast<double>(L));
    std::vector<double> intercepts(d.k, 0.0);
    std::string combination = "voting";
    // The linear fit has one coefficient per leader, so it is tried only with more holdout rows
    // than leaders. Otherwise the equal weights set above stay in force, and ensemble_type_ will
    // say "voting".
    if (stacked && held > L) {
        combination = "stacked";
        for (std::size_t j = 0; j < d.k; ++j) {
            std::vector<double> z(held * L), t(held);
            for (std::size_t r = 0; r < held; ++r) {
                // Picks one output out of the interleaved predictions, one column per leader. With
                // L = 2, k = 3 and j = 1, row 4 of leader 1 moves from holdout[13] to z[9].
                for (std::size_t l = 0; l < L; ++l) z[r * L + l] = pool[l]->holdout[r * d.k + j];
                t[r] = y_hold[r * d.k + j];
            }
            py::object meta = vb::import_attr("sklearn.linear_model", "LinearRegression")(py::arg("positive") = true);
            meta.attr("fit")(matrix(z, held, L), matrix(t, held, 1).attr("reshape")(held));
            vb::DoubleArray coef = vb::as_doubles(meta.attr("coef_"));
            // The coefficients are used as fitted: they need not add up to 1, and a leader may get
            // weight 0 yet still be refitted and asked for predictions. They were learned from
            // models trained on the older rows and are applied to the leaders refitted on all
            // rows.
            for (std::size_t l = 0; l < L; ++l) weights[l * d.k + j] = coef.data()[l];
            intercepts[j] = meta.attr("intercept_").cast<double>();
        }
    } else if (stacked) {
        log.attr("info")("%s: stacking needs more holdout rows (%d) than leaders (%d); the leaders vote", cls, held, L);
    }

    // The leaders again, on every row, and their bagged copies for the bounds.
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list leaders, names, board, bags;
    for (std::size_t l = 0; l < L; ++l) {
        const Candidate& c = *pool[l];
        names.append(c.name);
        if (held) {
            py::object model = clone(c.pipeline);
            // Outside any try block, so a leader that fails on the full data ends the whole fit,
            // whereas a failed bag below costs only its share of the bounds.
            model.attr("fit")(d.X, d.y_for(c.two_d_y));
            leaders.append(model);
        } else {
            leaders.append(c.fitted);
        }
    }
    const std::vector<std::size_t> shares = ce::even_shares(n_bags, L);
    for (std::size_t l = 0; l < L; ++l) {
        // Happens when there are fewer bagged copies than leaders, or none at all;
        // BaggingRegressor refuses zero estimators.
        if (shares[l] == 0) continue;
        const Candidate& c = *pool[l];
        vb::Number rs;
        const bool integral_seed = vb::try_number(random_state, rs) && rs.integral;
        // An integer seed is shifted by the leader's rank, so random_state 42 gives 42, 43, 44 and
        // the leaders' bags do not all draw the same rows. None or a generator object is passed on
        // unchanged; a generator has already been advanced by the permutation above.
        py::object seed =
            integral_seed ? vb::steal_result(PyNumber_Add(random_state.ptr(), py::int_(l).ptr())) : random_state;
        try {
            py::object bag = vb::import_attr("sklearn.ensemble", "BaggingRegressor")(
                py::arg("estimator") = clone(c.pipeline), py::arg("n_estimators") = shares[l],
                py::arg("max_samples") = max_samples, py::arg("bootstrap") = true, py::arg("random_state") = seed);
            bag.attr("fit")(d.X, d.y_for(c.two_d_y));
            bags.append(bag);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            log.attr("warning")("%s: the bagged copies of %s for the prediction bounds failed: %s", cls, c.name,
                                error_text(e));
        }
    }
    // Lists the whole pool, not just the leaders, in ranked order when there was a holdout.
    // Pipelines that failed or were filtered out of the pool do not appear.
    for (const Candidate* c : pool)
        board.append(
            py::make_tuple(c->name, held ? py::object(py::float_(c->score)) : py::object(py::none()), c->seconds));

    // Results are stored only after all fits are over, so an exception before this point does not
    // leave a mixture of old and new leaders and weights. The name leaders_ matters: read_fitted
    // takes its presence as the sign of a fitted estimator.
    est.attr("leaders_") = leaders;
    est.attr("leader_names_") = names;
    est.attr("leaderboard_") = board;
    est.attr("weights_") = matrix(weights, L, d.k);
    est.attr("intercepts_") = matrix(intercepts, 1, d.k).attr("reshape")(d.k);
    est.attr("ensemble_type_") = combination;
    est.attr("interval_models_") = bags;
    est.attr("holdout_size_") = held;
    est.attr("n_outputs_") = d.k;
    est.attr("output_ndim_") = d.y_ndim;
    est.attr("n_features_in_") = d.features;
    log.attr("info")("%s: %d of %d pipelines evaluated in %.3g s; leaders (%s): %s", cls, evaluated, dag.paths,
                     seconds_since(start), combination, names);
    return est;
}

// ------------------------------------------------------------ prediction

py::object predict(py::object est, py::object X) {
    const Fitted f = read_fitted(est);
    py::object Xc = read_prediction_input(est, X);
    const std::size_t n = py::len(Xc);
    const std::vector<double> out = combined(f, Xc, n);
    // A y of shape (n,) at fit gives predictions of shape (n,); a y of shape (n, 1) gives (n, 1),
    // although both have one output.
    if (f.y_ndim == 1) {
        vb::DoubleArray a = vb::new_doubles(n);
        std::copy(out.begin(), out.end(), a.mutable_data());
        return std::move(a);
    }
    return matrix(out, n, f.k);
}

py::object predict_interval(py::object est, py::object X, py::object percentile) {
    const Fitted f = read_fitted(est);
    vb::Number pn;
    // A value that is not a number becomes NaN, which fails the range test below, so one error
    // message serves both cases.
    const double p = vb::try_number(percentile, pn) ? pn.value : std::numeric_limits<double>::quiet_NaN();
    if (!(p > 0.0 && p <= 100.0))
        vb::raise(vb::exc_ValueError(), "percentile must be a number in (0, 100], got " + text_of(percentile));
    py::list bags = est.attr("interval_models_");
    if (py::len(bags) == 0)
        vb::raise(vb::exc_ValueError(), class_name(est) +
                                            " has no bagged models for prediction bounds "
                                            "(n_estimators_for_pred_interval was 0, or their fit failed)");
    py::object Xc = read_prediction_input(est, X);
    const std::size_t n = py::len(Xc);
    const std::size_t cells = n * f.k;
    // The ensemble's own prediction is needed as well, because the bounds are widened at the end
    // to contain it.
    std::vector<double> point = combined(f, Xc, n);

    // Every base model of every bag, each on the columns its bag drew for it.
    std::vector<double> pool;
    std::size_t members = 0;
    for (py::handle bag : bags) {
        // Regressors refuse empty input, so with no rows the pool stays empty and the result has
        // zero rows.
        if (n == 0) break;
        py::list models = bag.attr("estimators_");
        py::list features = bag.attr("estimators_features_");
        for (std::size_t i = 0; i < py::len(models); ++i) {
            py::object cols = Xc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), features[i])];
            // The base models are asked one by one because the bag's own predict would return
            // their average and hide the spread that the bounds are made of.
            std::vector<double> p_i = predictions(models[i], cols, n, f.k);
            pool.insert(pool.end(), p_i.begin(), p_i.end());
            ++members;
        }
    }
    std::vector<double> low(cells), high(cells);
    // Splits what lies outside the central part evenly between both ends: 95 gives a tail of 2.5,
    // hence the 2.5th and 97.5th percentiles, and 100 gives 0 and 100, the extremes of the pool.
    const double tail = (100.0 - p) / 2.0;
    vb::without_gil(pool.size(), [&] {
        velmora::core::stats::member_percentile(pool.data(), members, cells, tail, low.data());
        velmora::core::stats::member_percentile(pool.data(), members, cells, 100.0 - tail, high.data());
        ce::enclose(point.data(), cells, low.data(), high.data());
    });
    // Output-major, then row, then (lower, upper): the layout of a bagged-bounds pool.
    const bool one = f.k == 1;
    py::array_t<double> out =
        one ? py::array_t<double>({static_cast<py::ssize_t>(n), py::ssize_t(2)})
            : py::array_t<double>({static_cast<py::ssize_t>(f.k), static_cast<py::ssize_t>(n), py::ssize_t(2)});
    double* o = out.mutable_data();
    for (std::size_t j = 0; j < f.k; ++j)
        for (std::size_t r = 0; r < n; ++r) {
            // Moves from row-major input to output-major pairs. With n = 10 and k = 2, output 1 of
            // row 3 is read at index 7 and written at 26 (lower) and 27 (upper). For one output j
            // is 0, and the same formula fills the (n, 2) array.
            o[(j * n + r) * 2] = low[r * f.k + j];
            o[(j * n + r) * 2 + 1] = high[r * f.k + j];
        }
    return std::move(out);
}

py::object multi_output_tags(py::handle cls, py::object est) {
    // cls must be the class that defines the calling method, not the type of est: for an instance
    // of a subclass, super() would find that same method again and recurse without end.
    py::object tags = vb::import_attr("builtins", "super")(cls, est).attr("__sklearn_tags__")();
    tags.attr("target_tags").attr("multi_output") = true;
    return tags;
}

// ------------------------------------------------------------ default DAG

py::object default_stages() {
    // The classes are imported when the function runs, and each call builds new estimators, so
    // callers may change the returned lists without affecting a later search.
    auto cls = [](const char* mod, const char* name) { return vb::import_attr(mod, name); };
    py::list scaling, regressors;
    // Without a function argument FunctionTransformer passes its input through unchanged, which
    // gives the unscaled variant a step of its own.
    scaling.append(py::make_tuple("skipscaling", cls("sklearn.preprocessing", "FunctionTransformer")()));
    scaling.append(py::make_tuple("standardscaler", cls("sklearn.preprocessing", "StandardScaler")()));
    regressors.append(py::make_tuple("linearregression", cls("sklearn.linear_model", "LinearRegression")()));
    regressors.append(py::make_tuple("ridge", cls("sklearn.linear_model", "Ridge")(py::arg("random_state") = 42)));
    // Uses scikit-learn's default of 5 neighbours. With fewer than 5 training rows its holdout
    // prediction raises, and the search then logs this pipeline as failed and goes on.
    regressors.append(py::make_tuple("kneighborsregressor", cls("sklearn.neighbors", "KNeighborsRegressor")()));
    regressors.append(py::make_tuple(
        "extratreesregressor",
        // Leaves of at least 5 rows and half the lags per split: windowed rows are noisy and
        // many, and fully grown trees over every lag cost ten times as much for no gain.
        cls("sklearn.ensemble", "ExtraTreesRegressor")(py::arg("n_estimators") = 100, py::arg("min_samples_leaf") = 5,
                                                       py::arg("max_features") = 0.5, py::arg("random_state") = 42)));
    py::list stages;
    stages.append(scaling);
    stages.append(regressors);
    return std::move(stages);
}

}  // namespace velmora::auto_ensemble_regressor
