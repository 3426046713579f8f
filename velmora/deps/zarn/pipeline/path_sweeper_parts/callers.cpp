// The back-end callers: each imports its back-end module at call time, takes both its
// synchronous and its asynchronous function, and either calls the synchronous one and
// stores the result items on the object, or (with a result queue) calls the
// asynchronous one, which reports through the queue.
#include <string>
#include <utility>
#include <vector>

#include "bind/search_backends.hpp"
#include "common.hpp"

namespace velmora::path_sweeper {
namespace {

constexpr const char* kTypes = "velmora.deps.zarn.pipeline.execution_types.";

using Keywords = std::vector<std::pair<std::string, py::object>>;

struct Backend {
    std::string module;
    const char* sync_name;
    const char* async_name;
};

// Both functions first, so that a module lacking either fails every call alike.
std::pair<py::object, py::object> functions_of(const Backend& b) {
    py::object sync = vb::import_from(b.module.c_str(), b.sync_name);
    py::object async = vb::import_from(b.module.c_str(), b.async_name);
    return {sync, async};
}

py::dict keywords(const Keywords& kw) {
    py::dict d;
    for (const auto& [name, value] : kw) d[py::str(name)] = value;
    return d;
}

// The synchronous result: exactly as many items as attributes, all taken before any
// attribute is written.
void store(py::handle self, py::handle result, std::initializer_list<const char*> attrs) {
    auto items = vb::unpack(result, attrs.size());
    std::size_t i = 0;
    for (const char* a : attrs) self.attr(a) = items[i++];
}

void call(py::handle self, const Backend& b, py::tuple positional, const Keywords& kw, py::handle queue,
          const char* queue_keyword, std::initializer_list<const char*> attrs) {
    auto [sync, async] = functions_of(b);
    py::dict d = keywords(kw);
    if (!vb::truth(queue)) {
        store(self, sync(*positional, **d), attrs);
        return;
    }
    d[queue_keyword] = queue;
    async(*positional, **d);
}

py::object paths_of(py::handle self) { return self.attr("_zarngraph").attr("paths"); }

constexpr std::initializer_list<const char*> kFour = {"best_estimators", "best_scores", "number_of_combinations",
                                                      "best_scores_std"};
constexpr std::initializer_list<const char*> kSix = {
    "best_estimators", "best_scores", "number_of_combinations", "best_scores_std", "execution_time_for_best_estimators",
    "activations"};
constexpr std::initializer_list<const char*> kSpark = {"best_estimators", "best_scores",   "number_of_combinations",
                                                       "best_scores_std", "best_fit_time", "best_score_time"};

py::object single_node_search(py::object self, py::object X, py::object y, py::object param_grid,
                              py::object num_option_per_pipeline, py::object n_jobs, py::object pre_dispatch,
                              py::object mode, py::object max_eval_time_minute, py::object random_state,
                              py::object total_execution_time, py::object verbosity, py::object result_queue) {
    Backend b{std::string(kTypes) + "zarn_single_node_search", "zarn_single_node_search",
              "zarn_single_node_search_async"};
    auto [sync, async] = functions_of(b);
    if (!self.attr("single_node_n_jobs").is_none()) n_jobs = self.attr("single_node_n_jobs");
    if (!vb::truth(result_queue)) {
        Keywords kw = {{"param_grid", param_grid},
                       {"num_option_per_pipeline", num_option_per_pipeline},
                       {"n_jobs", n_jobs},
                       {"pre_dispatch", pre_dispatch},
                       {"paths", paths_of(self)},
                       {"cv", self.attr("cv")},
                       {"scorer", self.attr("scoring")},
                       {"mode", mode},
                       {"groups", self.attr("groups")},
                       {"max_eval_time_minute", max_eval_time_minute},
                       {"random_state", random_state},
                       {"total_execution_time", total_execution_time},
                       {"pipeline_type", self.attr("_pipeline_type")},
                       {"pipeline_init_param", self.attr("_pipeline_init_param")},
                       {"verbosity", verbosity},
                       {"evn_config", self.attr("_evn_config")},
                       {"cross_val_score", self.attr("_cross_val_score")}};
        store(self, sync(X, y, **keywords(kw)), kFour);
        return py::none();
    }
    async(X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, paths_of(self), self.attr("cv"),
          self.attr("scoring"), mode, self.attr("groups"), max_eval_time_minute, random_state, total_execution_time,
          self.attr("_pipeline_type"), self.attr("_pipeline_init_param"), verbosity, self.attr("_evn_config"),
          result_queue, py::arg("cross_val_score") = self.attr("_cross_val_score"));
    return py::none();
}

// The Spark configuration entry may hold credentials: it is never printed, and logged
// only at debug level with secret-looking values masked.
void log_spark_conf(py::handle conf) {
    py::object log = logger();
    if (!vb::truth(log.attr("isEnabledFor")(this_module.get("logging").attr("DEBUG")))) return;
    py::object secret =
        vb::import_attr("re", "compile")("secret|passw|token|key|credential|auth", vb::import_attr("re", "IGNORECASE"));
    py::list shown;
    for (py::handle kv : conf.attr("getAll")()) {
        py::object key = kv[py::int_(0)];
        const bool hide = !secret.attr("search")(py::str(key)).is_none();
        shown.append(py::make_tuple(key, hide ? py::object(py::str("****")) : py::object(kv[py::int_(1)])));
    }
    log.attr("debug")("Spark configuration: %s", shown);
}

// Spark's Python workers run the interpreter that runs this search unless the
// deployment names another, so that they find the same packages.
void default_worker_python() {
    py::object environ = vb::import_attr("os", "environ");
    environ.attr("setdefault")("PYSPARK_PYTHON", vb::import_attr("sys", "executable"));
}

// Whether a Spark error says that the context was stopped (its jobs cancelled, or a job
// asked of a context already stopped).
bool spark_was_stopped(const std::string& text) {
    for (const char* said : {"SparkContext was shut down", "SparkContext has been shutdown", "stopped SparkContext"})
        if (text.find(said) != std::string::npos) return true;
    return false;
}

// Spark's Python workers run the search's evaluations, so they must import velmora: a
// session made before PYSPARK_PYTHON named this environment's Python runs them on another
// interpreter.  One small task per Spark application finds out before the search starts.
void check_spark_workers(py::handle sc) {
    py::set checked = this_module.get("_spark_workers_checked");
    py::object app = sc.attr("applicationId");
    if (checked.contains(app)) return;
    py::dict scope;
    scope["__name__"] = "velmora_spark_worker_probe";  // not importable: the task carries the function itself
    py::exec(R"(
def probe(_):
    import sys
    try:
        import velmora.deps.zarn.pipeline.execution_types.zarn_single_node_search
    except Exception as error:
        return sys.executable, "%s: %s" % (type(error).__name__, error)
    return sys.executable, None
)",
             scope);
    std::string worker = "unknown", problem;
    try {
        py::object answer = sc.attr("parallelize")(py::make_tuple(0), 1).attr("map")(scope["probe"]).attr("collect")();
        worker = py::str(answer[py::int_(0)][py::int_(0)]).cast<std::string>();
        if (!answer[py::int_(0)][py::int_(1)].is_none())
            problem = py::str(answer[py::int_(0)][py::int_(1)]).cast<std::string>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // A context stopped under the probe (spark.stop() from another thread) fails the
        // job whatever the workers can import: that is the search's error, raised as it is.
        const std::string text = py::str(e.value()).cast<std::string>();
        if (vb::getattr(sc, "_jsc", py::none()).is_none() || spark_was_stopped(text)) throw;
        problem = "the Python worker failed: " + text.substr(0, 2000);
    }
    if (problem.empty()) {
        checked.add(app);
        return;
    }
    const std::string here = vb::import_attr("sys", "executable").cast<std::string>();
    if (worker == here) {
        // The same interpreter without the package: the driver found velmora through a
        // path the program added itself (sys.path), which the workers do not inherit.
        py::object os_path = vb::import("os.path");
        py::object root = os_path.attr("dirname")(
            os_path.attr("dirname")(os_path.attr("abspath")(vb::import("velmora").attr("__file__"))));
        vb::raise(vb::exc_RuntimeError(),
                  "Spark's Python workers cannot run the search: they run this program's Python (" + here +
                      ") but cannot import velmora (" + problem +
                      "): the program finds it through a path it added itself, which the workers do not "
                      "inherit. Install velmora in that environment, or set PYTHONPATH to " +
                      py::str(root).cast<std::string>() +
                      " (or the Spark setting spark.executorEnv.PYTHONPATH) before the Spark session is made, then "
                      "make the session again.");
    }
    vb::raise(vb::exc_RuntimeError(),
              "Spark's Python workers cannot run the search: they cannot import velmora (worker Python: " + worker +
                  "; " + problem +
                  "). Spark starts its workers with the Python named by PYSPARK_PYTHON (or the Spark setting "
                  "spark.pyspark.python) when the session is made, else python3 from PATH. Set PYSPARK_PYTHON to a "
                  "Python that has velmora, such as " +
                  here +
                  " (os.environ[\"PYSPARK_PYTHON\"] = sys.executable), before the Spark session is made, then make "
                  "the session again.");
}

// The Spark context that runs in this process, or None (pyspark not imported, or no
// context made).
py::object running_spark_context() {
    py::object pyspark = vb::import_attr("sys", "modules").attr("get")("pyspark");
    if (pyspark.is_none()) return py::none();
    py::object SparkContext = vb::getattr(pyspark, "SparkContext", py::none());
    return SparkContext.is_none() ? SparkContext : vb::getattr(SparkContext, "_active_spark_context", py::none());
}

// Settings that belong to one running application (its identity, start, the driver's
// port and executor id): a search child makes an application of its own without them.
bool names_the_running_application(const std::string& key) {
    static const char* const own[] = {"spark.app.id",
                                      "spark.app.startTime",
                                      "spark.app.submitTime",
                                      "spark.driver.port",
                                      "spark.executor.id",
                                      "spark.driver.appUIAddress",
                                      "spark.ui.proxyBase",
                                      "spark.app.initial.jar.urls",
                                      "spark.app.initial.file.urls",
                                      "spark.app.initial.archive.urls"};
    for (const char* name : own)
        if (key == name) return true;
    return false;
}

// The master named by a list of (key, value) settings, or None.
py::object master_of(py::handle settings) {
    for (py::handle kv : settings)
        if (vb::is_text(kv[py::int_(0)], "spark.master")) return py::reinterpret_borrow<py::object>(kv[py::int_(1)]);
    return py::none();
}

// The path on this machine that `source` (a plain path, or a URI) names: a plain path as it
// stands (a "#" or "?" in it is part of a file name), a file: URI's path with its escapes
// ("%20" for a space, "%C3%A9" for an "é") read back; None for a URI of another scheme.
py::object local_path(py::handle source) {
    py::object parts = vb::import_attr("urllib.parse", "urlsplit")(source);
    if (vb::is_text(parts.attr("scheme"), "")) return py::reinterpret_borrow<py::object>(source);
    if (vb::is_text(parts.attr("scheme"), "file")) return vb::import_attr("urllib.parse", "unquote")(parts.attr("path"));
    return py::none();
}

// The name Spark gives the file or folder it adds from `source`: the last part of its path,
// escapes read back.  Spark lists a file it serves under its URI
// ("spark://host:port/files/my%20shift.txt") and keeps the driver's copy under the name
// itself ("my shift.txt"); it lists a folder with a trailing slash ("file:/data/lookups/"),
// whose name is the part before it.
py::object uri_file_name(py::handle source) {
    py::object path = local_path(source);
    if (path.is_none())
        path = vb::import_attr("urllib.parse", "unquote")(vb::import_attr("urllib.parse", "urlsplit")(source).attr("path"));
    py::object trimmed = path.attr("rstrip")("/");
    return vb::import_attr("posixpath", "basename")(vb::truth(trimmed) ? trimmed : path);
}

// In the child of an asynchronous run: the files that the caller's Spark context added at run
// time (caller_spark_files) added to the child's own context, but for those of a name the
// context has already (a setting such as spark.files or spark.submit.pyFiles adds them
// too).  A copy that the caller's driver keeps among its own files is copied first into a
// folder of this process, which the caller's context removes when it stops.
void add_caller_files(py::handle sc) {
    py::object added = this_module.get("_caller_spark_files");
    if (added.is_none() || py::len(added) == 0) return;
    py::set present;
    for (py::handle uri : sc.attr("listFiles")) present.add(uri_file_name(uri));
    py::object folder = py::none();
    py::list names;
    for (py::handle item : added) {
        const std::string kind = py::str(item[py::int_(0)]).cast<std::string>();
        py::object source = item[py::int_(1)];
        if (kind != "archive") {
            py::object name = uri_file_name(source);
            if (vb::contains(present, name)) continue;
            present.add(name);
        }
        // A folder (added with recursive=True) is added as one again.
        py::object on_disk = local_path(source);
        const bool folder_added =
            kind == "file" && !on_disk.is_none() && vb::truth(vb::import_attr("os.path", "isdir")(on_disk));
        if (vb::truth(item[py::int_(2)])) {
            if (folder.is_none()) {
                folder = vb::import_attr("tempfile", "mkdtemp")(py::arg("prefix") = "velmora-spark-files-");
                vb::import_attr("atexit", "register")(vb::import_attr("shutil", "rmtree"), folder, true);
            }
            source = folder_added ? vb::import_attr("shutil", "copytree")(
                                        on_disk, vb::import_attr("os.path", "join")(folder, uri_file_name(source)))
                                  : vb::import_attr("shutil", "copy2")(source, folder);
        }
        if (kind == "pyfile")
            sc.attr("addPyFile")(source);
        else if (kind == "archive")
            sc.attr("addArchive")(source);
        else
            sc.attr("addFile")(source, folder_added);
        names.append(item[py::int_(1)]);
    }
    if (py::len(names) > 0)
        logger().attr("info")("The search's Spark application takes the files the caller's Spark context added: %s",
                              names);
}

py::object make_spark_context(py::handle self, bool with_conf) {
    py::object SparkContext = vb::import_from("pyspark", "SparkContext");
    vb::import_from("velmora.deps.zarn.utils.package_version_check", "check_pyspark_version")();
    default_worker_python();
    py::object SparkConf = vb::import_from("pyspark", "SparkConf");
    py::object env = self.attr("_evn_config");
    py::object key = SparkConf.attr("__name__");
    py::object log = logger();
    const bool entry_used = with_conf && vb::contains(env, key);
    // A context that runs in this process is the search's, whatever the entry says (get-or-
    // create does not replace it).  In the child of an asynchronous run, none runs: the
    // context is made on the settings of the caller's Spark context, so that the search runs
    // on the caller's master (a cluster) and not on a local Spark, and the entry's on top.
    py::object running = running_spark_context();
    py::object caller = running.is_none() ? this_module.get("_caller_spark_settings") : py::none();
    py::object conf = py::none();
    if (!caller.is_none()) {
        conf = SparkConf();
        for (py::handle kv : caller) conf.attr("set")(kv[py::int_(0)], kv[py::int_(1)]);
        log.attr("info")("The search runs on the Spark master %s of the caller's Spark session", master_of(caller));
    }
    if (entry_used) {
        if (conf.is_none()) conf = SparkConf();
        py::object entry = env[key];
        for (py::handle k : entry) {
            py::object value = entry[k];
            if (!vb::is_text(k, "master")) {
                conf.attr("set")(k, value);
                continue;
            }
            if (!running.is_none() && !vb::eq(value, running.attr("master")))
                log.attr("warning")(
                    "The SparkConf entry of set_environment_config names the master %s, but this process's Spark "
                    "context runs on %s: the search runs there (a running Spark context is not replaced; stop it "
                    "first to run on %s)",
                    value, running.attr("master"), value);
            else if (!caller.is_none() && !vb::eq(value, master_of(caller)))
                log.attr("warning")(
                    "The Spark search of this asynchronous run runs on the master %s named by the SparkConf entry of "
                    "set_environment_config, not on the master %s of the caller's Spark session",
                    value, master_of(caller));
            conf.attr("setMaster")(value);
        }
    }
    if (conf.is_none()) return SparkContext.attr("getOrCreate")();
    log_spark_conf(conf);
    py::object sc = SparkContext.attr("getOrCreate")(py::arg("conf") = conf);
    if (!caller.is_none()) add_caller_files(sc);
    return sc;
}

// The Spark context of a search, its Python workers checked.
py::object spark_context(py::handle self, bool with_conf) {
    py::object sc = make_spark_context(self, with_conf);
    check_spark_workers(sc);
    return sc;
}

py::object spark_node_search(py::object self, py::object X, py::object y, py::object param_grid,
                             py::object num_option_per_pipeline, py::object, py::object, py::object mode,
                             py::object max_eval_time_minute, py::object random_state, py::object total_execution_time,
                             py::object verbosity, py::object result_queue) {
    Backend b{std::string(kTypes) + "zarn_spark_search", "zarn_spark_search", "zarn_spark_search_async"};
    functions_of(b);
    py::object sc = spark_context(self, true);
    if (vb::is_text(verbosity, "high"))
        logger().attr("info")("*****exectype is spark_node_random_search. zarn_spark_search being invoked*****");
    Keywords kw = {{"sc", sc},
                   {"param_grid", param_grid},
                   {"num_option_per_pipeline", num_option_per_pipeline},
                   {"paths", paths_of(self)},
                   {"cv", self.attr("cv")},
                   {"scorer", self.attr("scoring")},
                   {"max_eval_time_minute", max_eval_time_minute},
                   {"mode", mode},
                   {"groups", self.attr("groups")},
                   {"cross_val_score", self.attr("_cross_val_score")},
                   {"pipeline_type", self.attr("_pipeline_type")},
                   {"pipeline_init_param", self.attr("_pipeline_init_param")},
                   {"random_state", random_state},
                   {"verbosity", verbosity},
                   {"evn_config", self.attr("_evn_config")},
                   // The Spark search keeps the budget as the single-node search does.
                   {"total_execution_time", total_execution_time}};
    call(self, b, py::make_tuple(X, y), kw, result_queue, "result_queue", kSpark);
    return py::none();
}

py::object functional_dag(py::object self, py::object X, py::object param_grid, py::object total_execution_time,
                          py::object result_queue, bool spark) {
    const std::string module =
        std::string(kTypes) + "exploration." + (spark ? "zarn_spark_transform" : "zarn_single_node_transform");
    Backend b = spark ? Backend{module, "zarn_spark_transform", "zarn_spark_transform_async"}
                      : Backend{module, "zarn_single_node_transform", "zarn_single_node_transform_async"};
    functions_of(b);
    py::tuple positional =
        spark ? py::tuple(py::make_tuple(X, spark_context(self, false))) : py::tuple(py::make_tuple(X));
    Keywords kw = {
        {"paths", paths_of(self)}, {"param_grid", param_grid}, {"total_execution_time", total_execution_time}};
    call(self, b, positional, kw, result_queue, spark ? "result_queue" : "result_out", kFour);
    return py::none();
}

// The other back-ends: module, functions, keywords in order (the back-ends' own table),
// result items.
using Family = vb::SearchKeywords;

Keywords family_keywords(py::handle self, Family f, py::object param_grid, py::object num_option_per_pipeline,
                         py::object n_jobs, py::object pre_dispatch, py::object max_eval_time_minute,
                         py::object random_state, py::object total_execution_time, py::object verbosity,
                         py::object upload_data) {
    // These back-ends are always handed the "random" mode, whatever the run's mode.
    py::dict values;
    values["total_execution_time"] = total_execution_time;
    values["param_grid"] = param_grid;
    values["num_option_per_pipeline"] = num_option_per_pipeline;
    values["paths"] = paths_of(self);
    values["cv"] = self.attr("cv");
    values["scorer"] = self.attr("scoring");
    values["max_eval_time_minute"] = max_eval_time_minute;
    values["mode"] = py::str("random");
    values["groups"] = self.attr("groups");
    values["cross_val_score"] = self.attr("_cross_val_score");
    values["evn_config"] = self.attr("_evn_config");
    values["upload_data"] = upload_data;
    values["random_state"] = random_state;
    values["verbosity"] = verbosity;
    values["pipeline_type"] = self.attr("_pipeline_type");
    values["pipeline_init_param"] = self.attr("_pipeline_init_param");
    values["pre_dispatch"] = pre_dispatch;
    values["n_jobs"] = n_jobs;
    Keywords kw;
    for (const std::string& name : vb::handed_keywords(f)) kw.emplace_back(name, values[name.c_str()]);
    return kw;
}

struct Other {
    const char* method;
    const char* module;
    const char* function;
    Family family;
    bool six;
};

constexpr Other kOthers[] = {
    {"_call_evolutionary_search", "evolutionary_model_selection", "evolutionary_search", Family::Evolutionary, false},
    {"_call_rbfopt_search", "rbfopt_model_selection", "rbfopt_search", Family::Sampled, false},
    {"_call_hyperband_search", "hyperband_model_selection", "hyperband_search", Family::Sampled, false},
    {"_call_bayesian_search", "bayesian_model_selection", "bayesian_search", Family::Bayesian, false},
    {"_call_ray_search", "zarn_ray_search", "zarn_ray_search", Family::Cluster, true},
    {"_call_dummy_search", "zarn_dummy_search", "zarn_dummy_search", Family::Cluster, true},
};

void other_search(py::handle self, const Other& o, py::object X, py::object y, py::object param_grid,
                  py::object num_option_per_pipeline, py::object n_jobs, py::object pre_dispatch,
                  py::object max_eval_time_minute, py::object random_state, py::object total_execution_time,
                  py::object verbosity, py::object upload_data, py::object result_queue) {
    const std::string fn = o.function;
    Backend b{std::string(kTypes) + o.module, o.function, nullptr};
    const std::string async_name = fn + "_async";
    b.async_name = async_name.c_str();
    Keywords kw = family_keywords(self, o.family, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch,
                                  max_eval_time_minute, random_state, total_execution_time, verbosity, upload_data);
    call(self, b, py::make_tuple(X, y), kw, result_queue, "result_queue", o.six ? kSix : kFour);
}

vb::Params search_params(bool upload_data) {
    vb::Params p = {vb::arg("X"),
                    vb::arg("y"),
                    vb::arg("param_grid"),
                    vb::arg("num_option_per_pipeline"),
                    vb::arg("n_jobs"),
                    vb::arg("pre_dispatch"),
                    vb::arg("mode"),
                    vb::arg("max_eval_time_minute"),
                    vb::arg("random_state"),
                    vb::arg("total_execution_time"),
                    vb::arg("verbosity")};
    if (upload_data) p.push_back(vb::arg("upload_data"));
    p.push_back(vb::arg("result_queue", py::none()));
    return p;
}

}  // namespace

