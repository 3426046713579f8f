// velmora.deps.zarn.pipeline.execution_types.zarn_single_node_search: the path search on
// one machine.  Every path becomes a pipeline (pipeline_type(steps, **pipeline_init_param)
// with fresh clones of the path's estimators); its candidate settings come from the grid
// entries that name its steps ("<step>__<parameter>"): all of them ("exhaustive") or a
// sample of num_option_per_pipeline ("random").  Each (path, candidate) is
// cross-validated in a joblib process worker; the best candidate of every path is then
// refitted on all rows.  "halving_exhaustive" and "halving_random" run scikit-learn's
// successive-halving searches path by path instead.
//
// The plan, the evaluation of one candidate and the refit are module functions, shared
// with the Spark search, so that a path's candidates and scores are the same everywhere.
// `_search_with_activations` is the same search reporting, besides the four usual
// items, the evaluation time of every path's best setting and one activation record per
// evaluated setting; the local stand-ins of the distributed back-ends (ray, serverless,
// dummy) are made of it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/chained.hpp"
#include "bind/toolkit.hpp"
#include "core/numeric/lazy_shuffle.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::single_node_search {
namespace {

vb::ModuleRef this_module;

py::object logger() { return this_module.get("LOGGER"); }

bool talkative(py::handle verbosity) { return vb::is_text(verbosity, "medium") || vb::is_text(verbosity, "high"); }

// One grid per path (the path's steps' entries), through the one expansion the path
// search's summary uses too.
py::list path_grids(py::handle paths, py::handle param_grid) {
    py::object gen = vb::import_from("velmora.deps.zarn.utils.glitch_seeder", "gen_pipeline_and_grid");
    return py::list(vb::unpack(gen(paths, param_grid), 2)[1]);
}

// The candidate settings of every path: a list (one entry per path) of lists of dicts.
py::object search_plan(py::object paths, py::object param_grid, py::object mode, py::object num_option_per_pipeline,
                       py::object random_state) {
    py::object ParameterGrid = vb::import_attr("sklearn.model_selection", "ParameterGrid");
    py::object ParameterSampler = vb::import_attr("sklearn.model_selection", "ParameterSampler");
    const bool random = vb::is_text(mode, "random") || vb::is_text(mode, "halving_random");
    if (!random && !vb::is_text(mode, "exhaustive") && !vb::is_text(mode, "halving_exhaustive"))
        vb::raise(vb::exc_ValueError(),
                  "mode must be \"exhaustive\" or \"random\", got " + py::repr(mode).cast<std::string>());
    long long n_options = 0;
    if (random) {
        n_options = vb::to_index(num_option_per_pipeline);
        if (n_options < 1)
            vb::raise(vb::exc_ValueError(), "num_option_per_pipeline must be at least 1 for a random search, got " +
                                                std::to_string(n_options));
    }
    py::list plan;
    for (py::handle grid : path_grids(paths, param_grid)) {
        py::object all = ParameterGrid(grid);
        const auto size = static_cast<long long>(py::len(all));
        if (!random || size <= n_options) {
            plan.append(py::list(all));
        } else {
            plan.append(py::list(
                ParameterSampler(grid, py::arg("n_iter") = n_options, py::arg("random_state") = random_state)));
        }
    }
    return plan;
}

py::object path_text(py::handle path);
py::object cross_validate_candidate(py::object pipeline, py::object X, py::object y, py::object cv, py::object scorer,
                                    py::object groups, py::object cross_val_score);

// A new pipeline of the path's steps (fresh clones: paths share estimator objects; a
// pass-through step stays one) with the candidate's settings.
py::object build_pipeline(py::object path, py::object params, py::object pipeline_type,
                          py::object pipeline_init_param) {
    py::list steps = vb::cloned_steps(path);
    py::dict init = pipeline_init_param.is_none() ? py::dict() : py::dict(pipeline_init_param);
    py::object pipeline = pipeline_type(steps, **init);
    if (py::len(params) > 0) pipeline.attr("set_params")(**py::dict(params));
    return pipeline;
}

// The warnings recorded while `body` runs, shown again afterwards; the first one's text
// is the reason of a NaN score when nothing was raised (a failed fold or scoring).
py::object with_recorded_warnings(const std::function<py::object()>& body, std::string& first) {
    py::object warnings = vb::import("warnings");
    py::object recorder = warnings.attr("catch_warnings")(py::arg("record") = true);
    py::list seen(recorder.attr("__enter__")());
    warnings.attr("simplefilter")("always");
    py::object result;
    try {
        result = body();
    } catch (py::error_already_set& e) {
        vb::clean_up_during(e, logger(), "restoring the warning filters",
                            [&] { recorder.attr("__exit__")(py::none(), py::none(), py::none()); });
        throw;
    } catch (...) {
        vb::clean_up_during(nullptr, logger(), "restoring the warning filters",
                            [&] { recorder.attr("__exit__")(py::none(), py::none(), py::none()); });
        throw;
    }
    recorder.attr("__exit__")(py::none(), py::none(), py::none());
    for (py::handle w : seen) {
        if (first.empty()) first = py::str(w.attr("message")).cast<std::string>();
        warnings.attr("warn_explicit")(w.attr("message"), w.attr("category"), w.attr("filename"), w.attr("lineno"));
    }
    return result;
}

// Cross-validates one candidate: ((mean score, its standard deviation, mean fit time,
// mean score time), why it failed).  A candidate that fails scores NaN (with the reason
// as a warning) instead of ending the whole search; the reason is empty for a score.
// With a cross_val_score function of the caller's, that function gives the fold scores.
std::pair<py::object, std::string> evaluate_with_reason(py::object path, py::object params, py::object X, py::object y,
                                                        py::object cv, py::object scorer, py::object groups,
                                                        py::object pipeline_type, py::object pipeline_init_param,
                                                        py::object cross_val_score) {
    py::object nan = py::float_(NAN);
    std::string reason;
    py::object figures;
    // A pipeline that cannot be built is a mistake of the search's settings, not of one
    // candidate: it ends the search.
    py::object pipeline = build_pipeline(path, params, pipeline_type, pipeline_init_param);
    try {
        figures = with_recorded_warnings(
            [&] { return cross_validate_candidate(pipeline, X, y, cv, scorer, groups, cross_val_score); }, reason);
    } catch (py::error_already_set& e) {
        // Every fold failed: the setting scores NaN, with the reason as a warning.
        if (!e.matches(PyExc_Exception)) throw;
        reason = py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
        vb::warn(vb::import_attr("sklearn.exceptions", "FitFailedWarning"),
                 "Path " + path_text(path).cast<std::string>() + " failed: " + reason);
        return {py::make_tuple(nan, nan, nan, nan), reason};
    }
    if (!std::isnan(vb::to_real(figures[py::int_(0)]))) return {figures, std::string()};
    if (reason.empty()) reason = "the cross-validation score is NaN";
    return {figures, reason};
}

py::object evaluate_candidate(py::object path, py::object params, py::object X, py::object y, py::object cv,
                              py::object scorer, py::object groups, py::object pipeline_type,
                              py::object pipeline_init_param, py::object cross_val_score, py::object with_reason) {
    auto [figures, reason] = evaluate_with_reason(path, params, X, y, cv, scorer, groups, pipeline_type,
                                                  pipeline_init_param, cross_val_score);
    if (!vb::truth(with_reason)) return figures;
    py::tuple f = figures;
    return py::make_tuple(f[0], f[1], f[2], f[3],
                          reason.empty() ? py::object(py::none()) : py::object(py::str(reason)));
}

py::object cross_validate_candidate(py::object pipeline, py::object X, py::object y, py::object cv, py::object scorer,
                                    py::object groups, py::object cross_val_score) {
    py::object np = vb::import("numpy");
    py::object nan = py::float_(NAN);
    if (!cross_val_score.is_none()) {
        auto t0 = std::chrono::steady_clock::now();
        py::object scores = np.attr("asarray")(cross_val_score(pipeline, X, y, py::arg("groups") = groups,
                                                               py::arg("cv") = cv, py::arg("scoring") = scorer),
                                               py::arg("dtype") = "float64");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return py::make_tuple(np.attr("mean")(scores), np.attr("std")(scores), py::float_(seconds), nan);
    }
    py::object res = vb::import_attr("sklearn.model_selection", "cross_validate")(
        pipeline, X, y, py::arg("groups") = groups, py::arg("scoring") = scorer, py::arg("cv") = cv,
        py::arg("n_jobs") = 1, py::arg("error_score") = nan);
    py::object scores = res["test_score"];
    return py::make_tuple(np.attr("mean")(scores), np.attr("std")(scores), np.attr("mean")(res["fit_time"]),
                          np.attr("mean")(res["score_time"]));
}

bool past(py::handle deadline) {
    return !deadline.is_none() && vb::import_attr("time", "time")().cast<double>() > deadline.cast<double>();
}

// The path's pipeline with the chosen settings, fitted on every row; None without a fit
// when the deadline (seconds since the epoch, or None) has passed.
py::object refit(py::object path, py::object params, py::object X, py::object y, py::object pipeline_type,
                 py::object pipeline_init_param, py::object deadline) {
    if (past(deadline)) return py::none();
    py::object pipeline = build_pipeline(path, params, pipeline_type, pipeline_init_param);
    pipeline.attr("fit")(X, y);
    return pipeline;
}

// One evaluation as a worker runs it: the four figures of _evaluate_candidate, then when
// it started (seconds since the epoch), how long it took, which process ran it, why it
// failed (None for a score) and whether it was skipped: a task that reaches its worker
// after the deadline (seconds since the epoch, or None) is not evaluated.
py::object timed_evaluate(py::object path, py::object params, py::object X, py::object y, py::object cv,
                          py::object scorer, py::object groups, py::object pipeline_type,
                          py::object pipeline_init_param, py::object cross_val_score, py::object deadline) {
    const double start = vb::import_attr("time", "time")().cast<double>();
    py::object pid = vb::import_attr("os", "getpid")();
    py::object nan = py::float_(NAN);
    if (past(deadline))
        return py::make_tuple(nan, nan, nan, nan, py::float_(start), py::float_(0.0), pid, py::none(), true);
    const auto t0 = std::chrono::steady_clock::now();
    auto [figures, reason] = evaluate_with_reason(path, params, X, y, cv, scorer, groups, pipeline_type,
                                                  pipeline_init_param, cross_val_score);
    py::tuple r = figures;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return py::make_tuple(r[0], r[1], r[2], r[3], py::float_(start), py::float_(seconds), pid,
                          reason.empty() ? py::object(py::none()) : py::object(py::str(reason)), false);
}

// Index of the best candidate of a path (largest mean, NaN never chosen); -1 when every
// candidate scored NaN or none was evaluated.
long long best_of(const std::vector<double>& means) {
    long long best = -1;
    for (std::size_t i = 0; i < means.size(); ++i)
        if (!std::isnan(means[i]) && (best < 0 || means[i] > means[static_cast<std::size_t>(best)]))
            best = static_cast<long long>(i);
    return best;
}

double minutes_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60.0;
}

