// The search back-end modules of the path search (velmora.deps.zarn.pipeline.
// execution_types.*) that run on the single-node search: each defines a synchronous
// function and its `_async` twin over one table of keywords, and hands the work to the
// single-node search's module functions, so that every back-end plans, cross-validates,
// refits and reports progress the same way.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

constexpr const char* kSingleNodeSearch = "velmora.deps.zarn.pipeline.execution_types.zarn_single_node_search";

// One call of a back-end: its arguments by name (X, y and every keyword of its table)
// and its result queue (None for the synchronous function).
using SearchRun = std::function<py::object(py::dict args, py::object result_queue)>;

// Defines `name(X, y, <keywords>)`, which returns run(args, None), and
// `name_async(X, y, <keywords>, result_queue=None)`, which calls run(args, result_queue)
// and returns None.
inline void def_search_backend(py::module_ m, const std::string& name, const Params& keywords, SearchRun run,
                               const char* doc, const char* async_doc) {
    Params params = {arg("X"), arg("y")};
    params.insert(params.end(), keywords.begin(), keywords.end());
    auto by_name = [params](const py::args& a) {
        py::dict d;
        for (std::size_t i = 0; i < params.size(); ++i) d[py::str(params[i].name)] = a[i];
        return d;
    };
    def(m, name.c_str(), params,
        py::cpp_function([by_name, run](const py::args& a) { return run(by_name(a), py::none()); }), doc);
    params.push_back(arg("result_queue", py::none()));
    def(m, (name + "_async").c_str(), params, py::cpp_function([by_name, run](const py::args& a) -> py::object {
            run(by_name(a), a[a.size() - 1]);
            return py::none();
        }),
        async_doc);
}

// The parameters of the single-node search, in its order (its asynchronous form takes
// them by position, then evn_config and the queue).
inline const std::vector<const char*>& single_node_search_names() {
    static const std::vector<const char*> names = {"X",
                                                   "y",
                                                   "param_grid",
                                                   "num_option_per_pipeline",
                                                   "n_jobs",
                                                   "pre_dispatch",
                                                   "paths",
                                                   "cv",
                                                   "scorer",
                                                   "mode",
                                                   "groups",
                                                   "max_eval_time_minute",
                                                   "random_state",
                                                   "total_execution_time",
                                                   "pipeline_type",
                                                   "pipeline_init_param",
                                                   "verbosity"};
    return names;
}

// A parameter of the single-node search from a back-end call's arguments (or its
// cross_val_score); one that the back-end does not take gets a neutral value: one job, no groups, no limit of one
// evaluation, no time budget (-1), scikit-learn's Pipeline, no pipeline settings, no
// fold-scoring function of the caller's.  X, y, paths and mode must be given.
inline py::object search_value(const py::dict& args, const char* name) {
    if (args.contains(name)) return args[name];
    const std::string n = name;
    if (n == "n_jobs") return py::int_(1);
    if (n == "pre_dispatch") return py::str("2*n_jobs");
    if (n == "total_execution_time") return py::int_(-1);
    if (n == "num_option_per_pipeline") return py::int_(10);
    if (n == "cv") return py::int_(3);
    if (n == "verbosity") return py::str("low");
    if (n == "groups" || n == "max_eval_time_minute" || n == "random_state" || n == "pipeline_type" ||
        n == "pipeline_init_param" || n == "cross_val_score" || n == "scorer" || n == "param_grid")
        return py::none();
    raise(exc_TypeError(), "the search needs the argument " + n);
}

// The single-node search on a back-end call's arguments (other names are not handed
// over).  Without a queue: its four items; with one: its asynchronous form, reporting on
// the queue.
inline py::object single_node_search(const py::dict& args, py::object result_queue) {
    py::dict kw;
    py::list positional;
    for (const char* name : single_node_search_names()) {
        kw[name] = search_value(args, name);
        positional.append(kw[name]);
    }
    py::object scoring_function = search_value(args, "cross_val_score");
    if (!truth(result_queue)) {
        kw["cross_val_score"] = scoring_function;
        return import_from(kSingleNodeSearch, "zarn_single_node_search")(**kw);
    }
    positional.append(py::none());  // evn_config
    positional.append(std::move(result_queue));
    import_from(kSingleNodeSearch, "zarn_single_node_search_async")(*positional,
                                                                    py::arg("cross_val_score") = scoring_function);
    return py::none();
}

// The same search with the six items of the distributed back-ends (the four above, the
// evaluation time of every path's best setting, one activation record per evaluated
// setting); `args` names `cross_val_score` too.  With a queue, the six items so far
// after every refitted path.
inline py::object single_node_search_with_activations(const py::dict& args, py::object result_queue) {
    py::dict kw;
    for (const char* name : single_node_search_names()) kw[name] = search_value(args, name);
    kw["cross_val_score"] = search_value(args, "cross_val_score");
    kw["result_queue"] = std::move(result_queue);
    return import_from(kSingleNodeSearch, "_search_with_activations")(**kw);
}

