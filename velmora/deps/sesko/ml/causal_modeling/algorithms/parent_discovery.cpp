// velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery: causal parents of
// chosen targets of a multivariate time series by the two-phase max-min
// parents-and-children search (MMPC-p).  Every test is asked of a caller-supplied
// conditional-independence tester (set_data, run_test, set_params, measure); the
// estimator only decides which tests to run and what their p-values mean.  The subset
// loops of both phases are core/causal/mmpc.hpp; this module drives them with the
// tester's own values, so that p-values keep their type and NaN compares as in Python.
#include <cmath>
#include <string>
#include <vector>

#include "bind/chained.hpp"
#include "bind/truth_values.hpp"
#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/toolkit.hpp"
#include "core/causal/mmpc.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cc = velmora::core::causal;

namespace velmora::parent_discovery {
vb::ModuleRef this_module;

namespace {

const char* const kBanner = "##########################";

// "<fmt>" % values, as Python's %-formatting does it.
py::str percent(const char* fmt, py::tuple values) { return py::str(fmt).attr("__mod__")(values); }

bool verbose_above(py::handle self, long long level) { return vb::gt(self.attr("verbosity"), level); }

std::vector<py::object> items_of(py::handle sequence) {
    std::vector<py::object> out;
    for (py::handle h : sequence) out.push_back(py::reinterpret_borrow<py::object>(h));
    return out;
}

py::list list_of(const std::vector<py::object>& all, const std::vector<std::size_t>& positions) {
    py::list out;
    for (std::size_t p : positions) out.append(all[p]);
    return out;
}

// ---------------------------------------------------------------- checks

// The tester must be there and answer the calls the search makes of it.
void check_tester(py::handle tester) {
    if (tester.is_none())
        vb::raise(vb::exc_ValueError(),
                  "mmpcBase needs a conditional-independence tester: cond_ind_test is None (give an object with "
                  "set_data, run_test, set_params and measure)");
    for (const char* name : {"set_data", "run_test"})
        if (!vb::hasattr(tester, name))
            vb::raise(vb::exc_TypeError(), "cond_ind_test must offer set_data, run_test, set_params and measure; " +
                                               vb::class_name(tester) + " has no " + name);
}

// The largest lag: an integer of at least 1 (a lag of 0 tests nothing of the past).
void check_tau_max(py::handle tau_max) {
    long long v = 0;
    if (vb::is_bool(tau_max) || !vb::try_index(tau_max, v) || v < 1)
        vb::raise(vb::exc_ValueError(), "tau_max must be an integer of at least 1 (the largest time lag tested), got " +
                                            py::repr(tau_max).cast<std::string>());
}

// The share of time indices kept: more than 0, at most 1.
void check_subsample(py::handle subsample) {
    double v = 0.0;
    if (vb::is_bool(subsample) || !vb::try_real(subsample, v) || !(v > 0.0 && v <= 1.0))
        vb::raise(vb::exc_ValueError(), "subsample must be a fraction of the time indices above 0 and at most 1, got " +
                                            py::repr(subsample).cast<std::string>());
}

// The threshold of phase 1: a variable joins when a p-value falls below it, so a value of
// 0 or below admits nothing and one above 1 admits every variable.
void check_alpha(py::handle alpha) {
    vb::Number v;
    if (vb::is_bool(alpha) || !vb::try_number(alpha, v) || !(v.value > 0.0 && v.value <= 1.0))
        vb::raise(vb::exc_ValueError(),
                  "phase1_alpha must be a threshold above 0 and at most 1 (phase 1 takes a variable as a candidate "
                  "parent when a test gives a p-value below it), got " +
                      py::repr(alpha).cast<std::string>());
}

// How many subset sizes below the candidate list's size phase 1 also tests: 0 tests the
// whole list only; a negative count would test nothing after the first round.
void check_K(py::handle K) {
    long long v = 0;
    if (vb::is_bool(K) || !vb::try_index(K, v) || v < 0)
        vb::raise(vb::exc_ValueError(),
                  "K must be an integer of at least 0 (how many conditioning-set sizes below the number of "
                  "candidates phase 1 also tests), got " +
                      py::repr(K).cast<std::string>());
}

void check_verbosity(py::handle verbosity) {
    vb::Number v;
    if (!vb::try_number(verbosity, v) || v.value != v.value)
        vb::raise(vb::exc_ValueError(),
                  "verbosity must be a number (0 silent, 1 banners and summaries, 2 also every test), got " +
                      py::repr(verbosity).cast<std::string>());
}

// Each test relates a row to the tau_max rows before it: T - tau_max rows have a whole
// past, and no test can tell anything from fewer than two of them.
void check_rows(py::handle T, py::handle tau_max) {
    const long long rows = vb::to_index(T), lag = vb::to_index(tau_max);
    if (rows - lag >= 2) return;
    vb::raise(vb::exc_ValueError(),
              "the data have " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
                  ", too few for tau_max=" + std::to_string(lag) +
                  ": each test relates a row to the tau_max rows before it, so at least " + std::to_string(lag + 2) +
                  " rows are needed (two rows with a whole past); give more rows or a smaller tau_max");
}

const char* const kTableShape =
    "a (T, N) array-like (T time steps in rows, N variables in columns: an array, a frame or a list of rows)";

std::string shown_shape(py::handle data) {
    py::object shape = vb::getattr(data, "shape", py::none());
    if (shape.is_none()) return vb::class_name(data);
    return vb::class_name(data) + " of shape " + py::repr(shape).cast<std::string>();
}

// The data as the search reads them: what has a shape (an array, a frame) as given, and
// anything else (a list of rows) as numpy reads it; refused unless it has two dimensions
// and at least one column.  Returns (data, T, N).
std::vector<py::object> table_of(py::handle dataset) {
    py::object data = py::reinterpret_borrow<py::object>(dataset);
    if (dataset.is_none() || !vb::hasattr(dataset, "shape")) {
        try {
            data = vb::import("numpy").attr("asarray")(dataset);
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e)) throw;
            vb::raise_from(e, vb::exc_ValueError(),
                           std::string("mmpcBase takes the data as ") + kTableShape + "; numpy cannot read " +
                               vb::class_name(dataset) + " as one (rows of different lengths?)");
        }
    }
    py::object shape = data.attr("shape");
    if (!py::isinstance<py::tuple>(shape) && py::isinstance<py::list>(shape)) shape = py::tuple(shape);
    if (!py::isinstance<py::tuple>(shape) || py::len(shape) != 2)
        vb::raise(vb::exc_ValueError(), std::string("mmpcBase takes the data as ") + kTableShape + ", got " +
                                            (dataset.is_none() ? std::string("None") : shown_shape(data)));
    py::tuple dims = py::reinterpret_borrow<py::tuple>(shape);
    if (vb::to_index(dims[1]) < 1)
        vb::raise(vb::exc_ValueError(), std::string("mmpcBase takes the data as ") + kTableShape + ", got " +
                                            shown_shape(data) + ": no variable to search");
    return {data, dims[0], dims[1]};
}

