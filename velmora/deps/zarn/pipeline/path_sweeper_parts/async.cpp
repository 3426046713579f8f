// The asynchronous run: the child's entry, get_result and stop_execution.  Each object
// keeps its own child process and queue (_task, _result_queue); the module-level names
// task and result_queue follow the latest run of the process.
#include <algorithm>
#include <chrono>

#include "bind/chained.hpp"
#include "common.hpp"

namespace velmora::path_sweeper {
namespace {

// The first element of the item a failed child puts on its queue.
constexpr const char* kFailed = "__path_search_failed__";

void shut_down_worker_pool(py::handle queue);
void run_exit_handlers();

// Runs the back-end caller in the child.  A failure is put on the queue, so that the
// parent's get_result reports it instead of waiting for ever.
py::object run_search_in_child(py::object caller, py::object args, py::object queue, py::object spark_settings,
                               py::object spark_files) {
    become_run_leader();
    py::setattr(this_module.handle(), "_caller_spark_settings", spark_settings);
    py::setattr(this_module.handle(), "_caller_spark_files", spark_files);
    try {
        caller(*args);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_SystemExit)) {  // stopped: nobody waits for an item
            vb::clean_up_during(e, logger(), "shutting down the worker pool", [&] { shut_down_worker_pool(queue); });
            throw;
        }
        std::string type = py::str(e.type().attr("__name__")).cast<std::string>();
        std::string text = py::str(e.value()).cast<std::string>();
        std::string trace;
        try {
            py::object lines =
                vb::import_attr("traceback", "format_exception")(e.type(), e.value(), vb::traceback_of(e));
            trace = py::str("").attr("join")(lines).cast<std::string>();
        } catch (py::error_already_set&) {}
        queue.attr("put")(py::make_tuple(kFailed, type, text, trace));
        // Let the queue's feeder thread hand the item over before the process ends.
        queue.attr("close")();
        queue.attr("join_thread")();
    }
    shut_down_worker_pool(queue);
    return py::none();
}

// The exit handlers (atexit) of the child, run as an interpreter's exit runs them: the
// child of a multiprocessing run ends without them.  The worker pool's memory-mapping
// folders (one per parallel call, registered with the pool's resource tracker, even
// those never made on disk) are released by such handlers; without them the tracker
// reports the folders as leaked.
void run_exit_handlers() {
    try {
        vb::import_attr("atexit", "_run_exitfuncs")();
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
        logger().attr("debug")("The exit handlers of the search process failed: %s", vb::cause_text(e));
    }
}

// The child's exit joins every process it started, before the interpreter's own exit
// handlers run; joblib's reusable worker pool would keep the child (and its parent's
// exit) waiting until its workers time out.  Shut it down first when there is one.
//
// The pool's task queue was made in this process, so the exit does not wait for its
// feeder thread; that thread drops the queue's last semaphores as it ends, and releasing
// one (unlinking its name, then telling the pool's resource tracker) cut short by the
// process's end leaves the tracker reporting a leak.  Those threads are joined here, all
// but the one of the run's result queue (`queue`), which the parent may not be reading.
// Then the child's exit handlers run.
void shut_down_worker_pool(py::handle queue) {
    py::object modules = vb::import_attr("sys", "modules");
    py::object mod = modules.attr("get")("joblib.externals.loky.reusable_executor");
    if (!mod.is_none()) {
        py::object executor = vb::getattr(mod, "_executor", py::none());
        if (!executor.is_none()) executor.attr("shutdown")(py::arg("wait") = true);
    }
    py::object threading = vb::import("threading");
    py::object current = threading.attr("current_thread")();
    py::object results_feeder = vb::getattr(queue, "_thread", py::none());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (py::handle thread : threading.attr("enumerate")()) {
        if (thread.is(current) || thread.is(results_feeder) || !vb::is_text(thread.attr("name"), "QueueFeederThread"))
            continue;
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        thread.attr("join")(py::arg("timeout") = left);
    }
    run_exit_handlers();
}

bool is_failure(py::handle item) {
    return py::isinstance<py::tuple>(item) && py::len(item) == 4 && vb::is_text(item[py::int_(0)], kFailed);
}

void restore_state(py::handle self) {
    if (state_name(self) == "started") self.attr("_current_execution_state") = self.attr("_state_before_run");
}

