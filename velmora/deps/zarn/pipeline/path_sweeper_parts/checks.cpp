// The checks a run makes of its settings before any work: a run that cannot succeed is
// refused at once with the value and what is accepted, instead of failing every
// evaluation and ending without a result.
#include "bind/choices.hpp"
#include "common.hpp"

namespace velmora::path_sweeper {
namespace {

std::string shown(py::handle value) { return py::repr(value).cast<std::string>(); }

using vb::is_integer;

void check_verbosity(py::handle verbosity) {
    for (const char* v : {"low", "medium", "high"})
        if (vb::is_text(verbosity, v)) return;
    vb::raise(vb::exc_ValueError(), "verbosity must be one of 'low', 'medium', 'high', got " + shown(verbosity));
}

void check_n_jobs(py::handle n_jobs) {
    if (n_jobs.is_none() || (is_integer(n_jobs) && !vb::eq(n_jobs, py::int_(0)))) return;
    vb::raise(
        vb::exc_ValueError(),
        "n_jobs must be a non-zero integer (a count of workers, -1 for every processor) or None, got " + shown(n_jobs));
}

void check_scoring(py::handle scoring) {
    if (scoring.is_none() || (PyCallable_Check(scoring.ptr()) != 0 && !py::isinstance<py::str>(scoring))) return;
    py::object names = vb::import_attr("sklearn.metrics", "get_scorer_names")();
    if (py::isinstance<py::str>(scoring) && vb::contains(names, scoring)) return;
    vb::raise(vb::exc_ValueError(), "Unknown scoring " + shown(scoring) +
                                        ": set_scoring takes None (the pipeline's own score), a scorer callable "
                                        "(estimator, X, y) or one of scikit-learn's scorer names: " +
                                        py::str(", ").attr("join")(names).cast<std::string>());
}

void check_cv(py::handle cv) {
    if (cv.is_none()) return;
    if (is_integer(cv)) {
        if (!vb::lt(cv, py::int_(2))) return;
    } else if (vb::hasattr(cv, "split") && vb::hasattr(cv, "get_n_splits")) {
        return;
    } else if (!py::isinstance<py::str>(cv) && !py::isinstance<py::bytes>(cv) && vb::hasattr(cv, "__iter__")) {
        return;  // the (train, test) index pairs of every fold
    }
    vb::raise(vb::exc_ValueError(),
              "Unknown cross-validation " + shown(cv) +
                  ": set_cross_validation takes None (5 folds), a fold count of at least 2, a splitter (an object "
                  "with split and get_n_splits, such as TimeSeriesSplit(3)) or an iterable of (train, test) index "
                  "pairs");
}

bool is_real(py::handle value) {
    if (py::isinstance<py::bool_>(value) || py::isinstance(value, vb::import_attr("numpy", "bool_"))) return false;
    return py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
           py::isinstance(value, vb::import_attr("numpy", "integer")) ||
           py::isinstance(value, vb::import_attr("numpy", "floating"));
}

}  // namespace

void check_time_values(py::handle max_eval_time_minute, py::handle total_execution_time) {
    const bool no_budget = is_real(total_execution_time) && vb::eq(total_execution_time, py::int_(-1));
    if (!no_budget && !(is_real(total_execution_time) && vb::to_real(total_execution_time) > 0.0))
        vb::raise(vb::exc_ValueError(),
                  "total_execution_time must be the time budget of the whole search in minutes, a number above 0, "
                  "or -1 for no budget, got " +
                      shown(total_execution_time));
    if (!max_eval_time_minute.is_none() &&
        !(is_real(max_eval_time_minute) && vb::to_real(max_eval_time_minute) > 0.0))
        vb::raise(vb::exc_ValueError(),
                  "max_eval_time_minute must be the time limit of one evaluation in minutes, a number above 0, or "
                  "None, got " +
                      shown(max_eval_time_minute));
}

void check_time_limits(py::handle max_eval_time_minute, py::handle total_execution_time) {
    check_time_values(max_eval_time_minute, total_execution_time);
    const bool no_budget = vb::eq(total_execution_time, py::int_(-1));
    if (!no_budget && !max_eval_time_minute.is_none() && vb::lt(total_execution_time, max_eval_time_minute))
        vb::raise(vb::exc_ValueError(),
                  py::str("total_execution_time={} is less than the max_eval_time_minute={}")
                          .format(total_execution_time, max_eval_time_minute)
                          .cast<std::string>() +
                      ": the budget of the whole search may not be smaller than the limit of one evaluation (-1: no "
                      "budget)");
}

namespace {

// The grid dictionary of a run's param_grid (a KnobLattice or a mapping); None for
// anything else, which the back-ends refuse themselves.
py::object grid_dictionary(py::handle param_grid) {
    if (param_grid.is_none()) return py::none();
    if (vb::hasattr(param_grid, "get_param_grid")) return param_grid.attr("get_param_grid")();
    if (py::isinstance<py::dict>(param_grid)) return py::reinterpret_borrow<py::object>(param_grid);
    return py::none();
}

// Every (name, estimator) step of the stages, however deeply a stage nests its lists.
void collect_steps(py::handle node, py::dict& steps) {
    if (py::isinstance<py::tuple>(node) && py::len(node) == 2 && py::isinstance<py::str>(node[py::int_(0)])) {
        py::object name = node[py::int_(0)];
        if (!steps.contains(name)) steps[name] = py::list();
        steps[name].cast<py::list>().append(node[py::int_(1)]);
        return;
    }
    if (py::isinstance<py::list>(node) || py::isinstance<py::tuple>(node))
        for (py::handle child : node) collect_steps(child, steps);
}

std::string names_of(py::handle keys) {
    py::list sorted = vb::import_attr("builtins", "sorted")(keys, py::arg("key") = vb::import_attr("builtins", "str"));
    std::string text;
    for (py::handle k : sorted) text += (text.empty() ? "" : ", ") + shown(k);
    return text;
}

}  // namespace

void check_param_grid(py::handle self, py::handle param_grid) {
    // A functional graph's grid is the transforms' own business.
    if (vb::eq(self.attr("_zarngraph").attr("graphtype"), py::int_(2))) return;
    py::object grid = grid_dictionary(param_grid);
    if (grid.is_none() || py::len(grid) == 0) return;
    py::dict steps;
    collect_steps(self.attr("stages"), steps);
    for (py::handle key : grid) {
        if (!py::isinstance<py::str>(key))
            vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) +
                                                " is not a text: a key of param_grid is '<step name>__<parameter>'");
        py::list parts = key.attr("split")("__", 1);
        if (py::len(parts) != 2 || py::len(parts[0]) == 0)
            vb::raise(vb::exc_ValueError(),
                      "The grid key " + shown(key) +
                          " names no step: a key of param_grid is '<step name>__<parameter>', the step one of the "
                          "graph's (" +
                          names_of(steps.attr("keys")()) + ")");
        py::object name = parts[0], parameter = parts[1];
        // A key of a step that the graph does not hold is not used (a ready-made grid
        // names every step of its catalogue).
        if (!steps.contains(name)) continue;
        for (py::handle est : steps[name]) {
            if (est.is_none() || vb::is_text(est, "passthrough"))
                vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) + " names the step " + shown(name) +
                                                    ", which passes its rows through and has no parameters");
            if (!vb::hasattr(est, "get_params")) continue;
            py::object params = est.attr("get_params")(py::arg("deep") = true);
            if (vb::contains(params, parameter)) continue;
            py::list own;
            for (py::handle k : est.attr("get_params")(py::arg("deep") = false)) own.append(k);
            vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) + " names no parameter of the step " +
                                                shown(name) + " (" + vb::class_name(est) + "): its parameters are " +
                                                names_of(own));
        }
    }
}

void check_run_settings(py::handle self, py::handle exectype, py::handle verbosity, py::handle n_jobs,
                        py::handle max_eval_time_minute, py::handle total_execution_time) {
    dispatch(self, exectype);
    check_time_values(max_eval_time_minute, total_execution_time);
    check_verbosity(verbosity);
    check_n_jobs(n_jobs);
    check_scoring(self.attr("scoring"));
    check_cv(self.attr("cv"));
    py::object paths = self.attr("_zarngraph").attr("paths");
    if (py::len(paths) == 0)
        vb::raise(vb::exc_ValueError(),
                  "The stage graph has no paths: set_stages takes a list of stages, each a non-empty list of "
                  "(name, estimator) steps");
}

}  // namespace velmora::path_sweeper