// selected_variables or selected_parents: None, or a list (tuple, 1-D array) of column
// positions 0 to N-1.  A whole float is taken as its position; names, fractions, NaN,
// truth values and nested lists are refused.  Returns the value to keep: the one given
// when it holds integers only (an integer array stays the very object, for clone),
// otherwise the positions as integers (an array for an array given, else a list).
py::object checked_positions(py::handle value, py::handle N, const char* name, py::handle data) {
    if (value.is_none()) return py::none();
    const std::string argument(name);
    const std::string expected = argument + " takes a list of column positions 0 to N-1 of the data (such as [0, 2])";
    py::object listed = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())
                            ? py::object(py::make_tuple(value))
                            : py::reinterpret_borrow<py::object>(value);
    vb::refuse_column_names(listed, "mmpcBase", name, data, "dataset", "The parents found are column positions too.");
    py::object np = vb::import("numpy");
    const bool is_array = py::isinstance(value, np.attr("ndarray"));
    std::vector<py::object> items;
    if (is_array) {
        if (py::int_(value.attr("ndim")).cast<long>() != 1)
            vb::raise(vb::exc_ValueError(),
                      expected + ", got an array of shape " + py::repr(value.attr("shape")).cast<std::string>());
        items = items_of(value);
    } else {
        vb::Number scalar;
        if (vb::try_number(value, scalar) || !vb::hasattr(value, "__iter__"))
            vb::raise(vb::exc_ValueError(), expected + ", got " + py::repr(value).cast<std::string>());
        items = items_of(value);
    }
    const long long n = vb::to_index(N);
    // Another iterable (a range, a generator) is kept as the list it gave.
    bool converted = !is_array && !PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr());
    std::vector<long long> positions;
    for (const py::object& item : items) {
        long long at = 0;
        vb::Number number;
        const bool truth = vb::is_bool(item);
        if (!truth && vb::try_index(item, at)) {
            positions.push_back(at);
            continue;
        }
        if (!truth && vb::try_number(item, number) && std::isfinite(number.value) &&
            number.value == std::floor(number.value)) {
            positions.push_back(static_cast<long long>(number.value));
            converted = true;
            continue;
        }
        std::string why = truth ? " (column positions, not a mask of columns)"
                                : ", which is no column position (the parents found are column positions too)";
        vb::raise(vb::exc_ValueError(), expected + "; it holds " + py::repr(item).cast<std::string>() + why);
    }
    for (long long at : positions)
        if (at < 0 || at >= n) vb::raise(vb::exc_ValueError(), argument + " must be within 0..N-1");
    if (!converted) return py::reinterpret_borrow<py::object>(value);
    py::list out;
    for (long long at : positions) out.append(py::int_(at));
    if (is_array) return np.attr("asarray")(out);
    return out;
}