py::object path_text(py::handle path) {
    py::list names;
    for (py::handle step : path) names.append(py::str(step[py::int_(0)]));
    return py::str(" -> ").attr("join")(names);
}

// The candidate settings of one path.
py::list path_plan(py::handle path, py::handle param_grid, py::handle mode, py::handle num_option_per_pipeline,
                   py::handle random_state) {
    py::list one;
    one.append(path);
    py::list plan = search_plan(
        one, py::reinterpret_borrow<py::object>(param_grid), py::reinterpret_borrow<py::object>(mode),
        py::reinterpret_borrow<py::object>(num_option_per_pipeline), py::reinterpret_borrow<py::object>(random_state));
    return plan[0];
}

// How many settings the plan of every path holds, without making the plans: a path's
// grid is the product of its step names' entries, so the count of each name is worked
// out once.
long long count_settings(py::list paths, py::object param_grid, py::object mode, py::object num_option_per_pipeline) {
    py::object ParameterGrid = vb::import_attr("sklearn.model_selection", "ParameterGrid");
    const bool random = vb::is_text(mode, "random") || vb::is_text(mode, "halving_random");
    const long long cap = random ? vb::to_index(num_option_per_pipeline) : -1;
    py::dict per_name;
    auto count_of = [&](py::handle name) -> long long {
        if (!per_name.contains(name)) {
            py::list one_step_path;
            one_step_path.append(py::make_tuple(py::make_tuple(name, py::none())));
            per_name[name] = py::int_(py::len(ParameterGrid(path_grids(one_step_path, param_grid)[0])));
        }
        return per_name[name].cast<long long>();
    };
    long long total = 0;
    for (py::handle path : paths) {
        py::set names;
        for (py::handle step : path) names.add(step[py::int_(0)]);
        long long size = 1;
        for (py::handle name : names) size *= count_of(name);
        total += cap >= 0 ? std::min(size, cap) : size;
    }
    return total;
}

