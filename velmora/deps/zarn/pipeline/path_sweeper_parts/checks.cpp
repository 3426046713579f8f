// The checks a run makes of its settings before any work: a run that cannot succeed is
// refused at once with the value and what is accepted, instead of failing every
// evaluation and ending without a result.
#include <cstdint>
#include <string>

#include "bind/choices.hpp"
#include "bind/truth_values.hpp"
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
    if (vb::is_bool(value)) return false;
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

bool passes_through(py::handle est) { return est.is_none() || vb::is_text(est, "passthrough"); }

// What a grid key reaches: the step's own settings, or those of an object the same grid
// sets on the way.  A grid that swaps a sub-estimator in and tunes it
// ({"ttr__regressor": [Ridge()], "ttr__regressor__alpha": [...]}) sets the swapped object
// before its settings, as scikit-learn's set_params does, so the key is checked against
// that object and not against the default it replaces.
class KeyReach {
public:
    explicit KeyReach(py::object grid) : grid_(std::move(grid)) {}

    // Whether `parameter` ("regressor__alpha") reaches a setting of `est`, which sits at
    // `at` ("ttr") in the grid's keys.  `blocked` receives the place and the objects where a
    // key set by the grid ends without reaching it.
    bool reaches(py::handle est, const std::string& at, const std::string& parameter, std::string& blocked,
                 py::list& blocking) {
        // The longest part of the path that the grid itself sets decides: its values replace
        // whatever the object held there.
        std::size_t cut = parameter.rfind("__");
        while (cut != std::string::npos) {
            const std::string head = parameter.substr(0, cut), rest = parameter.substr(cut + 2);
            const std::string key = at + "__" + head;
            if (grid_.contains(py::str(key))) {
                std::string inner_blocked;
                py::list inner_blocking;
                if (!reaches(est, at, head, inner_blocked, inner_blocking)) {
                    blocked = inner_blocked;
                    blocking = inner_blocking;
                    return false;
                }
                return some_value_reaches(grid_[py::str(key)], key, rest, blocked, blocking);
            }
            if (cut == 0) break;
            cut = parameter.rfind("__", cut - 1);
        }
        if (!vb::hasattr(est, "get_params")) return true;  // no settings to compare: the run decides
        if (vb::contains(deep_params(est), py::str(parameter))) return true;
        blocked = at;
        blocking.append(est);
        return false;
    }

private:
    // The deep settings of an object, read once per check.
    py::object deep_params(py::handle est) {
        py::object id = py::int_(reinterpret_cast<std::uintptr_t>(est.ptr()));
        if (cache_.contains(id)) return cache_[id];
        py::object params = est.attr("get_params")(py::arg("deep") = true);
        cache_[id] = params;
        return params;
    }

    // Whether `rest` reaches a setting of one of the objects a grid entry sets (a search
    // tries each; one that lacks it fails as a setting of that object would).  Candidates
    // the grid does not list (a distribution to draw from) are left to the run.
    bool some_value_reaches(py::handle values, const std::string& key, const std::string& rest, std::string& blocked,
                            py::list& blocking) {
        if (!py::isinstance<py::list>(values) && !py::isinstance<py::tuple>(values)) return true;
        py::list objects;
        for (py::handle v : values) {
            std::string b;
            py::list bl;
            if (!passes_through(v) && reaches(v, key, rest, b, bl)) return true;
            objects.append(v);
        }
        if (py::len(objects) == 0) return true;  // an empty entry: no setting to try
        blocked = key;
        blocking = objects;
        return false;
    }

    py::object grid_;
    py::dict cache_;  // deep settings by object identity; the objects live in the grid and the stages
};

