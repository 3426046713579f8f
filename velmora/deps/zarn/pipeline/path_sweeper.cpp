// velmora.deps.zarn.pipeline.path_sweeper: PathSweeper, the pipeline path search.  It
// holds a stage graph of alternative (name, estimator) steps, hands the cross-validated
// search over every path to a search back-end chosen by the execution type, keeps the
// best pipeline and score of every path and of the whole search, and fits, predicts and
// scores with the best one.  A search can also run in a child process whose results are
// collected piece by piece (execute_async / get_result).
//
// Run state: -1 "not started", 0 "started", 1 "completed".  A run that fails, is stopped
// or is refused by the dispatch gives the object back the state it had before the run,
// so an object is never locked out of later runs.
#include "bind/chained.hpp"
#include "path_sweeper_parts/common.hpp"

namespace velmora::path_sweeper {

vb::ModuleRef this_module;

py::object logger() { return this_module.get("LOGGER"); }
std::string state_name(py::handle self) {
    return py::str(self.attr("_execution_states")[self.attr("_current_execution_state")]).cast<std::string>();
}
void record_failure(py::handle self, const std::string& text) { self.attr("_run_failure") = py::str(text); }

namespace {

// ---------------------------------------------------------------- construction

py::object init(py::object self, py::object graphtype) {
    self.attr("number_of_combinations") = 0;
    self.attr("pipeline_id") = this_module.get("glitch_seeder").attr("create_pipeline_id")();
    self.attr("cv") = 3;
    for (const char* name :
         {"groups", "best_score", "best_estimator", "scoring", "best_estimators", "best_scores", "best_scores_std",
          "best_fit_time", "best_score_time", "execution_time_for_best_estimators", "activations", "time_column",
          "id_column", "label_column", "label_prefix"})
        self.attr(name) = py::none();
    self.attr("param_grid") = this_module.get("KnobLattice")(py::arg("gridtype") = "empty");
    self.attr("_cross_val_score") = py::none();
    self.attr("_pipeline_type") = this_module.get("Pipeline");
    self.attr("_pipeline_init_param") = py::dict();
    self.attr("graphtype") = graphtype;
    self.attr("_zarngraph") = this_module.get("ZARNGraph")(py::arg("graphtype") = graphtype);
    self.attr("_evn_config") = py::dict();
    self.attr("single_node_n_jobs") = py::none();
    py::dict states;
    states[py::int_(-1)] = "not started";
    states[py::int_(0)] = "started";
    states[py::int_(1)] = "completed";
    self.attr("_execution_states") = states;
    self.attr("_current_execution_state") = -1;
    // The asynchronous run of this object: its own child process and queue, and the
    // state to give back when that run fails or is stopped.
    self.attr("_task") = py::none();
    self.attr("_result_queue") = py::none();
    self.attr("_state_before_run") = -1;
    // The attributes that the items of that run's back-end fill, in item order.
    self.attr("_result_attributes") = py::none();
    // How the last run ended without a result ("The search ..."), told by every get_result
    // until a new run starts; and whether get_result has said that the run has finished.
    self.attr("_run_failure") = py::none();
    self.attr("_end_told") = false;
    return py::none();
}

// The child process and its queue cannot be pickled or copied: copies of the object
// (pickles, deep copies) carry no asynchronous run.  How the last run ended without a
// result is kept: a copy reports it as the object does, where it would otherwise hand
// out the emptied results of the failed run as a finished one (or None for ever).
py::object getstate(py::object self) {
    py::object base = vb::import_attr("sklearn.base", "BaseEstimator").attr("__getstate__")(self);
    py::dict state(base.attr("copy")());  // the base may hand over the live __dict__ itself
    if (state.contains("_task")) state["_task"] = py::none();
    if (state.contains("_result_queue")) state["_result_queue"] = py::none();
    return state;
}

// ---------------------------------------------------------------- stages and meta data

py::object create_graph(py::object self) {
    py::object DeprecationWarning = py::module_::import("builtins").attr("DeprecationWarning");
    this_module.get("warnings").attr("simplefilter")("always", DeprecationWarning);
    vb::warn(DeprecationWarning, "create_graph() method is deprecated. Use zarngraph.asimage() instead");
    return self.attr("_zarngraph").attr("asimage")();
}

py::object add_input_meta_data(py::object self, py::object time_column, py::object id_column, py::object label_column,
                               py::object label_prefix) {
    self.attr("time_column") = time_column;
    self.attr("id_column") = id_column;
    self.attr("label_column") = label_column;
    self.attr("label_prefix") = label_prefix;
    return py::none();
}

// ---------------------------------------------------------------- data-preparation hook

bool has_column(py::handle X, py::handle label) { return vb::contains(X.attr("columns"), label); }

py::object special_data_transforms(py::object self, py::object X, py::object y) {
    for (const char* name : {"time_column", "id_column"}) {
        py::object col = self.attr(name);
        if (!col.is_none() && has_column(X, col)) X = X.attr("drop")(col, py::arg("axis") = 1);
    }
    py::object label = self.attr("label_column");
    if (!label.is_none() && has_column(X, label)) {
        if (y.is_none()) y = X[label];
        X = X.attr("drop")(label, py::arg("axis") = 1);
    }
    py::object prefix = self.attr("label_prefix");
    if (!prefix.is_none()) {
        // A user error, not a failure of the host: raised as ValueError so that ordinary
        // handlers catch it.
        if (!y.is_none())
            vb::raise(
                vb::exc_ValueError(),
                "Multiple labels: labels can be indicated by one of                 label column or label prefix");
        auto parts = vb::unpack(this_module.get("data_label_split")(X, prefix), 2);
        X = parts[0];
        y = parts[1];
    }
    return py::make_tuple(X, y);
}

// ---------------------------------------------------------------- best results

py::object get_best_results(py::object, py::object best_estimators, py::object best_scores) {
    py::object np = this_module.get("np");
    // Every score NaN: no best (tested first, so that numpy does not warn about it).
    py::object values = np.attr("asarray")(best_scores, py::arg("dtype") = "float64");
    if (py::len(values) > 0 && vb::truth(np.attr("isnan")(values).attr("all")()))
        return py::make_tuple(py::none(), py::none());
    py::object m = np.attr("nanmax")(best_scores);
    py::list scores(best_scores);
    std::size_t i = 0;
    for (; i < py::len(scores); ++i)
        if (vb::eq(scores[i], m)) break;
    py::object copy = this_module.get("copy").attr("deepcopy");
    return py::make_tuple(copy(py::list(best_estimators)[i]), scores[i]);
}

py::object post_exec(py::object self, py::object verbosity) {
    self.attr("_current_execution_state") = 1;
    py::object log = logger();
    py::object seeder = this_module.get("glitch_seeder");
    if (vb::is_text(verbosity, "medium") || vb::is_text(verbosity, "high")) {
        if (!self.attr("label_column").is_none())
            log.attr("info")("ZARN pipeline execution for target: %s", self.attr("label_column"));
        seeder.attr("print_estimators_and_scores")(self.attr("best_estimators"), self.attr("best_scores"));
    }
    if (vb::truth(self.attr("best_scores"))) {
        auto pair =
            vb::unpack(self.attr("get_best_results")(self.attr("best_estimators"), self.attr("best_scores")), 2);
        self.attr("best_estimator") = pair[0];
        self.attr("best_score") = pair[1];
    }
    py::object logging = this_module.get("logging");
    if (vb::gt(log.attr("getEffectiveLevel")(), logging.attr("INFO"))) return py::none();
    if (vb::truth(self.attr("best_estimator"))) {
        py::dict values(self.attr("__dict__").attr("copy")());
        values["plstring"] = seeder.attr("get_pipeline_str")(self.attr("best_estimator"));
        values["number_of_paths"] = py::len(self.attr("_zarngraph").attr("paths"));
        const std::string pad(20, ' ');
        std::string tmpl;
        if (!self.attr("label_column").is_none())
            tmpl = "The best estimator for all {number_of_paths} pipeline paths\n" + pad +
                   "for target {label_column} is: {plstring} with a\n" + pad + "score of {best_score}";
        else
            tmpl = "The best estimator for all {number_of_paths} pipeline paths \n" + pad +
                   "is: {plstring} with a score of {best_score}";
        log.attr("info")(py::str(tmpl).attr("format")(**values));
    } else {
        log.attr("info")("No best estimator found (or set).");
    }
    return py::none();
}

// ---------------------------------------------------------------- pre-execution checks

py::object pre_exec(py::object self, py::object X, py::object y, py::object exectype, py::object verbosity,
                    py::object param_grid, py::object max_eval_time_minute, py::object total_execution_time) {
    py::object log = logger();
    if (state_name(self) == "started") {
        log.attr("warning")("The pipeline execution has already started.");
        return py::none();
    }
    py::object before = self.attr("_current_execution_state");
    self.attr("best_estimators") = py::list();
    self.attr("best_estimator") = py::none();
    self.attr("best_scores") = py::list();
    self.attr("best_scores_std") = py::list();
    self.attr("best_score") = py::none();
    self.attr("number_of_combinations") = 0;
    // What only some back-ends report (fit and score times, the evaluation time of every
    // path's best setting, activation records) is this run's too: none until it reports.
    for (const char* name : {"best_fit_time", "best_score_time", "execution_time_for_best_estimators", "activations"})
        self.attr(name) = py::none();
    self.attr("param_grid") = param_grid;
    self.attr("_state_before_run") = before;
    self.attr("_current_execution_state") = 0;
    // A new run: what the last one left to tell is forgotten.
    self.attr("_run_failure") = py::none();
    self.attr("_end_told") = false;
    try {
        check_time_limits(max_eval_time_minute, total_execution_time);
        auto xy = vb::unpack(self.attr("_specialdatatransforms")(X, y), 2);
        X = xy[0];
        y = xy[1];
        self.attr("param_grid") = param_grid;
        py::object groups = self.attr("groups");
        if (!groups.is_none() && py::len(X) != py::len(groups))
            vb::raise(vb::exc_ValueError(),
                      "Inconsistent number of samples in groups. It should be equal to number of samples in X.");
        py::object env = self.attr("_evn_config");
        if (vb::contains(env, py::str("TUNING_PARAM")) &&
            vb::contains(env[py::str("TUNING_PARAM")], py::str("n_jobs"))) {
            self.attr("single_node_n_jobs") = env[py::str("TUNING_PARAM")][py::str("n_jobs")];
            log.attr("info")("*****We reset n_jobs to evn_config[TUNING_PARAM][n_jobs]:*****");
        }
        if (vb::is_text(verbosity, "high")) {
            log.attr("info")("*****All pipeline paths in the graph are:*****");
            this_module.get("glitch_seeder").attr("print_paths")(self.attr("_zarngraph").attr("paths"));
        }
        if (vb::is_text(exectype, "serverless_search")) {
            py::object replace =
                vb::import_from("velmora.deps.zarn.pipeline.utils.lithops_helper", "replace_zarn_classes");
            self.attr("set_stages")(replace(self.attr("stages")));
        }
        py::object stages = self.attr("stages");
        if (vb::truth(stages)) {
            py::object last = stages[py::int_(-1)];
            for (py::handle step : last) {
                if (py::isinstance<py::list>(step)) continue;
                py::object est = step[py::int_(1)];
                // a pass-through step (None, "passthrough") has no settings
                if (!vb::hasattr(est, "get_params")) continue;
                if (!vb::contains(est.attr("get_params")(), py::str("base_learner"))) continue;
                py::object learner = est.attr("base_learner");
                if (!vb::contains(learner.attr("get_params")(), py::str("verbose"))) continue;
                learner.attr("set_params")(py::arg("verbose") =
                                               this_module.get("verbosity_to_verbose_mapping")(verbosity));
            }
        }
        if ((vb::is_text(exectype, "single_node_halving_complete_search") ||
             vb::is_text(exectype, "single_node_halving_random_search")) &&
            !halving_supported())
            log.attr("warning")(py::str("exectype=`") + py::str(exectype) +
                                py::str("` not supported for sklearn version lower than 0.24.2. Changing to "
                                        "exectype=`single_node_complete_search`."));
    } catch (py::error_already_set& e) {
        self.attr("_current_execution_state") = before;
        record_failure(self, "The last run failed: " + vb::cause_text(e));
        throw;
    }
    return py::make_tuple(X, y);
}

// ---------------------------------------------------------------- runs

// The run's values handed to a back-end caller: the search tuple, the serverless tuple
// (upload_data after verbosity) or the functional tuple, each with the queue last when
// there is one.
py::tuple caller_args(const Dispatch& d, const RunArgs& a, py::handle queue) {
    py::list args;
    if (d.kind == ArgsKind::Functional) {
        for (const py::object* v : {&a.X, &a.param_grid, &a.total_execution_time}) args.append(*v);
    } else {
        const py::object mode = py::str(d.mode);
        for (const py::object* v :
             {&a.X, &a.y, &a.param_grid, &a.num_option_per_pipeline, &a.n_jobs, &a.pre_dispatch, &mode,
              &a.max_eval_time_minute, &a.random_state, &a.total_execution_time, &a.verbosity})
            args.append(*v);
        if (d.kind == ArgsKind::Serverless) args.append(a.upload_data);
    }
    if (queue) args.append(queue);
    return py::tuple(args);
}

// The common start of both run methods: the checks of the settings, the pre-execution
// step, refusing clearly when a run of this object is in progress (rather than failing
// while taking the missing pair apart), and the run's values with X and y prepared.
RunArgs begin_run(py::object self, py::object X, py::object y, py::object exectype, py::object n_jobs,
                  py::object pre_dispatch, py::object verbosity, py::object param_grid,
                  py::object num_option_per_pipeline, py::object max_eval_time_minute, py::object upload_data,
                  py::object random_state, py::object total_execution_time) {
    check_run_settings(self, exectype, verbosity, n_jobs, max_eval_time_minute, total_execution_time);
    self.attr("_check_param_grid")(param_grid);
    py::object prepared =
        self.attr("_pre_exec")(X, y, exectype, verbosity, param_grid, max_eval_time_minute, total_execution_time);
    if (prepared.is_none()) vb::raise(vb::exc_RuntimeError(), "The pipeline execution has already started.");
    auto xy = vb::unpack(prepared, 2);
    return RunArgs{xy[0],
                   xy[1],
                   n_jobs,
                   pre_dispatch,
                   verbosity,
                   param_grid,
                   num_option_per_pipeline,
                   max_eval_time_minute,
                   upload_data,
                   random_state,
                   total_execution_time};
}

py::object execute(py::object self, py::object X, py::object y, py::object exectype, py::object n_jobs,
                   py::object pre_dispatch, py::object verbosity, py::object param_grid,
                   py::object num_option_per_pipeline, py::object max_eval_time_minute, py::object upload_data,
                   py::object random_state, py::object total_execution_time) {
    py::object before = self.attr("_current_execution_state");
    RunArgs a = begin_run(self, X, y, exectype, n_jobs, pre_dispatch, verbosity, param_grid, num_option_per_pipeline,
                          max_eval_time_minute, upload_data, random_state, total_execution_time);
    try {
        Dispatch d = dispatch(self, exectype);
        self.attr(d.caller)(*caller_args(d, a, py::handle()));
        if (d.kind == ArgsKind::Functional) {
            // The run has ended: its per-path results are returned as they are.
            self.attr("_current_execution_state") = 1;
            return py::make_tuple(self.attr("best_estimators"), self.attr("best_scores"));
        }
        self.attr("_post_exec")(verbosity);
        return py::make_tuple(self.attr("best_estimator"), self.attr("best_score"));
    } catch (py::error_already_set& e) {
        // Failed, interrupted or refused: the object gets back the state it had before, and
        // get_result tells the failure until a new run starts.
        if (state_name(self) == "started") self.attr("_current_execution_state") = before;
        record_failure(self, "The last run failed: " + vb::cause_text(e));
        throw;
    }
}

py::object execute_async(py::object self, py::object X, py::object y, py::object exectype, py::object n_jobs,
                         py::object pre_dispatch, py::object verbosity, py::object param_grid,
                         py::object num_option_per_pipeline, py::object max_eval_time_minute, py::object upload_data,
                         py::object random_state, py::object total_execution_time) {
    py::object before = self.attr("_current_execution_state");
    RunArgs a = begin_run(self, X, y, exectype, n_jobs, pre_dispatch, verbosity, param_grid, num_option_per_pipeline,
                          max_eval_time_minute, upload_data, random_state, total_execution_time);
    try {
        // The child starts from a clean single-threaded server process ("forkserver"),
        // not as a fork of this process: a fork would inherit thread-driven state (joblib's
        // reusable worker pool, Spark's gateway) without its threads and could wait on it
        // for ever.  The object and its arguments reach the child pickled.
        py::object mp = this_module.get("multiprocessing").attr("get_context")("forkserver");
        py::object queue = mp.attr("Queue")();
        // The module-level names follow the latest run of the process; each object keeps
        // its own run, so results never cross between objects.
        py::setattr(this_module.handle(), "result_queue", queue);
        self.attr("_result_queue") = queue;
        Dispatch d = dispatch(self, exectype);
        self.attr("_result_attributes") = result_attributes(d.caller);
        py::tuple args = caller_args(d, a, queue);
        // A Spark search runs on the caller's Spark master: the child gets the settings of
        // the context that runs here, to make its own on them.
        // Files its context added at run time (addPyFile: the modules of custom steps) are no
        // settings: the child gets them too, to add them to its own.
        const std::string caller = d.caller;
        const bool on_spark = caller == "_call_spark_node_search" || caller == "_call_zarn_spark_functional_dag";
        py::object spark = on_spark ? caller_spark_settings() : py::object(py::none());
        py::object spark_files = on_spark ? caller_spark_files() : py::object(py::none());
        py::tuple target_args = py::make_tuple(self.attr(d.caller), args, queue, spark, spark_files);
        py::object task = mp.attr("Process")(py::arg("target") = this_module.get("_run_search_in_child"),
                                             py::arg("args") = target_args);
        py::setattr(this_module.handle(), "task", task);
        self.attr("_task") = task;
        task.attr("start")();
        this_module.get("_live_tasks").attr("append")(task);
    } catch (py::error_already_set& e) {
        if (state_name(self) == "started") self.attr("_current_execution_state") = before;
        record_failure(self, "The last run failed to start: " + vb::cause_text(e));
        throw;
    }
    return py::none();
}

}  // namespace
}  // namespace velmora::path_sweeper

