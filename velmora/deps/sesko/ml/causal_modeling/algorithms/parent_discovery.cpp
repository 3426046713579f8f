// velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery: causal parents of
// chosen targets of a multivariate time series by the two-phase max-min
// parents-and-children search (MMPC-p).  Every test is asked of a caller-supplied
// conditional-independence tester (set_data, run_test, set_params, measure); the
// estimator only decides which tests to run and what their p-values mean.  The subset
// loops of both phases are core/causal/mmpc.hpp; this module drives them with the
// tester's own values, so that p-values keep their type and NaN compares as in Python.
#include <string>
#include <vector>

#include "bind/choices.hpp"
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
    if (PyBool_Check(tau_max.ptr()) || !vb::try_index(tau_max, v) || v < 1)
        vb::raise(vb::exc_ValueError(), "tau_max must be an integer of at least 1 (the largest time lag tested), got " +
                                            py::repr(tau_max).cast<std::string>());
}

// The share of time indices kept: more than 0, at most 1.
void check_subsample(py::handle subsample) {
    double v = 0.0;
    if (PyBool_Check(subsample.ptr()) || !vb::try_real(subsample, v) || !(v > 0.0 && v <= 1.0))
        vb::raise(vb::exc_ValueError(), "subsample must be a fraction of the time indices above 0 and at most 1, got " +
                                            py::repr(subsample).cast<std::string>());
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
    // The data set is kept as given (a reference, not a copy) so that get_params, clone
    // and repr find every constructor parameter, as the estimator protocol expects.
    self.attr("dataset") = dataset;
    self.attr("pvalues_of_edges") = py::none();
    self.attr("skipped_tests_") = py::list();
    self.attr("_set_data")(dataset);
    return py::none();
}

py::object set_data(py::object self, py::object dataset) {
    check_tester(self.attr("cond_ind_test"));
    check_tau_max(self.attr("tau_max"));
    check_subsample(self.attr("subsample"));
    self.attr("cond_ind_test").attr("set_data")(dataset);
    std::vector<py::object> shape = vb::unpack(dataset.attr("shape"), 2);
    self.attr("T") = shape[0];
    self.attr("N") = shape[1];
    py::object np = vb::import("numpy");
    py::object targets = self.attr("selected_variables");
    if (!targets.is_none()) {
        // asarray: an array given (or handed back by clone) stays the very object.
        py::object arr = np.attr("asarray")(targets);
        if (vb::truth(arr.attr("__lt__")(0).attr("any")()) || vb::truth(arr.attr("__ge__")(shape[1]).attr("any")()))
            vb::raise(vb::exc_ValueError(), "selected_variables must be within 0..N-1");
        self.attr("selected_variables") = arr;
    } else {
        self.attr("selected_variables") =
            np.attr("arange")(shape[1], py::arg("dtype") = vb::import_attr("builtins", "int"));
    }
    py::object random = np.attr("random");
    random.attr("seed")(self.attr("seed"));
    py::object idx = np.attr("arange")(shape[0] - py::int_(2) * self.attr("tau_max"));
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
        py::setattr(self, name, value);
        valid_params[name] = value;
    }
    self.attr("cond_ind_test").attr("set_params")(**tester_params);
    return self;
}

// The tester's answer as the search uses it: a p-value in [0, 1] unchanged (its own
// type kept); NaN, which no comparison of the search can rank, as 1.0 (no evidence,
// like a test that raised) and listed in skipped_tests_; anything else refused.
py::object checked_pvalue(py::handle self, py::handle tester, py::object p, py::handle parent, py::handle target,
                          py::handle cond, py::handle tau_max) {
    vb::Number number;
    double v = 0.0;
    bool numeric = vb::try_number(p, number);
    if (numeric) {
        v = number.value;
    } else if (!PyUnicode_Check(p.ptr()) && !PyBytes_Check(p.ptr())) {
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
                                        "), which is not a p-value between 0 and 1");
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

py::object run_phase1(py::object self, py::object phase1_alpha, py::object tau_max) {
    return search(self, [&] { return phase1_all(self, phase1_alpha, tau_max); });
}

py::object run_phase2(py::object self, py::object tau_max) {
    return search(self, [&] { return phase2_all(self, tau_max); });
}

py::object fit(py::object self, py::object, py::object) {
    check_tester(self.attr("cond_ind_test"));
    check_tau_max(self.attr("tau_max"));
    return search(self, [&] {
        self.attr("run_phase1")(py::arg("tau_max") = self.attr("tau_max"),
                                py::arg("phase1_alpha") = self.attr("phase1_alpha"));
        self.attr("run_phase2")(py::arg("tau_max") = self.attr("tau_max"));
        return self;
    });
}

py::object predict(py::object self, py::object X) {
    if (self.attr("pvalues_of_edges").is_none()) {
        if (X.is_none()) vb::raise(vb::exc_Exception(), "please provide data");
        self.attr("fit")(X);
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
            "run_test answers a p-value between 0 and 1; any other answer raises ValueError,\n"
            "except NaN.  A test whose tester raises (printed) or answers NaN counts as p-value\n"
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
                "set_params.")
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
                "Runs both phases on the constructor's data; returns the estimator.")
        .method("predict", {vb::arg("X", py::none())}, &predict,
                "The p-values of the kept edges, {child: {parent: p-value}}; fits first when no\n"
                "phase 2 has run and data are given.")
        .finish();
}
