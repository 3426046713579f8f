// velmora.deps.zarn.pipeline.execution_types.zarn_spark_search: the path search on Spark.
// The same plan, evaluation and refit as the single-node search (its module functions),
// with every (path, setting) cross-validated as one Spark task and the best setting of
// every path refitted as one task more.  The data reach the workers once, as a broadcast
// variable.  The time budget is kept as on one machine: a task that starts after the
// deadline is skipped on its executor, so a run overruns its budget by at most one
// evaluation per executor slot; the best path is always refitted, the others only while
// the budget lasts.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bind/chained.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::spark_search {
namespace {

vb::ModuleRef this_module;

constexpr const char* kSingleNode = "velmora.deps.zarn.pipeline.execution_types.zarn_single_node_search";

py::object single_node(const char* name) { return vb::import_from(kSingleNode, name); }

// One Spark task: cross-validates (path, setting) on the broadcast data; the single-node
// search's nine figures (skipped when the task starts after the deadline, in epoch seconds).
py::object spark_evaluate(py::object task, py::object data, py::object cv, py::object scorer, py::object pipeline_type,
                          py::object pipeline_init_param, py::object cross_val_score, py::object deadline) {
    py::object timed = single_node("_timed_evaluate");
    // Past the deadline the task is skipped before it loads the broadcast data.
    if (!deadline.is_none() && vb::import_attr("time", "time")().cast<double>() > deadline.cast<double>())
        return timed(task[py::int_(0)], task[py::int_(1)], py::none(), py::none(), cv, scorer, py::none(),
                     pipeline_type, pipeline_init_param, cross_val_score, deadline);
    auto xyg = vb::unpack(data.attr("value"), 3);
    return timed(task[py::int_(0)], task[py::int_(1)], xyg[0], xyg[1], cv, scorer, xyg[2], pipeline_type,
                 pipeline_init_param, cross_val_score, deadline);
}

// One Spark task: the path's pipeline with the chosen setting, fitted on every row; None
// once the task's own deadline (its third element, None for none) has passed.
py::object spark_refit(py::object task, py::object data, py::object pipeline_type, py::object pipeline_init_param) {
    auto xyg = vb::unpack(data.attr("value"), 3);
    return single_node("_refit")(task[py::int_(0)], task[py::int_(1)], xyg[0], xyg[1], pipeline_type,
                                 pipeline_init_param, task[py::int_(2)]);
}

py::object path_text(py::handle path) {
    py::list names;
    for (py::handle step : path) names.append(py::str(step[py::int_(0)]));
    return py::str(" -> ").attr("join")(names);
}

py::object run_search(py::object X, py::object y, py::object sc, py::object param_grid,
                      py::object num_option_per_pipeline, py::object paths_in, py::object cv, py::object scorer,
                      py::object max_eval_time_minute, py::object mode, py::object groups, py::object cross_val_score,
                      py::object pipeline_type, py::object pipeline_init_param, py::object random_state,
                      py::object verbosity, py::object total_execution_time, py::object queue) {
    if (paths_in.is_none()) vb::raise(vb::exc_ValueError(), "paths must be given: the paths of the stage graph");
    if (!vb::is_text(mode, "exhaustive") && !vb::is_text(mode, "random"))
        vb::raise(vb::exc_ValueError(),
                  "mode must be \"exhaustive\" or \"random\" on Spark, got " + py::repr(mode).cast<std::string>());
    py::list paths(paths_in);
    if (pipeline_type.is_none()) pipeline_type = vb::import_attr("sklearn.pipeline", "Pipeline");
    if (sc.is_none()) sc = vb::import_from("pyspark", "SparkContext").attr("getOrCreate")();
    py::object np = vb::import("numpy");
    py::object partial = vb::import_attr("functools", "partial");
    py::object log = this_module.get("LOGGER");
    const bool talk = vb::is_text(verbosity, "medium") || vb::is_text(verbosity, "high");
    py::object clock = vb::import_attr("time", "monotonic");
    const double t0 = clock().cast<double>();
    // The deadline in epoch seconds, which the executors read from their own clocks.
    py::object budget = py::none(), deadline = py::none();
    if (!total_execution_time.is_none() && !vb::eq(total_execution_time, py::int_(-1))) {
        budget = py::float_(vb::to_real(total_execution_time));
        deadline = py::float_(vb::import_attr("time", "time")().cast<double>() + budget.cast<double>() * 60.0);
    }

    py::list plan = single_node("_search_plan")(paths, param_grid, mode, num_option_per_pipeline, random_state);
    // Tasks path after path in the search's order (drawn from random_state for a random
    // search, so that a budget samples the whole graph), results kept by path.
    py::list tasks;
    std::vector<std::size_t> task_path;
    for (py::handle index : single_node("_path_order")(py::len(plan), mode, random_state)) {
        const auto p = index.cast<std::size_t>();
        for (py::handle params : plan[p]) {
            tasks.append(py::make_tuple(paths[p], params));
            task_path.push_back(p);
        }
    }
    const auto combinations = static_cast<long long>(py::len(tasks));
    if (talk)
        log.attr("info")("Spark search: %d paths, %d parameter settings on %s", py::len(paths), combinations,
                         sc.attr("master"));

    py::object data = sc.attr("broadcast")(py::make_tuple(X, y, groups));
    py::list ests, scores, stds, fit_times, score_times;
    // What the search reports as its number of combinations: the settings it evaluated
    // (all that it planned, unless the budget stopped it).
    long long evaluated_settings = combinations;
    try {
        py::list results;
        if (combinations > 0) {
            py::object fn = partial(this_module.get("_spark_evaluate"), py::arg("data") = data, py::arg("cv") = cv,
                                    py::arg("scorer") = scorer, py::arg("pipeline_type") = pipeline_type,
                                    py::arg("pipeline_init_param") = pipeline_init_param,
                                    py::arg("cross_val_score") = cross_val_score, py::arg("deadline") = deadline);
            if (deadline.is_none()) {
                const long long slices = std::min<long long>(combinations, 1000);
                results = sc.attr("parallelize")(tasks, slices).attr("map")(fn).attr("collect")();
            } else {
                // With a budget the tasks go in waves of two per executor slot, and no wave is
                // sent once the deadline has passed: a task costs its Python worker some
                // time even when it is skipped, which hundreds of them would add up.
                const long long wave = std::max<long long>(1, 2 * vb::to_index(sc.attr("defaultParallelism")));
                py::object now = vb::import_attr("time", "time");
                for (long long start = 0; start < combinations; start += wave) {
                    if (start > 0 && now().cast<double>() > deadline.cast<double>()) {
                        py::object nan = py::float_(NAN);
                        for (long long i = start; i < combinations; ++i)
                            results.append(py::make_tuple(nan, nan, nan, nan, now(), py::float_(0.0), py::none(),
                                                          py::none(), true));
                        break;
                    }
                    py::object chunk = tasks[py::slice(start, std::min(start + wave, combinations), 1)];
                    py::list done = sc.attr("parallelize")(chunk, py::len(chunk)).attr("map")(fn).attr("collect")();
                    for (py::handle r : done) results.append(r);
                }
            }
        }
        // Best setting of every path: largest mean score, NaN never chosen.
        std::vector<long long> best(py::len(paths), -1);
        std::vector<double> best_mean(py::len(paths), NAN);
        std::vector<char> reached(py::len(paths), 0);  // at least one setting evaluated
        std::string first_failure;
        bool any = false;
        std::size_t failed = 0, skipped = 0;
        for (std::size_t i = 0; i < py::len(results); ++i) {
            const std::size_t p = task_path[i];
            if (vb::truth(results[i][py::int_(8)])) {  // started after the deadline
                ++skipped;
                continue;
            }
            reached[p] = 1;
            const double m = vb::to_real(results[i][py::int_(0)]);
            if (!std::isnan(m) && (best[p] < 0 || m > best_mean[p])) {
                best[p] = static_cast<long long>(i);
                best_mean[p] = m;
                any = true;
            }
            py::object reason = results[i][py::int_(7)];
            if (!reason.is_none()) ++failed;
            if (first_failure.empty() && !reason.is_none())
                first_failure = "path " + path_text(paths[p]).cast<std::string>() + " with " +
                                py::repr(tasks[i][py::int_(1)]).cast<std::string>() + ": " +
                                py::str(reason).cast<std::string>();
        }
        const std::size_t evaluated = py::len(results) - skipped;
        evaluated_settings = static_cast<long long>(evaluated);
        if (skipped > 0)
            log.attr("warning")("The time budget of %s minutes was spent: %d of %d parameter settings were evaluated",
                                total_execution_time, static_cast<long long>(evaluated), combinations);
        // No setting gave a score: the search has no result, and says why.
        if (!any) single_node("_raise_no_score")(evaluated, first_failure, budget);
        // The executors' warnings do not reach the driver: the failures are told here.
        if (failed > 0)
            log.attr("warning")("%d of %d evaluated parameter settings failed (scored NaN); the first failure: %s",
                                static_cast<long long>(failed), static_cast<long long>(evaluated), first_failure);
        // The overall best path (first of the largest score) is always refitted; the
        // others only while the budget lasts.
        std::size_t overall = py::len(paths);
        for (std::size_t p = 0; p < py::len(paths); ++p)
            if (best[p] >= 0 && (overall == py::len(paths) || best_mean[p] > best_mean[overall])) overall = p;
        py::list refit_tasks;
        for (std::size_t p = 0; p < py::len(paths); ++p)
            if (best[p] >= 0) {
                py::object task = tasks[static_cast<std::size_t>(best[p])];
                refit_tasks.append(py::make_tuple(task[py::int_(0)], task[py::int_(1)],
                                                  p == overall ? py::object(py::none()) : deadline));
            }
        py::list fitted;
        if (py::len(refit_tasks) > 0) {
            py::object fn =
                partial(this_module.get("_spark_refit"), py::arg("data") = data,
                        py::arg("pipeline_type") = pipeline_type, py::arg("pipeline_init_param") = pipeline_init_param);
            fitted = sc.attr("parallelize")(refit_tasks, py::len(refit_tasks)).attr("map")(fn).attr("collect")();
        }
        std::size_t next = 0;
        double slowest = 0.0;
        for (std::size_t p = 0; p < py::len(paths); ++p) {
            if (best[p] < 0) {
                // No usable score: a path whose every evaluated setting failed keeps the
                // unfitted pipeline of its first setting; one that the budget left without
                // any evaluated setting has none (None).  Both score NaN.
                py::object params = py::len(plan[p]) > 0 ? py::object(py::list(plan[p])[0]) : py::object(py::dict());
                ests.append(reached[p]
                                ? single_node("_build_pipeline")(paths[p], params, pipeline_type, pipeline_init_param)
                                : py::object(py::none()));
                for (py::list* l : {&scores, &stds, &fit_times, &score_times}) l->append(np.attr("nan"));
            } else {
                py::object r = results[static_cast<std::size_t>(best[p])];
                py::object pipeline = fitted[next++];
                if (pipeline.is_none())  // the budget was spent: the setting's unfitted pipeline
                    pipeline =
                        single_node("_build_pipeline")(paths[p], tasks[static_cast<std::size_t>(best[p])][py::int_(1)],
                                                       pipeline_type, pipeline_init_param);
                ests.append(pipeline);
                scores.append(r[py::int_(0)]);
                stds.append(r[py::int_(1)]);
                fit_times.append(r[py::int_(2)]);
                score_times.append(r[py::int_(3)]);
            }
            if (talk)
                log.attr("info")("Path %d/%d (%s): best score %s", p + 1, py::len(paths), path_text(paths[p]),
                                 scores[p]);
        }
        for (py::handle r : results) {
            const double f = vb::to_real(r[py::int_(2)]);
            if (!std::isnan(f)) slowest = std::max(slowest, f);
        }
        if (!max_eval_time_minute.is_none() && slowest > vb::to_real(max_eval_time_minute) * 60.0)
            log.attr("warning")("Some parameter settings took longer than max_eval_time_minute=%s per fold",
                                max_eval_time_minute);
    } catch (py::error_already_set& e) {
        // Releasing the data can fail too once Spark is gone: the search's own error is raised.
        vb::clean_up_during(e, log, "releasing the broadcast data", [&] { data.attr("unpersist")(); });
        throw;
    } catch (...) {
        vb::clean_up_during(nullptr, log, "releasing the broadcast data", [&] { data.attr("unpersist")(); });
        throw;
    }
    data.attr("unpersist")();
    if (talk) log.attr("info")("Spark search finished in %.1f s", clock().cast<double>() - t0);
    py::tuple out = py::make_tuple(ests, scores, evaluated_settings, stds, fit_times, score_times);
    if (vb::truth(queue)) queue.attr("put")(out);
    return out;
}

}  // namespace
}  // namespace velmora::spark_search