// The order in which a search visits its paths: the catalogue's order, or for a random
// search an order drawn from random_state (a seed, a numpy RandomState or None, as
// scikit-learn takes it), so that a budget that covers part of a large graph samples
// all of it instead of its first paths.  Indices are drawn as they are needed.
class PathOrder {
public:
    PathOrder(std::size_t n, bool shuffled, py::handle random_state) : n_(n) {
        if (!shuffled) return;
        py::object rs = vb::import_attr("sklearn.utils", "check_random_state")(random_state);
        const auto seed =
            rs.attr("randint")(0, py::int_(std::uint64_t{1} << 62), py::arg("dtype") = "int64").cast<std::uint64_t>();
        shuffle_ = std::make_unique<core::numeric::LazyShuffle>(n, seed);
    }
    bool more() const { return shuffle_ ? shuffle_->more() : next_ < n_; }
    std::size_t next() { return shuffle_ ? shuffle_->next() : next_++; }

private:
    std::size_t n_, next_ = 0;
    std::unique_ptr<core::numeric::LazyShuffle> shuffle_;
};

// The tasks handed to joblib, made one at a time as workers take them, path after path
// in the search's order: a path's plan is made when its first task is, and none is made
// once the time budget is spent.  Each task carries the deadline too, so that one that
// joblib dispatched ahead is skipped by its worker.
class Tasks final : public vb::GeneratorSource {
public:
    Tasks(py::list paths, py::tuple plan_args, py::tuple fixed, py::object delayed, py::object deadline,
          PathOrder order)
        : paths_(std::move(paths)),
          plan_args_(std::move(plan_args)),
          fixed_(std::move(fixed)),
          delayed_(std::move(delayed)),
          deadline_(std::move(deadline)),
          path_order_(std::move(order)) {}
    py::object next() override {
        if (past(deadline_)) {
            stopped_ = true;
            return py::object();
        }
        while (!candidates_ || c_ >= py::len(candidates_)) {
            if (!path_order_.more()) return py::object();
            p_ = path_order_.next();
            py::list plan = path_plan(paths_[p_], plan_args_[0], plan_args_[1], plan_args_[2], plan_args_[3]);
            plans_[p_] = plan;
            candidates_ = plan;
            c_ = 0;
        }
        order_.emplace_back(p_, c_);
        py::object params = candidates_[py::int_(c_++)];
        py::object fn = delayed_(this_module.get("_timed_evaluate"));
        const py::tuple& f = fixed_;
        return fn(paths_[p_], params, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], deadline_);
    }
    // The (path, setting) of the i-th task handed out.
    std::pair<std::size_t, std::size_t> task(std::size_t i) const { return order_[i]; }
    // The plans of the paths reached so far.
    const std::map<std::size_t, py::list>& plans() const { return plans_; }
    bool stopped() const { return stopped_; }

private:
    py::list paths_;
    py::tuple plan_args_, fixed_;
    py::object delayed_, deadline_;
    PathOrder path_order_;
    py::object candidates_;  // null until the first path's plan is made
    std::size_t p_ = 0, c_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> order_;
    std::map<std::size_t, py::list> plans_;
    bool stopped_ = false;
};