// Data handed to fit or predict: the search runs on the data given at construction (the
// tester received them there), so other data are refused rather than ignored.  None, the
// constructor's own object, or data of the same shape and values pass.
bool same_values(py::handle given, py::handle own) {
    py::object np = vb::import("numpy");
    py::object a, b;
    try {
        a = np.attr("asarray")(given);
        b = np.attr("asarray")(own);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
        return false;
    }
    if (!vb::eq(a.attr("shape"), b.attr("shape"))) return false;
    try {
        return vb::truth(np.attr("array_equal")(a, b, py::arg("equal_nan") = true));
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;  // values without NaN of their own (text, objects)
    }
    py::object isna = vb::import("pandas").attr("isna");
    py::object same = a.attr("__eq__")(b).attr("__or__")(isna(a).attr("__and__")(isna(b)));
    return vb::truth(np.attr("all")(same));
}

// None passes where it means "no data given" (fit, predict), not where it would be set as
// the data (set_params).
void check_same_data(py::handle self, py::handle given, const char* method, bool none_passes = true) {
    if (none_passes && given.is_none()) return;
    py::object own = vb::getattr(self, "dataset", py::none());
    if (given.is(own) || same_values(given, own)) return;
    vb::raise(vb::exc_ValueError(),
              std::string("mmpcBase.") + method +
                  " was given data other than those given at construction: the search runs on the data given at "
                  "construction (the tester received them there), so these would be ignored. To find the parents "
                  "in these data, build a new mmpcBase(dataset, ...) on them.");
}

// Every setting the search reads, checked where it starts (construction, and fit after a
// set_params): a value that cannot mean anything is refused before any test runs.
void check_settings(py::handle self) {
    check_tester(self.attr("cond_ind_test"));
    check_tau_max(self.attr("tau_max"));
    check_alpha(self.attr("phase1_alpha"));
    check_K(self.attr("K"));
    check_verbosity(self.attr("verbosity"));
}

// ---------------------------------------------------------------- skipped tests
//
// A test whose tester raises (with the printed note of _pval) or answers NaN counts as
// p-value 1.0, no evidence of dependence, so the search goes on with less evidence than
// asked.  Every such test is kept in `skipped_tests_` as (parent, target, cond, error
// text, or "p-value is NaN"); the outermost search call (fit, run_phase1, run_phase2)
// starts the list afresh and warns once at its end.

thread_local int searching = 0;

const char* const kNanText = "p-value is NaN";

py::list skipped_list(py::handle self) {
    py::object current = vb::getattr(self, "skipped_tests_", py::none());
    if (py::isinstance<py::list>(current)) return py::reinterpret_borrow<py::list>(current);
    py::list fresh = current.is_none() ? py::list() : py::list(current);
    py::setattr(self, "skipped_tests_", fresh);
    return fresh;
}

template <class Run>
py::object search(py::object self, Run run) {
    if (searching > 0) return run();
    py::setattr(self, "skipped_tests_", py::list());
    ++searching;
    py::object out;
    try {
        out = run();
    } catch (...) {
        --searching;
        throw;
    }
    --searching;
    py::list skipped = skipped_list(self);
    const std::size_t n = py::len(skipped);
    std::size_t nan = 0;
    for (py::handle t : skipped)
        if (py::isinstance<py::tuple>(t) && py::len(t) == 4 && vb::eq(t[py::int_(3)], py::str(kNanText))) ++nan;
    const char* what = nan == 0   ? " raised an exception and "
                       : nan == n ? (n == 1 ? " returned a NaN p-value and " : " returned NaN p-values and ")
                                  : " raised an exception or returned a NaN p-value and ";
    if (n > 0)
        vb::import_attr("warnings", "warn")(
            py::str(std::to_string(n) + " conditional-independence test" + (n == 1 ? "" : "s") + what +
                    (n == 1 ? "was" : "were") +
                    " skipped (counted as p-value 1.0): the graph may differ from a complete search; "
                    "skipped_tests_ lists them"),
            py::handle(PyExc_RuntimeWarning));
    return out;
}

// ---------------------------------------------------------------- frame