py::object result_attributes(const std::string& caller) {
    std::initializer_list<const char*> names = kFour;
    if (caller == "_call_spark_node_search") names = kSpark;
    if (caller == "_call_serverless_search") names = kSix;
    for (const Other& o : kOthers)
        if (caller == o.method && o.six) names = kSix;
    py::list out;
    for (const char* n : names) out.append(py::str(n));
    return std::move(out);
}

py::object child_spark_settings(py::handle settings) {
    py::list kept;
    for (py::handle kv : settings) {
        if (names_the_running_application(py::str(kv[py::int_(0)]).cast<std::string>())) continue;
        kept.append(py::make_tuple(kv[py::int_(0)], kv[py::int_(1)]));
    }
    return std::move(kept);
}

py::tuple child_spark_files(py::handle files, py::handle archives, py::handle includes, py::handle root) {
    py::object urlsplit = vb::import_attr("urllib.parse", "urlsplit");
    py::object join = vb::import_attr("os.path", "join");
    py::object isfile = vb::import_attr("os.path", "isfile");
    py::list added, unreachable;
    for (py::handle uri : files) {
        py::object parts = urlsplit(uri);
        py::object name = uri_file_name(uri);
        const bool python = vb::contains(includes, name) || vb::truth(name.attr("lower")().attr("endswith")(".py"));
        py::str kind(python ? "pyfile" : "file");
        // Served by the caller's driver: its copy among the driver's own files.
        if (vb::is_text(parts.attr("scheme"), "spark")) {
            py::object copy = root.is_none() ? py::object(py::none()) : join(root, name);
            if (copy.is_none() || !vb::truth(isfile(copy)))
                unreachable.append(uri);
            else
                added.append(py::make_tuple(kind, copy, true));
        } else {
            added.append(py::make_tuple(kind, uri, false));
        }
    }
    // The caller's driver keeps an archive it serves only unpacked.
    for (py::handle uri : archives) {
        if (vb::is_text(urlsplit(uri).attr("scheme"), "spark"))
            unreachable.append(uri);
        else
            added.append(py::make_tuple(py::str("archive"), uri, false));
    }
    return py::make_tuple(added, unreachable);
}