// The keyword tables of the back-ends, each in the order the path search hands it over.
// Every table ends with the run's settings that its first form lacked (the time budget,
// the population size, the worker count, the groups, the pipeline class and its
// settings, the caller's fold-scoring function), so that every back-end searches with
// the settings of the run.
enum class SearchKeywords {
    Sampled,       // rbfopt, hyperband
    Bayesian,      // bayesian
    Evolutionary,  // evolutionary
    Cluster,       // ray, dummy
    Serverless,    // lithops
};

inline Params search_keywords(SearchKeywords which) {
    const Param param_grid = arg("param_grid", py::none()), paths = arg("paths", py::none()), cv = arg("cv", 3),
                scorer = arg("scorer", py::none()), pre_dispatch = arg("pre_dispatch", "2*n_jobs"),
                n_jobs = arg("n_jobs", 1), num = arg("num_option_per_pipeline", 10),
                max_eval = arg("max_eval_time_minute", 2), seed = arg("random_state", py::none()),
                verbosity = arg("verbosity", "low"), mode = arg("mode", "random"), groups = arg("groups", py::none()),
                cvs = arg("cross_val_score", py::none()), env = arg("evn_config", py::none()),
                total = arg("total_execution_time", 10), upload = arg("upload_data", true),
                ptype = arg("pipeline_type", py::none()), pinit = arg("pipeline_init_param", py::none());
    // Every back-end keeps the run's time budget; those whose table had no budget take it
    // with no budget (-1) when a direct caller gives none.  The distributed stand-ins take
    // every processor (-1) when a direct caller gives no worker count.
    const Param budget = arg("total_execution_time", -1), workers = arg("n_jobs", -1);
    switch (which) {
        case SearchKeywords::Sampled:
            return {param_grid, paths, cv,     scorer, pre_dispatch, n_jobs, num,  seed,
                    verbosity,  budget, groups, ptype, pinit,        cvs,    max_eval};
        case SearchKeywords::Bayesian:
            return {param_grid, paths,  cv,     scorer, pre_dispatch, n_jobs, num, max_eval,
                    seed,       verbosity, budget, groups, ptype,      pinit,  cvs};
        case SearchKeywords::Evolutionary:
            return {param_grid, paths,  cv,  scorer, pre_dispatch, n_jobs, max_eval, seed,
                    verbosity,  budget, num, groups, ptype,        pinit,  cvs};
        case SearchKeywords::Cluster:
            return {total, param_grid, num,  paths,     cv,      scorer, max_eval, mode,
                    groups, cvs,       env,  seed,      verbosity, workers, ptype,  pinit};
        case SearchKeywords::Serverless: break;
    }
    return {param_grid, num,  paths,  cv,        scorer, max_eval, mode,  groups, cvs,
            env,        upload, seed, verbosity, ptype,  pinit,    budget, workers};
}

// The keywords the path search hands a back-end, in its order.
inline std::vector<std::string> handed_keywords(SearchKeywords which) {
    std::vector<std::string> names;
    for (const Param& p : search_keywords(which)) names.push_back(p.name);
    return names;
}

// A back-end that is the single-node search in one mode ("random", "halving_random").
inline SearchRun search_in_mode(const char* mode) {
    return [mode](py::dict args, py::object result_queue) {
        args["mode"] = mode;
        return single_node_search(args, std::move(result_queue));
    };
}

// Worker processes of the local stand-ins of the distributed back-ends: the job count of
// the environment configuration's "TUNING_PARAM" entry when there is one (the entry the
// path search reads for its own job count, and which takes the place of the run's), else
// the run's n_jobs.
inline py::object configured_workers(py::handle evn_config, py::object n_jobs) {
    if (!evn_config.is_none() && contains(evn_config, py::str("TUNING_PARAM"))) {
        py::object tuning = evn_config[py::str("TUNING_PARAM")];
        if (contains(tuning, py::str("n_jobs"))) return tuning[py::str("n_jobs")];
    }
    return n_jobs;
}

// Where the tasks of a distributed back-end's local stand-in run.
enum class Workers {
    Configured,  // worker processes, as many as configured_workers gives
    InProcess,   // one after another in the calling process
    IfUploaded,  // as Configured when the call's upload_data is true, else InProcess
};

// A back-end that is the single-node search with activation records (six items), its
// tasks run where `workers` says.
inline SearchRun search_with_activations(Workers workers) {
    return [workers](py::dict args, py::object result_queue) {
        const bool local =
            workers == Workers::InProcess || (workers == Workers::IfUploaded && !truth(args["upload_data"]));
        args["n_jobs"] = local ? py::object(py::int_(1)) : configured_workers(args["evn_config"], args["n_jobs"]);
        return single_node_search_with_activations(args, std::move(result_queue));
    };
}

}  // namespace velmora::bind
