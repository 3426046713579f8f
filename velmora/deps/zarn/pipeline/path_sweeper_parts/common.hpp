// Shared declarations of the path search's sources.
#pragma once

#include <sys/types.h>

#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::path_sweeper {

extern vb::ModuleRef this_module;

py::object logger();
// The name of the object's run state: "not started", "started" or "completed".
std::string state_name(py::handle self);
// Records how the object's last run ended without a result: every get_result raises it
// (RuntimeError) until a new run starts.
void record_failure(py::handle self, const std::string& text);

// How a back-end caller receives the run's values.
enum class ArgsKind { Search, Serverless, Functional };

// One row of the dispatch table: the caller method, its argument form and its mode.
struct Dispatch {
    const char* caller;
    ArgsKind kind;
    const char* mode;
};

// The run's values, as execute and execute_async received them (X and y prepared).
struct RunArgs {
    py::object X, y, n_jobs, pre_dispatch, verbosity, param_grid, num_option_per_pipeline, max_eval_time_minute,
        upload_data, random_state, total_execution_time;
};

// The row for an execution type; ValueError "Execution method not supported" for none.
Dispatch dispatch(py::handle self, py::handle exectype);
// Whether the installed scikit-learn has the successive-halving searches (0.24.2 on).
bool halving_supported();

// Refuses, before any work, the settings with which no run can succeed (ValueError
// naming the value and what is accepted): the execution type, verbosity, n_jobs, the
// object's scoring and cross-validation, the time budget and evaluation limit (numbers of
// minutes above 0; -1 is no budget, None no limit), and a stage graph without paths.
void check_run_settings(py::handle self, py::handle exectype, py::handle verbosity, py::handle n_jobs,
                        py::handle max_eval_time_minute, py::handle total_execution_time);
// Refuses (ValueError naming the key) a key of the run's grid that cannot reach a step's
// parameter: a key that is not '<step name>__<parameter>', one whose step the graph does
// not hold (naming the graph's steps), or one whose step has no such parameter (a
// pass-through step has none), the parameter read on the object that the same grid sets
// on the way where it sets one ("ttr__regressor": [Ridge()] before "ttr__regressor__alpha").
// A key of a ready-made grid whose step the graph lacks is not used: one UserWarning
// names such keys, as the ready-made grids name whole catalogues.
void check_param_grid(py::handle self, py::handle param_grid);
// The time values as check_run_settings takes them, then a budget (other than -1) below the
// evaluation limit (ValueError).
void check_time_limits(py::handle max_eval_time_minute, py::handle total_execution_time);

// Ends the process `root` (when `root_alive`), every process descended from it and every
// member of the process group it leads: SIGTERM, up to `grace_seconds` to end, then
// SIGKILL; returns when they are gone (or after a few seconds more).
void end_process_tree(pid_t root, bool root_alive, double grace_seconds);
// In the search child: leads a process group of its own and ends it (itself included)
// when the process that started the run dies.
void become_run_leader();

// The settings of a running Spark context (a list of (key, value)) that a search child can
// take for a Spark context of its own: all but those of the running application itself.
py::object child_spark_settings(py::handle settings);
// child_spark_settings of the Spark context that runs in this process, or None.
py::object caller_spark_settings();
// The files a running Spark context added at run time (its listFiles and listArchives, the
// names of its Python includes, the driver's SparkFiles root), as a search child adds them
// to a context of its own: (added, unreachable).  added holds (kind, source, copy first)
// with kind "pyfile", "file" or "archive"; unreachable the URIs served by the driver that
// the child cannot take (an archive, or a file whose driver copy is gone).
py::tuple child_spark_files(py::handle files, py::handle archives, py::handle includes, py::handle root);
// The added files of child_spark_files of the Spark context that runs in this process, or
// None; ValueError naming those a child cannot take.
py::object caller_spark_files();

// The attributes that the result items of a back-end caller fill, in item order (a list of
// names): the four of every search, then those of its back-end (the evaluation times and
// activation records of the distributed ones, the fit and score times of Spark's).
py::object result_attributes(const std::string& caller);

void register_child_runner(py::module_& m);
void register_reports(vb::ClassBuilder& b);
void register_use(vb::ClassBuilder& b);
void register_async(vb::ClassBuilder& b);
void register_callers(vb::ClassBuilder& b);

}  // namespace velmora::path_sweeper