py::object caller_spark_files() {
    py::object sc = running_spark_context();
    if (sc.is_none()) return py::none();
    py::object includes = vb::getattr(sc, "_python_includes", py::none());
    if (includes.is_none()) includes = py::list();
    py::tuple found = child_spark_files(sc.attr("listFiles"), sc.attr("listArchives"), includes,
                                        vb::import_from("pyspark", "SparkFiles").attr("getRootDirectory")());
    py::list unreachable = found[1];
    if (py::len(unreachable) > 0)
        vb::raise(vb::exc_ValueError(),
                  py::str("An asynchronous Spark search runs as a Spark application of its own, which cannot take {} "
                          "that this process's Spark context added at run time (addArchive, addFile or addPyFile) "
                          "and serves from its own driver. Give them as settings (spark.archives, spark.files, "
                          "spark.submit.pyFiles) of the session, or run the search with execute.")
                      .format(unreachable)
                      .cast<std::string>());
    return found[0];
}

py::object caller_spark_settings() {
    py::object sc = running_spark_context();
    if (sc.is_none()) return py::none();
    return child_spark_settings(sc.attr("getConf")().attr("getAll")());
}

void register_callers(vb::ClassBuilder& b) {
    vb::Params functional = {vb::arg("X"), vb::arg("param_grid"), vb::arg("total_execution_time"),
                             vb::arg("result_queue", py::none())};
    b.method("_call_zarn_single_node_functional_dag", functional,
             [](py::object self, py::object X, py::object grid, py::object total, py::object q) -> py::object {
                 return functional_dag(self, X, grid, total, q, false);
             })
        .method("_call_zarn_spark_functional_dag", functional,
                [](py::object self, py::object X, py::object grid, py::object total, py::object q) -> py::object {
                    return functional_dag(self, X, grid, total, q, true);
                })
        .method("_call_zarn_single_node_search", search_params(false), &single_node_search)
        .method("_call_spark_node_search", search_params(false), &spark_node_search);
    for (const Other& o : kOthers) {
        b.method(o.method, search_params(false),
                 [o](py::object self, py::object X, py::object y, py::object grid, py::object num, py::object n_jobs,
                     py::object pre_dispatch, py::object, py::object max_eval, py::object seed, py::object total,
                     py::object verbosity, py::object q) -> py::object {
                     other_search(self, o, X, y, grid, num, n_jobs, pre_dispatch, max_eval, seed, total, verbosity,
                                  py::none(), q);
                     return py::none();
                 });
        if (std::string(o.method) == "_call_bayesian_search") {
            static const Other serverless = {"_call_serverless_search", "zarn_lithops_search", "zarn_lithops_search",
                                             Family::Serverless, true};
            b.method("_call_serverless_search", search_params(true),
                     [](py::object self, py::object X, py::object y, py::object grid, py::object num, py::object n_jobs,
                        py::object pre_dispatch, py::object, py::object max_eval, py::object seed, py::object total,
                        py::object verbosity, py::object upload, py::object q) -> py::object {
                         other_search(self, serverless, X, y, grid, num, n_jobs, pre_dispatch, max_eval, seed, total,
                                      verbosity, upload, q);
                         return py::none();
                     });
        }
    }
    b.method("_call_custom_search", {}, [](py::object) -> py::object { return py::none(); });
}

}  // namespace velmora::path_sweeper