py::object init(py::object self, py::object dataset, py::object cond_ind_test, py::object phase1_alpha, py::object K,
                py::object tau_max, py::object subsample, py::object selected_variables, py::object selected_parents,
                py::object ground_truth, py::object verbosity, py::object seed) {
    self.attr("verbosity") = verbosity;
    self.attr("K") = K;
    self.attr("tau_max") = tau_max;
    self.attr("phase1_alpha") = phase1_alpha;
    self.attr("selected_variables") = selected_variables;
    self.attr("selected_parents") = selected_parents;
    self.attr("cond_ind_test") = cond_ind_test;
    self.attr("ground_truth") = ground_truth;
    self.attr("subsample") = subsample;
    self.attr("seed") = seed;
    self.attr("dataset") = dataset;  // also for the estimator's text form in a refusal's traceback
    self.attr("pvalues_of_edges") = py::none();
    self.attr("skipped_tests_") = py::list();
    self.attr("_set_data")(dataset);
    return py::none();
}

// The settings that hold column positions, checked against the N columns of `data`:
// selected_variables (None meaning every variable) as an array, and selected_parents as
// checked_positions keeps it.  Returns {targets, pool}, the values to keep (keep_positions).
std::vector<py::object> positions_of(py::handle self, py::handle N, py::handle data) {
    py::object np = vb::import("numpy");
    py::object given = self.attr("selected_variables");
    // asarray: an array given (or handed back by clone) stays the very object.
    py::object targets = given.is_none() ? np.attr("arange")(N, py::arg("dtype") = vb::import_attr("builtins", "int"))
                                         : np.attr("asarray")(checked_positions(given, N, "selected_variables", data));
    return {targets, checked_positions(self.attr("selected_parents"), N, "selected_parents", data)};
}

// Keeps what positions_of gave, leaving a setting that it gave back as is untouched.
void keep_positions(py::handle self, const std::vector<py::object>& positions) {
    if (!positions[0].is(self.attr("selected_variables"))) self.attr("selected_variables") = positions[0];
    if (!positions[1].is(self.attr("selected_parents"))) self.attr("selected_parents") = positions[1];
}

py::object set_data(py::object self, py::object dataset) {
    check_settings(self);
    check_subsample(self.attr("subsample"));
    // Everything is checked before the tester receives the data.
    std::vector<py::object> table = table_of(dataset);
    const py::object& data = table[0];
    const py::object& T = table[1];
    const py::object& N = table[2];
    check_rows(T, self.attr("tau_max"));
    const std::vector<py::object> positions = positions_of(self, N, data);
    self.attr("cond_ind_test").attr("set_data")(data);
    // The data set is kept as given (a reference, not a copy) so that get_params, clone
    // and repr find every constructor parameter, as the estimator protocol expects, and
    // so that fit and predict can tell these data from others.
    self.attr("dataset") = dataset;
    self.attr("T") = T;
    self.attr("N") = N;
    keep_positions(self, positions);
    py::object np = vb::import("numpy");
    py::object random = np.attr("random");
    random.attr("seed")(self.attr("seed"));
    py::object idx = np.attr("arange")(T - py::int_(2) * self.attr("tau_max"));
    random.attr("shuffle")(idx);
    py::object keep = vb::int_of(py::int_(py::len(idx)) * self.attr("subsample"));
    self.attr("dataframe_idx") = idx[py::slice(py::none(), keep, py::none())];
    return py::none();
}

py::object set_params(py::object self, py::dict kwargs) {
    py::dict tester_params;
    py::object valid_params = self.attr("get_params")(py::arg("deep") = true);
    const py::str marker("cond_ind_test__");
    for (auto item : kwargs) {
        py::str key = py::reinterpret_borrow<py::str>(item.first);
        py::object value = py::reinterpret_borrow<py::object>(item.second);
        if (vb::contains(key, marker)) {
            tester_params[key.attr("split")(marker)[py::int_(1)]] = value;
            continue;
        }
        py::object name = key.attr("split")("__")[py::int_(-1)];
        if (!vb::contains(valid_params, name))
            vb::raise(vb::exc_ValueError(),
                      percent("Invalid parameter %s for estimator %s. Check the list of available "
                              "parameters with `estimator.get_params().keys()`.",
                              py::make_tuple(name, self))
                          .cast<std::string>());
        // The tester keeps the data it received at construction, and set_params does not
        // hand it others: other data set here would be ignored by every search.
        if (vb::is_text(name, "dataset")) check_same_data(self, value, "set_params", false);
        py::setattr(self, name, value);
        valid_params[name] = value;
    }
    self.attr("cond_ind_test").attr("set_params")(**tester_params);
    return self;
}