PYBIND11_MODULE(path_sweeper, m) {
    using namespace velmora::path_sweeper;
    this_module.set(m);
    for (const char* name : {"collections", "copy", "logging", "multiprocessing", "warnings", "queue"})
        m.attr(name) = py::module_::import(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("Pipeline") = vb::import_attr("sklearn.pipeline", "Pipeline");
    m.attr("cross_val_score") = vb::import_attr("sklearn.model_selection", "cross_val_score");
    m.attr("ZARNGraph") = vb::import_from("velmora.deps.zarn.pipeline.graph", "ZARNGraph");
    m.attr("KnobLattice") = vb::import_from("velmora.deps.zarn.pipeline.knob_lattice", "KnobLattice");
    m.attr("glitch_seeder") = py::module_::import("velmora.deps.zarn.utils.glitch_seeder");
    m.attr("data_label_split") = vb::import_from("velmora.deps.zarn.utils.data_utils", "data_label_split");
    m.attr("GraphType") = m.attr("glitch_seeder").attr("GraphType");
    m.attr("verbosity_to_verbose_mapping") = m.attr("glitch_seeder").attr("verbosity_to_verbose_mapping");
    m.attr("LOGGER") = m.attr("logging").attr("getLogger")(m.attr("__name__"));

    m.attr("_spark_workers_checked") = py::set();
    // In the child of an asynchronous Spark search: the settings of the caller's Spark
    // context, on which the child makes its own (None elsewhere).
    m.attr("_caller_spark_settings") = py::none();
    // ... and the files that context added at run time, which the child adds to its own.
    m.attr("_caller_spark_files") = py::none();
    register_child_runner(m);

    py::object cpu_count = m.attr("multiprocessing").attr("cpu_count");
    py::object KnobLattice = m.attr("KnobLattice");
    py::object async_n_jobs = cpu_count();
    py::object async_grid = KnobLattice(py::arg("gridtype") = "empty");
    py::object exec_n_jobs = cpu_count();
    py::object exec_grid = KnobLattice(py::arg("gridtype") = "empty");
    auto run_params = [](py::object n_jobs, py::object grid) {
        return vb::Params{vb::arg("X"),
                          vb::arg("y", py::none()),
                          vb::arg("exectype", "single_node_complete_search"),
                          vb::arg("n_jobs", n_jobs),
                          vb::arg("pre_dispatch", "2*n_jobs"),
                          vb::arg("verbosity", "low"),
                          vb::arg("param_grid", grid),
                          vb::arg("num_option_per_pipeline", 10),
                          vb::arg("max_eval_time_minute", 2),
                          vb::arg("upload_data", true),
                          vb::arg("random_state", py::none()),
                          vb::arg("total_execution_time", 10)};
    };
    auto store_as = [](const char* attr) {
        return [attr](py::object self, py::object value) -> py::object {
            self.attr(attr) = value;
            return py::none();
        };
    };
    auto read_of = [](const char* attr) { return [attr](py::object self) -> py::object { return self.attr(attr); }; };

    vb::ClassBuilder b(m, "PathSweeper", {m.attr("BaseEstimator"), py::module_::import("builtins").attr("object")});
    b.doc(
         "Pipeline path search: cross-validates every path of a stage graph of alternative\n"
         "(name, estimator) steps through a search back-end chosen by the execution type, keeps\n"
         "the best pipeline of every path and of the whole search, and fits, predicts and scores\n"
         "with the best one.")
        .attr("SOURCE_NODE_LABEL", py::str("Start"))
        .init({vb::arg("graphtype", py::object(m.attr("GraphType").attr("Default").attr("value")))}, &init)
        .property("_is_execution_finished", [](py::object self) -> py::object { return py::str(state_name(self)); })
        .method("add_input_meta_data",
                {vb::arg("time_column", py::none()), vb::arg("id_column", py::none()),
                 vb::arg("label_column", py::none()), vb::arg("label_prefix", py::none())},
                &add_input_meta_data, "Records the time, id and label column names and the label prefix.")
        .method("set_cross_validation", {vb::arg("obj")}, store_as("cv"),
                "Sets the cross-validation of the search: a splitter or a fold count (stored as cv).")
        .method("set_cross_val_score", {vb::arg("cross_val_score")}, store_as("_cross_val_score"),
                "Sets the function that scores one path by cross-validation.")
        .method("set_pipeline_type_for_path", {vb::arg("pipeline_type")}, store_as("_pipeline_type"),
                "Sets the pipeline class that each path is made into.")
        .method("set_pipeline_init_param_for_path", {vb::arg("pipeline_init_param")}, store_as("_pipeline_init_param"),
                "Sets the keyword arguments given to the pipeline class of each path.")
        .method("set_groups", {vb::arg("groups")}, store_as("groups"), "Sets the group labels handed to the splitter.")
        .method("set_scoring", {vb::arg("scoring")}, store_as("scoring"), "Sets the scoring of the cross-validation.")
        .method(
            "set_best_estimator", {vb::arg("obj")},
            [](py::object self, py::object obj) -> py::object {
                self.attr("best_estimator") = obj;
                self.attr("best_score") = py::none();
                return py::none();
            },
            "Sets the best estimator (its score is then unknown: None).")
        .method("set_param_grid", {vb::arg("obj")}, store_as("param_grid"), "Sets the parameter grid of the search.")
        .method("get_best_estimator", {}, read_of("best_estimator"), "The best pipeline found (None before a search).")
        .method(
            "set_stages", {vb::arg("stages")},
            [](py::object self, py::object stages) -> py::object {
                self.attr("_zarngraph").attr("set_stages")(stages);
                return py::none();
            },
            "Replaces the stages of the search graph.")
        .method("create_graph", {}, &create_graph, "Deprecated: use zarngraph.asimage().")
        .method("set_environment_config", {vb::arg("evn_conf")}, store_as("_evn_config"),
                "Sets the environment configuration (tuning parameters, Spark settings).")
        .property("paths", [](py::object self) -> py::object { return self.attr("_zarngraph").attr("paths"); })
        .property("zarngraph", [](py::object self) -> py::object { return self.attr("_zarngraph"); })
        .property("stages", [](py::object self) -> py::object { return self.attr("_zarngraph").attr("stages"); });
    register_reports(b);
    b.method("_specialdatatransforms", {vb::arg("X"), vb::arg("y")}, &special_data_transforms,
             "(X, y) without the meta-data columns, the target taken from them where they name one.");
    register_use(b);
    b.method("execute_async", run_params(async_n_jobs, async_grid), &execute_async,
             "Starts the search in a child process of this object and returns at once.");
    register_async(b);
    b.method("get_best_results", {vb::arg("best_estimators"), vb::arg("best_scores")}, &get_best_results,
             "(deep copy of the best-scoring pipeline, its score); NaN scores are never chosen.")
        .method("_pre_exec",
                {vb::arg("X"), vb::arg("y"), vb::arg("exectype"), vb::arg("verbosity"), vb::arg("param_grid"),
                 vb::arg("max_eval_time_minute"), vb::arg("total_execution_time")},
                &pre_exec)
        .method("_post_exec", {vb::arg("verbosity")}, &post_exec)
        .method(
            "_check_param_grid", {vb::arg("param_grid")},
            [](py::object self, py::object param_grid) -> py::object {
                check_param_grid(self, param_grid);
                return py::none();
            },
            "Refuses a grid key that cannot reach a parameter of a step of the graph (ValueError naming it).");
    register_callers(b);
    b.method("execute", run_params(exec_n_jobs, exec_grid), &execute,
             "Runs the search over every path and returns (best pipeline, its score).")
        .method("get_best_score", {}, read_of("best_score"), "The best pipeline's score (None before a search).")
        .method(
            "get_best_estimators_and_scores", {},
            [](py::object self) -> py::object {
                return py::make_tuple(self.attr("best_estimators"), self.attr("best_scores"));
            },
            "(the best estimator of every path, their scores).")
        .method("__getstate__", {}, &getstate)
        .setstate_defaults(
            {{"_run_failure", py::none()}, {"_end_told", py::bool_(false)}, {"_result_attributes", py::none()}})
        .method(
            "get_best_pipelines", {}, [](py::object) -> py::object { return py::none(); },
            "Always None (kept for callers of older versions).");
    b.finish();
}