void forget(py::handle task) {
    py::list live = this_module.get("_live_tasks");
    if (vb::contains(live, task)) live.attr("remove")(task);
}

// Ends the run's child with every process under it or in its group, and waits for them.
// Also for a child that has ended: whatever is left of its process group (joblib's
// workers, the worker pool's resource tracker, Spark's JVM) is ended, as a child killed by
// the system (SIGKILL, the OOM killer) leaves them behind.  A tracker that is still
// releasing what the pool held ignores the first signal and gets a few seconds for it.
void end_run(py::handle task) {
    if (task.is_none() || task.attr("pid").is_none()) return;
    const bool alive = vb::truth(task.attr("is_alive")());
    end_process_tree(task.attr("pid").cast<pid_t>(), alive, 3.0);
    task.attr("join")(py::arg("timeout") = 5);
    forget(task);
}

// Waits a little for a child that has delivered its last item or is gone; once it has
// ended, the rest of its process group is ended with end_run.
void join_ended(py::handle task) {
    if (task.is_none()) return;
    task.attr("join")(py::arg("timeout") = 5);
    if (!vb::truth(task.attr("is_alive")())) end_run(task);
}

// Ends the run with a failure: recorded, so that every later get_result raises it again
// until a new run starts, and raised.
[[noreturn]] void fail(py::handle self, const std::string& text) {
    record_failure(self, text);
    vb::raise(vb::exc_RuntimeError(), text);
}

// The next item of this object's queue: None when none is there yet (non-blocking); an
// error when the child has ended without leaving one.
py::object next_item(py::handle self, bool block) {
    py::object q = self.attr("_result_queue");
    py::object task = self.attr("_task");
    if (q.is_none())
        vb::raise(vb::exc_RuntimeError(), "This object has no asynchronous run to collect from (execute_async).");
    py::object Empty = this_module.get("queue").attr("Empty");
    while (true) {
        try {
            return q.attr("get")(py::arg("block") = block,
                                 py::arg("timeout") = block ? py::object(py::float_(0.5)) : py::object(py::none()));
        } catch (py::error_already_set& e) {
            if (!e.matches(Empty)) throw;
        }
        const bool alive = !task.is_none() && vb::truth(task.attr("is_alive")());
        if (alive) {
            if (!block) return py::none();
            continue;
        }
        // The child has ended: whatever it put is in the pipe by now; one last look.
        try {
            return q.attr("get")(py::arg("timeout") = 0.5);
        } catch (py::error_already_set& e) {
            if (!e.matches(Empty)) throw;
        }
        py::object code = task.is_none() ? py::object(py::none()) : py::object(task.attr("exitcode"));
        join_ended(task);
        restore_state(self);
        fail(self, "The search process ended (exit code " + py::str(code).cast<std::string>() +
                       ") without delivering a result for every path.");
    }
}

py::object get_result(py::object self, py::object block, py::object verbosity) {
    py::object log = logger();
    // A run that ended without a result stays reported until a new run starts: a loop
    // that waits for the pair must not go on for ever on None.
    py::object failure = self.attr("_run_failure");
    if (!failure.is_none()) vb::raise(vb::exc_RuntimeError(), py::str(failure).cast<std::string>());
    const std::string state = state_name(self);
    if (state == "completed") {
        // Said once per run: callers that ask again get the pair without a word.
        if (!vb::truth(self.attr("_end_told"))) {
            self.attr("_end_told") = true;
            log.attr("warning")("The pipeline execution has finished.");
        }
        return py::make_tuple(self.attr("best_estimator"), self.attr("best_score"));
    }
    if (state != "started") {
        log.attr("warning")("The pipeline execution has not started.");
        return py::none();
    }
    py::object item;
    try {
        item = next_item(self, vb::truth(block));
    } catch (py::error_already_set& e) {
        // Interrupted while waiting (Ctrl-C): the run is stopped, not left behind.
        if (e.matches(PyExc_KeyboardInterrupt)) {
            record_failure(self,
                           "The search was stopped by an interrupt while get_result waited; no run is in progress.");
            vb::clean_up_during(e, log, "stopping the search process", [&] { end_run(self.attr("_task")); });
            restore_state(self);
        }
        throw;
    }
    if (item.is_none()) return item;
    if (is_failure(item)) {
        join_ended(self.attr("_task"));
        restore_state(self);
        fail(self, "The search failed in its process: " + py::str(item[py::int_(1)]).cast<std::string>() + ": " +
                       py::str(item[py::int_(2)]).cast<std::string>() + "\n" +
                       py::str(item[py::int_(3)]).cast<std::string>());
    }
    if (!vb::truth(item[py::int_(0)])) return item;
    self.attr("best_estimators") = item[py::int_(0)];
    self.attr("best_scores") = item[py::int_(1)];
    // The search back-ends' items go on with the settings counted so far and the scores'
    // standard deviations, then what their back-end reports besides (the distributed ones'
    // evaluation times and activation records, Spark's fit and score times), stored as the
    // synchronous run stores them.
    if (vb::hasattr(item, "__len__") && py::len(item) >= 4) {
        py::object names = self.attr("_result_attributes");
        if (names.is_none()) names = py::make_tuple("best_estimators", "best_scores", "number_of_combinations",
                                                    "best_scores_std");
        const std::size_t n = std::min(py::len(item), py::len(names));
        for (std::size_t i = 2; i < n; ++i) self.attr(py::str(names[py::int_(i)])) = item[py::int_(i)];
    }
    if (py::len(self.attr("best_scores")) == py::len(self.attr("_zarngraph").attr("paths"))) {
        join_ended(self.attr("_task"));
        self.attr("_current_execution_state") = 1;
        self.attr("_post_exec")(verbosity);
        return py::make_tuple(self.attr("best_estimator"), self.attr("best_score"));
    }
    return item;
}