// The settings of one object or several, for a message: " (Ridge): its parameters are
// alpha, ...", or " (Ridge: alpha, ...; 'passthrough' has none)".
std::string settings_of(const py::list& objects) {
    auto own = [](py::handle o) {
        py::list names;
        for (py::handle k : o.attr("get_params")(py::arg("deep") = false)) names.append(k);
        return names_of(names);
    };
    if (py::len(objects) == 1 && !passes_through(objects[0]))
        return " (" + vb::class_name(objects[0]) + "): its parameters are " + own(objects[0]);
    std::string text;
    for (py::handle o : objects) {
        if (!text.empty()) text += "; ";
        text += passes_through(o) ? shown(o) + " has none, it passes its rows through"
                                  : vb::class_name(o) + ": " + own(o);
    }
    return " (" + text + ")";
}

// The keys of a ready-made grid the library chose (a KnobLattice of a grid type), which
// name the steps of whole catalogues; none for a grid of the caller's own (a dictionary,
// or a lattice the caller filled).  A lattice stored before it recorded its origin counts
// every catalogue key as ready-made, as it did then.
py::object ready_made_keys(py::handle param_grid) {
    if (vb::hasattr(param_grid, "_ready_made_keys")) return param_grid.attr("_ready_made_keys");
    if (vb::hasattr(param_grid, "get_param_grid"))
        return vb::import_from("velmora.deps.zarn.pipeline.knob_lattice", "_ready_made_grid_keys")();
    return py::frozenset(py::set());
}

}  // namespace

void check_param_grid(py::handle self, py::handle param_grid) {
    // A functional graph's grid is the transforms' own business.
    if (vb::eq(self.attr("_zarngraph").attr("graphtype"), py::int_(2))) return;
    py::object grid = grid_dictionary(param_grid);
    if (grid.is_none() || py::len(grid) == 0) return;
    py::dict steps;
    collect_steps(self.attr("stages"), steps);
    KeyReach reach(grid);
    py::list absent;  // keys of ready-made grids whose step the graph lacks
    py::object catalogue_keys = py::none();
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
        if (!steps.contains(name)) {
            // The ready-made grids name every step of their catalogue, most of which a graph
            // lacks: said once for all of them.  A key of the caller's own names a step that
            // is not there (a misspelt step name would tune nothing), whatever the name:
            // the likeliest wrong names are the catalogue's own.
            if (catalogue_keys.is_none()) catalogue_keys = ready_made_keys(param_grid);
            if (vb::contains(catalogue_keys, key)) {
                absent.append(key);
                continue;
            }
            vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) + " names the step " + shown(name) +
                                                ", which the graph does not hold: its steps are " +
                                                names_of(steps.attr("keys")()));
        }
        const std::string step = name.cast<std::string>(), setting = parameter.cast<std::string>();
        for (py::handle est : steps[name]) {
            if (passes_through(est))
                vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) + " names the step " + shown(name) +
                                                    ", which passes its rows through and has no parameters");
            std::string blocked;
            py::list blocking;
            if (reach.reaches(est, step, setting, blocked, blocking)) continue;
            if (blocked == step)
                vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) + " names no parameter of the step " +
                                                    shown(name) + settings_of(blocking));
            vb::raise(vb::exc_ValueError(), "The grid key " + shown(key) +
                                                " names no parameter of what the grid sets at " +
                                                shown(py::str(blocked)) + settings_of(blocking));
        }
    }
    if (py::len(absent) > 0) {
        const std::size_t n = py::len(absent);
        std::string listed;
        for (std::size_t i = 0; i < n && i < 5; ++i) listed += (listed.empty() ? "" : ", ") + shown(absent[i]);
        if (n > 5) listed += " and " + std::to_string(n - 5) + " more";
        vb::warn(vb::import_attr("builtins", "UserWarning"),
                 std::to_string(n) + (n == 1 ? " key" : " keys") + " of the ready-made grid (" + listed + ") " +
                     (n == 1 ? "names a step" : "name steps") +
                     " that the graph does not hold and " + (n == 1 ? "is" : "are") +
                     " not used; the graph's steps are " + names_of(steps.attr("keys")()));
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