PYBIND11_MODULE(zarn_spark_search, m) {
    using namespace velmora::spark_search;
    this_module.set(m);
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(m.attr("__name__"));
    py::object Pipeline = vb::import_attr("sklearn.pipeline", "Pipeline");

    vb::def(m, "_spark_evaluate",
            {vb::arg("task"), vb::arg("data"), vb::arg("cv"), vb::arg("scorer"), vb::arg("pipeline_type"),
             vb::arg("pipeline_init_param"), vb::arg("cross_val_score"), vb::arg("deadline", py::none())},
            &spark_evaluate,
            "Spark task: the single-node search's _timed_evaluate figures of one (path, setting),\n"
            "skipped when it starts after the deadline (epoch seconds).");
    vb::def(m, "_spark_refit",
            {vb::arg("task"), vb::arg("data"), vb::arg("pipeline_type"), vb::arg("pipeline_init_param")}, &spark_refit,
            "Spark task: the path's pipeline with the setting, fitted on every row; None once the\n"
            "task's deadline (its third element, epoch seconds or None) has passed.");

    vb::Params params = {vb::arg("X"),
                         vb::arg("y"),
                         vb::arg("sc", py::none()),
                         vb::arg("param_grid", py::none()),
                         vb::arg("num_option_per_pipeline", 10),
                         vb::arg("paths", py::none()),
                         vb::arg("cv", 3),
                         vb::arg("scorer", py::none()),
                         vb::arg("max_eval_time_minute", 2),
                         vb::arg("mode", "exhaustive"),
                         vb::arg("groups", py::none()),
                         vb::arg("cross_val_score", py::none()),
                         vb::arg("pipeline_type", Pipeline),
                         vb::arg("pipeline_init_param", py::none()),
                         vb::arg("random_state", py::none()),
                         vb::arg("verbosity", "low"),
                         vb::arg("evn_config", py::none()),
                         vb::arg("total_execution_time", -1)};
    vb::def(
        m, "zarn_spark_search", params,
        [](py::object X, py::object y, py::object sc, py::object grid, py::object num, py::object paths, py::object cv,
           py::object scorer, py::object max_eval, py::object mode, py::object groups, py::object cvs, py::object ptype,
           py::object pinit, py::object seed, py::object verbosity, py::object, py::object total) -> py::object {
            return run_search(X, y, sc, grid, num, paths, cv, scorer, max_eval, mode, groups, cvs, ptype, pinit, seed,
                              verbosity, total, py::none());
        },
        "Searches every path on Spark: (best pipeline of each path, its score, number of settings,\n"
        "score standard deviations, mean fit times, mean score times).  total_execution_time is the\n"
        "budget in minutes (-1: none): no evaluation starts after it.");
    params.push_back(vb::arg("result_queue", py::none()));
    vb::def(
        m, "zarn_spark_search_async", params,
        [](py::object X, py::object y, py::object sc, py::object grid, py::object num, py::object paths, py::object cv,
           py::object scorer, py::object max_eval, py::object mode, py::object groups, py::object cvs, py::object ptype,
           py::object pinit, py::object seed, py::object verbosity, py::object, py::object total,
           py::object queue) -> py::object {
            run_search(X, y, sc, grid, num, paths, cv, scorer, max_eval, mode, groups, cvs, ptype, pinit, seed,
                       verbosity, total, queue);
            return py::none();
        },
        "The same search, putting its complete result on result_queue.");
}