// The tester's answer as the search uses it: a p-value in [0, 1] unchanged (its own
// type kept); a numpy array of one number as that number (a float: the result holds no
// arrays); NaN, which no comparison of the search can rank, as 1.0 (no evidence, like a
// test that raised) and listed in skipped_tests_; anything else refused, a truth value
// (True would pass for 1) among them.
py::object checked_pvalue(py::handle self, py::handle tester, py::object p, py::handle parent, py::handle target,
                          py::handle cond, py::handle tau_max) {
    py::object np = vb::import("numpy");
    const bool truth_value = vb::is_bool(p);
    if (!truth_value && py::isinstance(p, np.attr("ndarray")) && vb::to_index(p.attr("size")) == 1 &&
        vb::contains(py::str("iuf"), p.attr("dtype").attr("kind")))
        p = py::float_(vb::to_real(p.attr("item")()));
    vb::Number number;
    double v = 0.0;
    bool numeric = !truth_value && vb::try_number(p, number);
    if (numeric) {
        v = number.value;
    } else if (!truth_value && !PyUnicode_Check(p.ptr()) && !PyBytes_Check(p.ptr()) &&
               !py::isinstance(p, np.attr("ndarray"))) {
        PyObject* f = PyNumber_Float(p.ptr());  // a 0-d array or another object with __float__
        if (f != nullptr) {
            v = PyFloat_AS_DOUBLE(f);
            Py_DECREF(f);
            numeric = true;
        } else {
            vb::clear_failure();
        }
    }
    if (numeric && v >= 0.0 && v <= 1.0) return p;
    if (numeric && v != v) {
        skipped_list(self).append(py::make_tuple(parent, target, cond, py::str(kNanText)));
        return py::float_(1.0);
    }
    auto text = [](py::handle value) { return py::str(value).cast<std::string>(); };
    std::string given;
    for (py::handle member : cond) given += (given.empty() ? "" : ", ") + text(member);
    vb::raise(vb::exc_ValueError(), "the conditional-independence test " + vb::class_name(tester) + " returned " +
                                        py::repr(p).cast<std::string>() + " for X" + text(parent) + " --> X" +
                                        text(target) + " given [" + given + "] (tau_max " + text(tau_max) +
                                        "), which is not a p-value between 0 and 1" +
                                        (truth_value ? " but a truth value" : ""));
}

py::object pval(py::object self, py::object parent, py::object target, py::object cond, py::object tau_max) {
    py::object tester = self.attr("cond_ind_test");
    py::object p;
    try {
        p = tester.attr("run_test")(parent, target, cond, tau_max);
    } catch (py::error_already_set& e) {
        // A failing test counts as "no evidence of dependence"; interrupts and exits pass.
        if (!e.matches(PyExc_Exception)) throw;
        py::print(py::str("exception found: {}. skipping test.").format(e.value()));
        skipped_list(self).append(py::make_tuple(parent, target, cond, py::str(e.value())));
        return py::float_(1.0);
    }
    return checked_pvalue(self, tester, p, parent, target, cond, tau_max);
}

py::object assoc(py::object self, py::object parent, py::object target, py::object cond, py::object alpha,
                 py::object tau_max) {
    py::object p = self.attr("_pval")(parent, target, cond, tau_max);
    if (vb::lt(alpha, p)) return alpha - alpha;
    return alpha - p;
}

// ---------------------------------------------------------------- phase 1

py::object run_phase1_single(py::object self, py::object j, py::object phase1_alpha, py::object tau_max) {
    std::vector<py::object> pool;
    py::object parents = self.attr("selected_parents");
    if (!parents.is_none()) {
        pool = items_of(parents);
    } else {
        const long long n = vb::to_index(self.attr("N"));
        for (long long i = 0; i < n; ++i) {
            py::int_ v(i);
            if (!vb::eq(v, j)) pool.push_back(v);
        }
    }
    py::list cpc;
    self.attr("last_node_added") = py::none();
    py::dict cache;
    for (const py::object& v : pool) cache[v] = phase1_alpha;
    self.attr("_minassocs") = cache;
    py::object minassoc = self.attr("_minassoc");
    for (;;) {
        py::object max_assoc = py::int_(0);
        py::object max_node = py::none();
        std::vector<py::object> round;
        for (const py::object& v : pool)
            if (!vb::contains(cpc, v)) round.push_back(v);
        for (const py::object& node : round) {
            py::object aux = minassoc(node, j, cpc, phase1_alpha, tau_max);
            self.attr("_minassocs")[node] = aux;
            if (vb::gt(aux, max_assoc)) {
                max_assoc = aux;
                max_node = node;
            }
        }
        if (!(vb::gt(max_assoc, 0LL) && !max_node.is_none())) break;
        cpc.append(max_node);
        self.attr("last_node_added") = max_node;
        if (verbose_above(self, 1))
            py::print(percent("Node X%d added to candidate parents of X%d", py::make_tuple(max_node, j)));
    }
    py::dict out;
    out["parents"] = cpc;
    out["minassocs"] = self.attr("_minassocs").attr("copy")();
    return out;
}