int joblib_verbose(py::handle verbosity) { return vb::is_text(verbosity, "high") ? 5 : 0; }

// The cumulative item of an asynchronous run: (best pipelines so far, their scores,
// number of combinations, their standard deviations), in path order.
void put_progress(py::handle queue, py::object ests, py::object scores, py::object n, py::object stds) {
    // Copies: the queue pickles the item later, in its feeder thread, while the lists grow.
    if (vb::truth(queue))
        queue.attr("put")(py::make_tuple(ests.attr("copy")(), scores.attr("copy")(), n, stds.attr("copy")()));
}

[[noreturn]] void no_score(std::size_t evaluated, const std::string& first_failure, py::handle budget);

// Path by path; no path is started once the deadline has passed (its pipeline is then
// None and its score NaN).
py::object halving_search(py::list paths, py::object param_grid, py::object X, py::object y, py::object n_jobs,
                          py::object pre_dispatch, py::object cv, py::object scorer, bool random,
                          py::object num_option_per_pipeline, py::object groups, py::object random_state,
                          py::object pipeline_type, py::object pipeline_init_param, py::object verbosity,
                          py::object queue, py::object deadline, py::object budget) {
    py::exec("import sklearn.experimental.enable_halving_search_cv");
    py::object ms = py::module_::import("sklearn.model_selection");
    py::object np = vb::import("numpy");
    // Every path's slot holds None and NaN until the path is searched.
    const std::size_t n = py::len(paths);
    py::list ests, scores, stds;
    for (std::size_t i = 0; i < n; ++i) {
        ests.append(py::none());
        scores.append(np.attr("nan"));
        stds.append(np.attr("nan"));
    }
    long long combinations = 0;
    std::size_t searched = 0, scored = 0;
    std::string first_failure;
    // Progress reports the paths searched so far as a run from the first path (an item as
    // long as the paths is the result): in a random order, the run up to the first path
    // not reached yet.
    std::vector<char> done(n, 0);
    std::size_t prefix = 0, reported = 0;
    auto progress = [&] {
        while (prefix < n && done[prefix]) ++prefix;
        if (prefix == reported) return;
        reported = prefix;
        py::slice head(0, static_cast<py::ssize_t>(prefix), 1);
        put_progress(queue, ests[head], scores[head], py::int_(combinations), stds[head]);
    };
    PathOrder order(n, random, random_state);
    while (order.more()) {
        const std::size_t i = order.next();
        done[i] = 1;
        if (past(deadline)) break;  // the paths not searched keep None and NaN
        ++searched;
        py::object pipeline = build_pipeline(paths[i], py::dict(), pipeline_type, pipeline_init_param);
        py::list one;
        one.append(paths[i]);
        py::object grid = path_grids(one, param_grid)[0];
        // A grid key that the path's pipeline does not take ends the search, as in the
        // other modes (the halving searches would score the path NaN and go on).
        py::object settings = ms.attr("ParameterGrid")(grid);
        if (py::len(settings) > 0)
            build_pipeline(paths[i], settings[py::int_(0)], pipeline_type, pipeline_init_param);
        py::object search;
        if (random) {
            // Never more candidates than the path's grid holds: halving plans its
            // resources from the count, and a count above the grid's size would leave
            // the last round on a small part of the rows; the rounds end on every row.
            const long long size = static_cast<long long>(py::len(ms.attr("ParameterGrid")(grid)));
            const long long candidates = std::min<long long>(size, vb::to_index(num_option_per_pipeline));
            search = ms.attr("HalvingRandomSearchCV")(
                pipeline, grid, py::arg("n_candidates") = candidates, py::arg("min_resources") = "exhaust",
                py::arg("cv") = cv, py::arg("scoring") = scorer, py::arg("n_jobs") = n_jobs,
                py::arg("random_state") = random_state, py::arg("error_score") = py::float_(NAN),
                py::arg("verbose") = joblib_verbose(verbosity));
        } else {
            search = ms.attr("HalvingGridSearchCV")(pipeline, grid, py::arg("cv") = cv, py::arg("scoring") = scorer,
                                                    py::arg("n_jobs") = n_jobs, py::arg("random_state") = random_state,
                                                    py::arg("error_score") = py::float_(NAN),
                                                    py::arg("verbose") = joblib_verbose(verbosity));
        }
        (void)pre_dispatch;
        try {
            search.attr("fit")(X, y, py::arg("groups") = groups);
            py::object results = search.attr("cv_results_");
            combinations += static_cast<long long>(py::len(results["params"]));
            ests[i] = search.attr("best_estimator_");
            scores[i] = search.attr("best_score_");
            stds[i] = results["std_test_score"][search.attr("best_index_")];
            if (std::isnan(vb::to_real(search.attr("best_score_")))) {
                if (first_failure.empty())
                    first_failure = "path " + path_text(paths[i]).cast<std::string>() + ": every setting scored NaN";
            } else {
                ++scored;
            }
        } catch (py::error_already_set& e) {
            // Every candidate of the path failed (refit impossible): the path scores NaN.
            if (!e.matches(PyExc_Exception)) throw;
            if (first_failure.empty())
                first_failure = "path " + path_text(paths[i]).cast<std::string>() + ": " +
                                py::str(e.type().attr("__name__")).cast<std::string>() + ": " +
                                py::str(e.value()).cast<std::string>();
            logger().attr("warning")("Path %s failed: %s", path_text(paths[i]), py::str(e.value()));
            ests[i] = pipeline;
        }
        if (talkative(verbosity))
            logger().attr("info")("Path %d/%d (%s): best score %s", i + 1, py::len(paths), path_text(paths[i]),
                                  scores[i]);
        progress();
    }
    if (searched < n)
        logger().attr("warning")(
            "The time budget of %s minutes was spent: %d of %d paths were searched, %d parameter settings evaluated",
            budget, static_cast<long long>(searched), static_cast<long long>(n), combinations);
    if (scored == 0) no_score(searched, first_failure, budget);
    if (reported < n) put_progress(queue, ests, scores, py::int_(combinations), stds);
    return py::make_tuple(ests, scores, combinations, stds);
}