py::object stop_execution(py::object self) {
    try {
        const bool running = state_name(self) == "started";
        end_run(self.attr("_task"));
        // A stopped run leaves no results: the object gets back its state from before, and
        // get_result says so until a new run starts.
        restore_state(self);
        if (running)
            record_failure(self,
                           "The search was stopped (stop_execution) before it delivered a result for every path; no "
                           "run is in progress.");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    return py::none();
}

}  // namespace

void register_child_runner(py::module_& m) {
    // The children of runs still going when the interpreter ends are ended with their
    // workers first: multiprocessing's own exit handler (registered before this one, so
    // run after it) would otherwise wait for each search to finish.
    vb::import("multiprocessing.util");
    m.attr("_live_tasks") = py::list();
    vb::import_attr("atexit", "register")(py::cpp_function([]() {
        py::list live(this_module.get("_live_tasks").attr("copy")());
        for (py::handle task : live) end_run(task);
    }));
    vb::def(m, "_run_search_in_child",
            {vb::arg("caller"), vb::arg("args"), vb::arg("queue"), vb::arg("spark_settings", py::none()),
             vb::arg("spark_files", py::none())},
            &run_search_in_child,
            "Entry of the child process of an asynchronous run: runs the back-end caller and puts a\n"
            "failure on the queue.  spark_settings: the (key, value) settings of the caller's Spark\n"
            "context, on which a Spark search makes the child's own; spark_files: the files that\n"
            "context added at run time, which the child's context adds too.");
    vb::def(
        m, "_child_spark_files", {vb::arg("files"), vb::arg("archives"), vb::arg("includes"), vb::arg("root")},
        [](py::object files, py::object archives, py::object includes, py::object root) -> py::object {
            return child_spark_files(files, archives, includes, root);
        },
        "The files a running Spark context added at run time as the child of an asynchronous run\n"
        "adds them to its own context: (added, unreachable), added as (kind, source, copy first).");
    vb::def(
        m, "_child_spark_settings", {vb::arg("settings")},
        [](py::object settings) -> py::object { return child_spark_settings(settings); },
        "The (key, value) settings of a running Spark context that the child of an asynchronous\n"
        "run takes for its own context: all but those of the running application (its id, start\n"
        "times, the driver's port and executor id).");
}

void register_async(vb::ClassBuilder& b) {
    b.method("get_result", {vb::arg("block", false), vb::arg("verbosity", "low")}, &get_result,
             "The next result item of this object's asynchronous run, or (best pipeline, score) once\n"
             "every path has a result.  A failure of the search process is raised here; an interrupt\n"
             "(Ctrl-C) while waiting stops the run.")
        .method("stop_execution", {}, &stop_execution,
                "Ends this object's search process with all its workers and waits for them; the object\n"
                "gets back its state from before the run.");
}

}  // namespace velmora::path_sweeper