py::object min_assoc(py::object self, py::object var, py::object target, py::object loc_cpc, py::object alpha,
                     py::object tau_max) {
    const bool chatty = verbose_above(self, 1);
    py::object assoc_of = self.attr("_assoc");
    std::vector<py::object> members = items_of(loc_cpc);
    if (members.empty()) {
        py::object value = assoc_of(var, target, py::list(), alpha, tau_max);
        if (chatty) py::print(py::str("\t\t link X{} --> X{} , S: [], assoc: {}").format(var, target, value));
        return value;
    }
    py::object cached = self.attr("_minassocs")[var];
    py::object start = vb::lt(cached, alpha) ? cached : alpha;
    // Only subsets holding the candidate added last are new this round: the others were
    // tested before and their minimum is in the cache.
    py::object last = self.attr("last_node_added");
    std::vector<bool> marked;
    for (const py::object& m : members) marked.push_back(vb::eq(m, last));
    const py::float_ zero(0.0);
    return cc::min_over_window(
        members.size(), vb::to_index(self.attr("K")), marked, start,
        [&](const std::vector<std::size_t>& positions) {
            py::list s = list_of(members, positions);
            py::object value = assoc_of(var, target, s, alpha, tau_max);
            if (chatty) py::print(py::str("\t\t link X{} --> X{} , S: {}, assoc: {}").format(var, target, s, value));
            return value;
        },
        [](const py::object& a, const py::object& b) { return vb::lt(a, b); },
        [&](const py::object& v) { return vb::eq(v, zero); });
}

py::object phase1_all(py::object self, py::object phase1_alpha, py::object tau_max) {
    py::object targets = self.attr("selected_variables");
    if (verbose_above(self, 0)) {
        py::print(kBanner);
        py::print("# Starting phase 1 of MMPC");
        py::print(kBanner);
        py::print("\n\nParameters:");
        if (vb::lt(py::int_(py::len(targets)), self.attr("N")))
            py::print(percent("selected_variables = %s", py::make_tuple(targets)));
        py::print(percent("independence test = %s", py::make_tuple(self.attr("cond_ind_test").attr("measure")))
                      .attr("__add__")(percent("\ntau_max = %d", py::make_tuple(tau_max)))
                      .attr("__add__")(percent("\nphase1_alpha = %s", py::make_tuple(phase1_alpha))));
        py::print("\n");
    }
    py::dict cpc, minassocs;
    self.attr("CPC") = cpc;
    for (py::handle j : targets) minassocs[j] = py::dict();
    self.attr("minassocs") = minassocs;
    py::object single = self.attr("_run_phase1_single");
    for (py::handle jh : targets) {
        py::object j = py::reinterpret_borrow<py::object>(jh);
        const bool chatty = verbose_above(self, 0);
        if (chatty) py::print(percent("\n## Variable %s", py::make_tuple(j)));
        py::object res = single(j, py::arg("tau_max") = tau_max, py::arg("phase1_alpha") = phase1_alpha);
        cpc[j] = res["parents"];
        minassocs[j] = res["minassocs"];
        if (chatty) {
            py::print(percent("#candidate parents of variable X%d after Phase 1:", py::make_tuple(j)));
            py::object values = minassocs[j];
            for (py::handle c : cpc[j]) py::print(percent("variable: %d minassoc=%f", py::make_tuple(c, values[c])));
            py::print("");
        }
    }
    py::dict out;
    out["parents"] = cpc.attr("copy")();
    out["minassocs"] = minassocs.attr("copy")();
    return out;
}

// ---------------------------------------------------------------- phase 2

py::object phase2_all(py::object self, py::object tau_max) {
    py::dict pvalues, trimmed;
    self.attr("pvalues_of_edges") = pvalues;
    self.attr("trimmed_CPC") = trimmed;
    if (verbose_above(self, 0)) {
        py::print(kBanner);
        py::print("# Starting phase 2 of MMPC");
        py::print(kBanner);
    }
    py::object single = self.attr("_run_phase2_single");
    py::object cpc = self.attr("CPC");
    for (py::handle jh : self.attr("selected_variables")) {
        py::object j = py::reinterpret_borrow<py::object>(jh);
        const bool chatty = verbose_above(self, 0);
        if (chatty) py::print(percent("## Variable $X^%d$", py::make_tuple(j)));
        py::object copy = vb::import_attr("builtins", "list")(cpc[j]);
        std::vector<py::object> pair = vb::unpack(single(j, copy, tau_max), 2);
        trimmed[j] = pair[0];
        pvalues[j] = pair[1];
        if (chatty)
            for (py::handle parent : pair[0])
                py::print(percent("p-value of no edge between X^%d --> X^%d : %f",
                                  py::make_tuple(parent, j, pair[1][parent])));
    }
    py::dict out;
    out["parents"] = trimmed.attr("copy")();
    out["pvalues"] = pvalues.attr("copy")();
    return out;
}