// What a search reports besides the four usual items, when asked: the evaluation time
// of every path's best setting and one activation record per evaluated setting.
struct Activations {
    py::list best_times, records;
};

// One activation record: which setting of which path ran, where, when, for how long and
// with what outcome.
py::dict activation_record(std::size_t id, std::size_t p, py::handle path, py::handle params,
                           const std::vector<py::object>& r) {
    py::dict a;
    a["activation_id"] = py::int_(id);
    a["path_index"] = py::int_(p);
    a["pipeline"] = path_text(path);
    a["params"] = py::dict(py::reinterpret_borrow<py::object>(params));
    a["score"] = r[0];
    a["score_std"] = r[1];
    a["fit_time"] = r[2];
    a["score_time"] = r[3];
    a["start"] = r[4];
    a["duration"] = r[5];
    a["worker"] = r[6];
    a["status"] = std::isnan(vb::to_real(r[0])) ? "failed" : "success";
    return a;
}

// The progress item of an asynchronous run, with the activation figures so far when the
// search keeps them.
void put_progress(py::handle queue, py::object ests, py::object scores, py::object n, py::object stds,
                  const Activations* act) {
    if (act == nullptr) return put_progress(queue, ests, scores, n, stds);
    if (vb::truth(queue))
        queue.attr("put")(py::make_tuple(ests.attr("copy")(), scores.attr("copy")(), n, stds.attr("copy")(),
                                         act->best_times.attr("copy")(), act->records.attr("copy")()));
}

// The error of a search in which no evaluation gave a score: what failed first, so that
// a search over data it cannot use never ends as if it had a result.
[[noreturn]] void no_score(std::size_t evaluated, const std::string& first_failure, py::handle budget) {
    if (evaluated == 0)
        vb::raise(vb::exc_ValueError(),
                  budget.is_none()
                      ? std::string("The search evaluated no parameter setting: no path has a setting to evaluate "
                                    "(a grid entry with an empty list of values?)")
                      : "The time budget of " + py::str(budget).cast<std::string>() +
                            " minutes was spent before any parameter setting was evaluated");
    vb::raise(vb::exc_ValueError(), "All the " + std::to_string(evaluated) +
                                        " evaluations of the search failed; the first failure: " + first_failure);
}

// What the search knows of one path that it reached.
struct PathStats {
    std::vector<double> means, sds, durations;
};