py::object run_phase2_single(py::object self, py::object j, py::object cpc, py::object tau_max) {
    const py::ssize_t n_candidates = py::len(cpc);
    py::dict pvalues;
    for (py::handle c : cpc) pvalues[c] = py::float_(0.0);
    py::object maxpval = self.attr("_maxpval");
    const py::float_ one(1.0);
    for (py::ssize_t curr = 0; curr < n_candidates; ++curr) {
        py::object var = cpc.attr("pop")(0);
        py::object value = maxpval(var, j, cpc, tau_max);
        pvalues[var] = value;
        if (vb::eq(value, one))
            pvalues.attr("pop")(var);
        else
            cpc.attr("append")(var);
    }
    return py::make_tuple(cpc, pvalues);
}

py::object max_pval(py::object self, py::object parent, py::object target, py::object cpc, py::object tau_max) {
    py::object pval_of = self.attr("_pval");
    std::vector<py::object> members = items_of(cpc);
    const bool chatty = verbose_above(self, 1);
    const py::str line("\t\t no link X{} --> X{} , S: {}, pval: {}");
    if (members.empty()) {
        py::object value = pval_of(parent, target, py::list(), tau_max);
        if (chatty) py::print(py::str("\t\t no link X{} --> X{} , S: [], pval: {}").format(parent, target, value));
        return value;
    }
    const py::float_ one(1.0);
    return cc::max_over_subsets(
        members.size(), py::object(py::float_(0.0)),
        [&](const std::vector<std::size_t>& positions) {
            py::list s = list_of(members, positions);
            py::object cond = positions.empty() ? py::object(py::list()) : py::object(py::tuple(s));
            py::object value = pval_of(parent, target, cond, tau_max);
            if (chatty) py::print(line.format(parent, target, s, value));
            return value;
        },
        [](const py::object& a, const py::object& b) { return vb::gt(a, b); },
        [&](const py::object& v) { return vb::eq(v, one); },
        [&](const std::vector<std::size_t>& last, const py::object& maximum) {
            if (verbose_above(self, 0)) py::print(line.format(parent, target, list_of(members, last), maximum));
        });
}

// Where a search starts (fit, run_phase1, run_phase2): the settings again, since
// set_params may have changed them after construction, and the lag against the rows.
void check_search(py::handle self, py::handle tau_max) {
    check_settings(self);
    check_tau_max(tau_max);
    check_rows(self.attr("T"), tau_max);
    keep_positions(self, positions_of(self, self.attr("N"), vb::getattr(self, "dataset", py::none())));
}

py::object run_phase1(py::object self, py::object phase1_alpha, py::object tau_max) {
    check_search(self, tau_max);
    check_alpha(phase1_alpha);
    return search(self, [&] { return phase1_all(self, phase1_alpha, tau_max); });
}

py::object run_phase2(py::object self, py::object tau_max) {
    check_search(self, tau_max);
    return search(self, [&] { return phase2_all(self, tau_max); });
}

py::object fit(py::object self, py::object dataset, py::object Y) {
    check_same_data(self, dataset, "fit");
    if (!Y.is_none())
        vb::raise(vb::exc_ValueError(),
                  "mmpcBase.fit takes no Y: the targets are the columns named by selected_variables, and the search "
                  "runs on the data given at construction");
    check_search(self, self.attr("tau_max"));
    return search(self, [&] {
        self.attr("run_phase1")(py::arg("tau_max") = self.attr("tau_max"),
                                py::arg("phase1_alpha") = self.attr("phase1_alpha"));
        self.attr("run_phase2")(py::arg("tau_max") = self.attr("tau_max"));
        return self;
    });
}

py::object predict(py::object self, py::object X) {
    check_same_data(self, X, "predict");
    if (self.attr("pvalues_of_edges").is_none()) {
        if (X.is_none()) vb::raise(vb::exc_Exception(), "please provide data");
        // X holds the constructor's data (checked above): fit is handed that very object,
        // so that it does not compare the values a second time.
        self.attr("fit")(vb::getattr(self, "dataset", py::none()));
    }
    return self.attr("pvalues_of_edges");
}

}  // namespace
}  // namespace velmora::parent_discovery