py::object run_search(py::object X, py::object y, py::object param_grid, py::object num_option_per_pipeline,
                      py::object n_jobs, py::object pre_dispatch, py::object paths_in, py::object cv, py::object scorer,
                      py::object mode, py::object groups, py::object max_eval_time_minute, py::object random_state,
                      py::object total_execution_time, py::object pipeline_type, py::object pipeline_init_param,
                      py::object verbosity, py::object queue, py::object cross_val_score = py::none(),
                      Activations* act = nullptr) {
    if (paths_in.is_none()) vb::raise(vb::exc_ValueError(), "paths must be given: the paths of the stage graph");
    py::list paths(paths_in);
    if (pipeline_type.is_none()) pipeline_type = vb::import_attr("sklearn.pipeline", "Pipeline");
    py::object np = vb::import("numpy");
    const double started = vb::import_attr("time", "time")().cast<double>();
    py::object budget = py::none(), deadline = py::none();
    if (!total_execution_time.is_none() && !vb::eq(total_execution_time, py::int_(-1))) {
        budget = py::float_(vb::to_real(total_execution_time));
        deadline = py::float_(started + budget.cast<double>() * 60.0);
    }
    if (vb::is_text(mode, "halving_exhaustive") || vb::is_text(mode, "halving_random")) {
        search_plan(py::list(), param_grid, mode, num_option_per_pipeline, random_state);  // checks mode and count
        if (!cross_val_score.is_none())
            vb::raise(vb::exc_ValueError(),
                      "cross_val_score (set_cross_val_score) cannot score a successive-halving search, which "
                      "cross-validates every round on its own subsample of the rows: set it to None, or use a search "
                      "type that cross-validates every setting on all rows (complete, random, bayesian, rbfopt, "
                      "evolutionary, serverless, ray, dummy)");
        return halving_search(paths, param_grid, X, y, n_jobs, pre_dispatch, cv, scorer,
                              vb::is_text(mode, "halving_random"), num_option_per_pipeline, groups, random_state,
                              pipeline_type, pipeline_init_param, verbosity, queue, deadline, budget);
    }
    search_plan(py::list(), param_grid, mode, num_option_per_pipeline, random_state);  // checks mode and count
    const long long combinations = count_settings(paths, param_grid, mode, num_option_per_pipeline);
    double eval_limit = NAN;
    if (!max_eval_time_minute.is_none()) eval_limit = vb::to_real(max_eval_time_minute);

    py::object joblib = vb::import("joblib");
    py::tuple fixed = py::make_tuple(X, y, cv, scorer, groups, pipeline_type, pipeline_init_param, cross_val_score);
    auto source = std::make_unique<Tasks>(
        paths, py::make_tuple(param_grid, mode, num_option_per_pipeline, random_state), fixed, joblib.attr("delayed"),
        deadline, PathOrder(py::len(paths), vb::is_text(mode, "random"), random_state));
    Tasks* tasks = source.get();
    py::object step = vb::generator_step(std::move(source));
    py::object task_gen = py::module_::import("builtins").attr("iter")(step, vb::generator_end());
    // One task per dispatch: a batch would hand a worker several evaluations at once.
    py::object parallel = joblib.attr("Parallel")(py::arg("n_jobs") = n_jobs, py::arg("pre_dispatch") = pre_dispatch,
                                                  py::arg("batch_size") = 1, py::arg("return_as") = "generator",
                                                  py::arg("verbose") = joblib_verbose(verbosity));
    const auto t0 = std::chrono::steady_clock::now();
    const bool talk = talkative(verbosity);
    py::object log = logger();
    if (talk)
        log.attr("info")("Searching %d paths, %d parameter settings, %s folds each", py::len(paths), combinations,
                         py::str(cv));

    // Results arrive in task order, so a path is complete when the next one starts (paths
    // in the search's order, which is not the catalogue's for a random search).
    std::map<std::size_t, PathStats> stats;
    std::size_t slow = 0, received = 0, evaluated = 0, skipped = 0, failed = 0;
    std::string first_failure;
    auto report_path = [&](std::size_t p) {
        if (!talk || stats.count(p) == 0) return;
        const auto& m = stats[p].means;
        long long b = best_of(m);
        log.attr("info")("Path %d/%d (%s): %d settings, best score %s (%.1f s so far)", p + 1, py::len(paths),
                         path_text(paths[p]), m.size(),
                         b < 0 ? py::object(py::str("nan")) : py::object(py::float_(m[static_cast<std::size_t>(b)])),
                         minutes_since(t0) * 60.0);
    };
    std::size_t last_path = 0;
    bool any_path = false;
    for (py::handle res : parallel(task_gen)) {
        auto [p, c] = tasks->task(received++);
        if (any_path && p != last_path) report_path(last_path);
        last_path = p;
        any_path = true;
        auto v = vb::unpack(res, 9);
        if (vb::truth(v[8])) {  // reached its worker after the deadline
            ++skipped;
            continue;
        }
        ++evaluated;
        PathStats& st = stats[p];
        st.means.push_back(vb::to_real(v[0]));
        st.sds.push_back(vb::to_real(v[1]));
        st.durations.push_back(vb::to_real(v[5]));
        if (!v[7].is_none()) ++failed;
        if (first_failure.empty() && !v[7].is_none())
            first_failure = "path " + path_text(paths[p]).cast<std::string>() + " with " +
                            py::repr(tasks->plans().at(p)[c]).cast<std::string>() + ": " +
                            py::str(v[7]).cast<std::string>();
        if (act != nullptr)
            act->records.append(activation_record(received - 1, p, paths[p], tasks->plans().at(p)[c], v));
        const double seconds = vb::to_real(v[2]) + (std::isnan(vb::to_real(v[3])) ? 0.0 : vb::to_real(v[3]));
        if (!std::isnan(eval_limit) && seconds > eval_limit * 60.0) ++slow;
    }
    if (any_path) report_path(last_path);
    if (tasks->stopped() || skipped > 0)
        log.attr("warning")("The time budget of %s minutes was spent: %d of %d parameter settings were evaluated",
                            total_execution_time, static_cast<long long>(evaluated), combinations);
    if (slow > 0)
        log.attr("warning")("%d parameter settings took longer than max_eval_time_minute=%s per fold on average",
                            static_cast<long long>(slow), max_eval_time_minute);

    // The best setting of every path reached; none at all is an error.
    std::map<std::size_t, std::size_t> chosen;
    for (const auto& [p, st] : stats) {
        const long long b = best_of(st.means);
        if (b >= 0) chosen[p] = static_cast<std::size_t>(b);
    }
    if (chosen.empty()) no_score(evaluated, first_failure, budget);
    // The workers' own warnings do not reach this process: the failures are told here.
    if (failed > 0)
        log.attr("warning")("%d of %d evaluated parameter settings failed (scored NaN); the first failure: %s",
                            static_cast<long long>(failed), static_cast<long long>(evaluated), first_failure);

    // The number of combinations a search reports is the count of settings it evaluated
    // (one cross-validation each, failed ones included; not those the budget skipped).
    const long long evaluated_settings = static_cast<long long>(evaluated);

    // Refit the best setting of every path on all rows, in worker processes too.  The
    // overall best path (first of the largest score) is always refitted; the others
    // only while the budget lasts, else they keep their score with an unfitted pipeline.
    std::size_t overall = chosen.begin()->first;
    for (const auto& [p, c] : chosen)
        if (stats[p].means[c] > stats[overall].means[chosen[overall]]) overall = p;
    py::list refit_jobs;
    std::vector<std::size_t> refit_paths;
    for (const auto& [p, c] : chosen) {
        refit_paths.push_back(p);
        refit_jobs.append(joblib.attr("delayed")(this_module.get("_refit"))(
            paths[p], tasks->plans().at(p)[c], X, y, pipeline_type, pipeline_init_param,
            p == overall ? py::object(py::none()) : deadline));
    }
    py::list ests, scores, stds;
    auto add_unfitted = [&](std::size_t p) {
        // A path whose every evaluated setting failed keeps its (unfitted) first setting and
        // NaN; a path that the budget left without any evaluated setting (not planned, or
        // every task of it skipped) has no pipeline (None).
        auto plan = tasks->plans().find(p);
        if (plan == tasks->plans().end() || stats.count(p) == 0) {
            ests.append(py::none());
        } else {
            py::object params = py::len(plan->second) > 0 ? py::object(plan->second[0]) : py::object(py::dict());
            ests.append(build_pipeline(paths[p], params, pipeline_type, pipeline_init_param));
        }
        scores.append(np.attr("nan"));
        stds.append(np.attr("nan"));
        if (act != nullptr) act->best_times.append(np.attr("nan"));
    };
    auto flush_unscored = [&](std::size_t upto) {
        while (static_cast<std::size_t>(py::len(ests)) < upto) add_unfitted(py::len(ests));
    };
    std::size_t next_refit = 0;
    for (py::handle fitted : parallel(refit_jobs)) {
        const std::size_t p = refit_paths[next_refit++];
        flush_unscored(p);
        const std::size_t c = chosen[p];
        const PathStats& st = stats[p];
        if (fitted.is_none())
            ests.append(build_pipeline(paths[p], tasks->plans().at(p)[c], pipeline_type, pipeline_init_param));
        else
            ests.append(fitted);
        scores.append(py::float_(st.means[c]));
        stds.append(py::float_(st.sds[c]));
        if (act != nullptr) act->best_times.append(py::float_(st.durations[c]));
        put_progress(queue, ests, scores, py::int_(evaluated_settings), stds, act);
    }
    const std::size_t before = py::len(ests);
    flush_unscored(py::len(paths));
    if (py::len(ests) != before) put_progress(queue, ests, scores, py::int_(evaluated_settings), stds, act);
    if (talk) log.attr("info")("Search finished in %.1f s", minutes_since(t0) * 60.0);
    if (act != nullptr) return py::make_tuple(ests, scores, evaluated_settings, stds, act->best_times, act->records);
    return py::make_tuple(ests, scores, evaluated_settings, stds);
}

// The search that keeps activation records; "halving" modes have no per-setting
// evaluations to record, so only "exhaustive" and "random" are taken.
py::object search_with_activations(py::object X, py::object y, py::object param_grid,
                                   py::object num_option_per_pipeline, py::object n_jobs, py::object pre_dispatch,
                                   py::object paths, py::object cv, py::object scorer, py::object mode,
                                   py::object groups, py::object max_eval_time_minute, py::object random_state,
                                   py::object total_execution_time, py::object pipeline_type,
                                   py::object pipeline_init_param, py::object verbosity, py::object cross_val_score,
                                   py::object queue) {
    if (!vb::is_text(mode, "exhaustive") && !vb::is_text(mode, "random"))
        vb::raise(vb::exc_ValueError(),
                  "mode must be \"exhaustive\" or \"random\", got " + py::repr(mode).cast<std::string>());
    Activations act;
    return run_search(X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, paths, cv, scorer, mode, groups,
                      max_eval_time_minute, random_state, total_execution_time, pipeline_type, pipeline_init_param,
                      verbosity, queue, cross_val_score, &act);
}

}  // namespace
}  // namespace velmora::single_node_search

PYBIND11_MODULE(zarn_single_node_search, m) {
    using namespace velmora::single_node_search;
    this_module.set(m);
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(m.attr("__name__"));
    py::object Pipeline = vb::import_attr("sklearn.pipeline", "Pipeline");

    vb::def(m, "_search_plan",
            {vb::arg("paths"), vb::arg("param_grid"), vb::arg("mode"), vb::arg("num_option_per_pipeline"),
             vb::arg("random_state")},
            &search_plan, "The candidate settings of every path (a list of lists of dicts).");
    vb::def(
        m, "_path_order", {vb::arg("n_paths"), vb::arg("mode"), vb::arg("random_state")},
        [](py::object n_paths, py::object mode, py::object random_state) -> py::object {
            const long long n = vb::to_index(n_paths);
            if (n < 0) vb::raise(vb::exc_ValueError(), "n_paths must be at least 0, got " + std::to_string(n));
            PathOrder order(static_cast<std::size_t>(n), vb::is_text(mode, "random"), random_state);
            py::list out;
            while (order.more()) out.append(py::int_(order.next()));
            return std::move(out);
        },
        "The order in which the search visits n_paths paths: catalogue order, or for mode \"random\"\n"
        "an order drawn from random_state.");
    vb::def(m, "_build_pipeline",
            {vb::arg("path"), vb::arg("params"), vb::arg("pipeline_type"), vb::arg("pipeline_init_param")},
            &build_pipeline, "A new pipeline of the path's steps (clones) with the settings.");
    vb::def(m, "_evaluate_candidate",
            {vb::arg("path"), vb::arg("params"), vb::arg("X"), vb::arg("y"), vb::arg("cv"), vb::arg("scorer"),
             vb::arg("groups"), vb::arg("pipeline_type"), vb::arg("pipeline_init_param"),
             vb::arg("cross_val_score", py::none()), vb::arg("with_reason", false)},
            &evaluate_candidate,
            "(mean score, score std, mean fit time, mean score time) of one setting; with_reason adds\n"
            "why it failed (None for a score).");
    vb::def(m, "_timed_evaluate",
            {vb::arg("path"), vb::arg("params"), vb::arg("X"), vb::arg("y"), vb::arg("cv"), vb::arg("scorer"),
             vb::arg("groups"), vb::arg("pipeline_type"), vb::arg("pipeline_init_param"),
             vb::arg("cross_val_score", py::none()), vb::arg("deadline", py::none())},
            &timed_evaluate,
            "The four figures of _evaluate_candidate, then start (epoch seconds), duration, the process\n"
            "id of the worker, why it failed (None for a score) and whether it was skipped (the task\n"
            "reached its worker after the deadline, in epoch seconds).");
    vb::def(
        m, "_raise_no_score", {vb::arg("evaluated"), vb::arg("first_failure"), vb::arg("budget")},
        [](py::object evaluated, py::object first_failure, py::object budget) -> py::object {
            no_score(static_cast<std::size_t>(vb::to_index(evaluated)), first_failure.cast<std::string>(), budget);
        },
        "Raises the ValueError of a search in which no evaluation gave a score.");
    vb::def(m, "_refit",
            {vb::arg("path"), vb::arg("params"), vb::arg("X"), vb::arg("y"), vb::arg("pipeline_type"),
             vb::arg("pipeline_init_param"), vb::arg("deadline", py::none())},
            &refit,
            "The path's pipeline with the settings, fitted on every row; None, without a fit, once the\n"
            "deadline (seconds since the epoch) has passed.");

    vb::def(
        m, "zarn_single_node_search",
        {vb::arg("X"), vb::arg("y"), vb::arg("param_grid", py::none()), vb::arg("num_option_per_pipeline", 10),
         vb::arg("n_jobs", 1), vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("paths", py::none()), vb::arg("cv", 3),
         vb::arg("scorer", py::none()), vb::arg("mode", "exhaustive"), vb::arg("groups", py::none()),
         vb::arg("max_eval_time_minute", 2), vb::arg("random_state", py::none()), vb::arg("total_execution_time", 10),
         vb::arg("pipeline_type", Pipeline), vb::arg("pipeline_init_param", py::none()), vb::arg("verbosity", "low"),
         vb::arg("evn_config", py::none()), vb::arg("cross_val_score", py::none())},
        [](py::object X, py::object y, py::object grid, py::object num, py::object n_jobs, py::object pre,
           py::object paths, py::object cv, py::object scorer, py::object mode, py::object groups, py::object max_eval,
           py::object seed, py::object total, py::object ptype, py::object pinit, py::object verbosity, py::object,
           py::object cvs) -> py::object {
            return run_search(X, y, grid, num, n_jobs, pre, paths, cv, scorer, mode, groups, max_eval, seed, total,
                              ptype, pinit, verbosity, py::none(), cvs);
        },
        "Searches every path: (best pipeline of each path, its score, number of settings,\n"
        "score standard deviations).  cross_val_score, when given, gives the fold scores of every\n"
        "setting (not taken by the halving modes).");
    vb::def(
        m, "zarn_single_node_search_async",
        {vb::arg("X"), vb::arg("y"), vb::arg("param_grid"), vb::arg("num_option_per_pipeline"), vb::arg("n_jobs"),
         vb::arg("pre_dispatch"), vb::arg("paths"), vb::arg("cv"), vb::arg("scoring"), vb::arg("mode"),
         vb::arg("groups"), vb::arg("max_eval_time_minute"), vb::arg("random_state"), vb::arg("total_execution_time"),
         vb::arg("pipeline_type"), vb::arg("pipeline_init_param"), vb::arg("verbosity"), vb::arg("evn_config"),
         vb::arg("result_queue"), vb::arg("cross_val_score", py::none())},
        [](py::object X, py::object y, py::object grid, py::object num, py::object n_jobs, py::object pre,
           py::object paths, py::object cv, py::object scorer, py::object mode, py::object groups, py::object max_eval,
           py::object seed, py::object total, py::object ptype, py::object pinit, py::object verbosity, py::object,
           py::object queue, py::object cvs) -> py::object {
            run_search(X, y, grid, num, n_jobs, pre, paths, cv, scorer, mode, groups, max_eval, seed, total, ptype,
                       pinit, verbosity, queue, cvs);
            return py::none();
        },
        "The same search, putting the results so far on result_queue after every refitted path.");
    vb::def(m, "_search_with_activations",
            {vb::arg("X"), vb::arg("y"), vb::arg("param_grid"), vb::arg("num_option_per_pipeline"), vb::arg("n_jobs"),
             vb::arg("pre_dispatch"), vb::arg("paths"), vb::arg("cv"), vb::arg("scorer"), vb::arg("mode"),
             vb::arg("groups"), vb::arg("max_eval_time_minute"), vb::arg("random_state"),
             vb::arg("total_execution_time"), vb::arg("pipeline_type"), vb::arg("pipeline_init_param"),
             vb::arg("verbosity"), vb::arg("cross_val_score", py::none()), vb::arg("result_queue", py::none())},
            &search_with_activations,
            "The search (\"exhaustive\" or \"random\") with six items: the usual four, the evaluation\n"
            "time of every path's best setting (seconds; NaN without a score) and one activation\n"
            "record (a dict) per evaluated setting.  With result_queue, the six items so far after\n"
            "every refitted path.");
}