PYBIND11_MODULE(parent_discovery, m) {
    using namespace velmora::parent_discovery;
    this_module.set(m);
    m.doc() = "\nMMPC algorithm utility routines\n";
    m.attr("it") = vb::import("itertools");
    m.attr("np") = vb::import("numpy");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("TransformerMixin") = vb::import_attr("sklearn.base", "TransformerMixin");
    m.attr("_BaseComposition") = vb::import_attr("sklearn.utils.metaestimators", "_BaseComposition");

    vb::ClassBuilder(m, "mmpcBase", {m.attr("_BaseComposition"), m.attr("BaseEstimator"), m.attr("TransformerMixin")})
        .doc(
            "Causal parents of chosen target variables of a multivariate time series by the\n"
            "two-phase max-min parents-and-children search (MMPC-p).\n\n"
            "Phase 1 grows, per target, a list of candidate parents: in each round every\n"
            "remaining variable gets its minimum association (alpha minus p-value, floored at 0)\n"
            "over conditioning subsets of the candidates chosen so far, and the variable with the\n"
            "largest minimum joins.  Phase 2 gives every candidate the largest p-value over all\n"
            "subsets of the other kept candidates and drops those whose largest p-value is 1.\n"
            "Every test is asked of `cond_ind_test` (set_data, run_test(parent, target, cond,\n"
            "tau_max), set_params, measure).  `predict` returns {child: {parent: p-value}}.\n\n"
            "The search runs on `dataset`, a (T, N) array-like given at construction (a list of\n"
            "rows is read as an array); columns are read by position, and targets, parents and\n"
            "conditioning sets are column positions.  fit and predict refuse other data.\n\n"
            "run_test answers a p-value between 0 and 1 (a numpy array of one number is read as\n"
            "that number); any other answer raises ValueError, a bool among them, except NaN.  A test whose tester raises (printed) or answers NaN counts as p-value\n"
            "1.0, no evidence of dependence: it is kept in `skipped_tests_` and counted in one\n"
            "RuntimeWarning at the end of the search.")
        .init({vb::arg("dataset"), vb::arg("cond_ind_test", py::none()), vb::arg("phase1_alpha", 0.2), vb::arg("K", 2),
               vb::arg("tau_max", 1), vb::arg("subsample", 1.0), vb::arg("selected_variables", py::none()),
               vb::arg("selected_parents", py::none()), vb::arg("ground_truth", py::none()), vb::arg("verbosity", 0),
               vb::arg("seed", 0)},
              &init)
        .setstate_defaults({{"skipped_tests_", py::tuple()}})
        .method("_set_data", {vb::arg("dataset")}, &set_data,
                "Hands the data to the tester, reads T and N, checks the targets and draws the\n"
                "seeded subsample of time indices.")
        .method("set_params", {vb::starstar("kwargs")}, &set_params,
                "Sets estimator parameters; keys holding \"cond_ind_test__\" go to the tester's\n"
                "set_params.  `dataset` takes only the data given at construction (ValueError\n"
                "otherwise): the tester keeps those.")
        .method("_run_phase1_single", {vb::arg("j"), vb::arg("phase1_alpha"), vb::arg("tau_max", 1)},
                &run_phase1_single)
        .method("_pval", {vb::arg("parent"), vb::arg("target"), vb::arg("cond"), vb::arg("tau_max")}, &pval,
                "The tester's p-value of one test; 1.0 when the test raises (with a printed note) or\n"
                "answers NaN, the test then recorded in skipped_tests_ as (parent, target, cond, error\n"
                "text or \"p-value is NaN\"); ValueError for an answer that is not a p-value in [0, 1].")
        .method("_assoc", {vb::arg("parent"), vb::arg("target"), vb::arg("cond"), vb::arg("alpha"), vb::arg("tau_max")},
                &assoc, "alpha minus the p-value of one test, 0 from a p-value of alpha upward.")
        .method("_minassoc",
                {vb::arg("var"), vb::arg("target"), vb::arg("locCPC"), vb::arg("alpha"), vb::arg("tau_max")},
                &min_assoc)
        .method("run_phase1", {vb::arg("phase1_alpha"), vb::arg("tau_max", 1)}, &run_phase1,
                "Phase 1 for every selected target: {\"parents\": ..., \"minassocs\": ...}.")
        .method("run_phase2", {vb::arg("tau_max", 1)}, &run_phase2,
                "Phase 2 for every selected target: {\"parents\": ..., \"pvalues\": ...}.")
        .method("_run_phase2_single", {vb::arg("j"), vb::arg("CPC"), vb::arg("tau_max")}, &run_phase2_single)
        .method("_maxpval", {vb::arg("parent"), vb::arg("target"), vb::arg("CPC"), vb::arg("tau_max")}, &max_pval)
        .method("fit", {vb::arg("dataset"), vb::arg("Y", py::none())}, &fit,
                "Runs both phases on the data given at construction; returns the estimator.\n"
                "`dataset` may be None or those same data (the same object, or equal values);\n"
                "other data raise ValueError, as does a Y that is not None.")
        .method("predict", {vb::arg("X", py::none())}, &predict,
                "The p-values of the kept edges, {child: {parent: p-value}}; fits first when no\n"
                "phase 2 has run and X is given.  X may be None or the data given at construction;\n"
                "other data raise ValueError.")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // the search's result, not skipped_tests_ (which the constructor sets empty)
                return py::bool_(!vb::getattr(self, "pvalues_of_edges", py::none()).is_none());
            },
            "Whether a search kept the p-values of its edges (scikit-learn's check_is_fitted asks it).")
        .finish();
}
