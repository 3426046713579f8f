// velmora.deps.zarn.time_series.pipeline._composite_ad: composite anomaly pipelines.
//   DeepAD(steps)           an ensemble: steps is a plain list of anomaly models, each fitted
//                           (a copy) on X; the score of a row is the members' mean score, and
//                           a row is anomalous (-1) when most members label it so (a row
//                           a member gives no label, NaN: 1, with a warning naming it).
//   RelationshipAD(steps),  a chain of (name, step) pairs: the transformer steps (copies)
//   ReconstructAD(steps)    are fitted in turn, the last step scores and labels the
//                           transformed rows.
// A step's settings are reached as <step>__<setting> (bind/step_params.hpp).
//
// A window step of a chain (a transformer step with a lookback_win setting: Flatten) hands on
// windows, not rows: what the chain refuses of X is said of X's rows and columns before the
// window step sees them, with the window's length.  X too short for one window is refused
// ("X has 3 rows, too few for one window of step 'w' (Flatten, lookback_win 5 rows) ..."),
// and a value that is NaN, infinite or beyond float32's range reaching the window step (from
// X, or from the steps before it: an imputer before it fills X's gaps first), at fit and
// scoring alike, as the window pipelines refuse them (bind/windows.hpp refuse_unscorable):
// the first one named by its row and column of X where the steps before kept X's rows and
// columns, not by a window's number and a flattened column.
#include <cmath>
#include <limits>

#include "bind/choices.hpp"
#include "bind/feature_names.hpp"
#include "bind/step_params.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "bind/windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::composite_ad {
namespace {

py::object np() { return vb::import("numpy"); }
py::object clone(py::handle est) { return vb::import_attr("sklearn.base", "clone")(est); }

py::list steps_of(py::handle self) {
    py::object steps = self.attr("steps");
    if (steps.is_none() || py::len(steps) == 0)
        vb::raise(vb::exc_ValueError(),
                  py::str(py::type::of(self).attr("__name__")).cast<std::string>() + " needs steps");
    return py::list(steps);
}

py::list fitted(py::handle self) {
    if (!vb::hasattr(self, "steps_")) vb::raise_not_fitted(self);
    return self.attr("steps_");
}

py::object ensemble_fit(py::object self, py::object X, py::object) {
    vb::record_feature_names(self, X);
    py::list members;
    for (py::handle s : steps_of(self)) {
        py::object c = clone(s);
        c.attr("fit")(X);
        members.append(c);
    }
    self.attr("steps_") = members;
    return self;
}

py::object ensemble_call(py::object self, py::object X, const char* what) {
    py::list outs;
    py::list members = fitted(self);
    vb::check_feature_names(self, X);
    // each member reads X as it was fitted (a frame or its values), warning nothing itself
    for (py::handle s : members)
        outs.append(np().attr("asarray")(s.attr(what)(vb::as_fitted_by(s, X)), "dtype"_a = "float64").attr("ravel")());
    return np().attr("vstack")(outs).attr("mean")("axis"_a = 0);
}

// The window step of a chain: the first transformer step (not the last step) with a
// lookback_win setting; `name` its name, `lookback_win` the setting (None when unknown).
struct WindowStep {
    std::size_t at = 0;  // its position among the steps; steps.size() for none
    std::string name;
    std::string kind;  // its class
    py::object lookback_win;
};

WindowStep window_step(const py::list& steps) {
    WindowStep w;
    w.at = steps.size();
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        std::vector<py::object> pair = vb::unpack(steps[i], 2);
        if (!vb::hasattr(pair[1], "get_params")) continue;
        py::object params = pair[1].attr("get_params")(false);
        if (!vb::contains(params, py::str("lookback_win"))) continue;
        w.at = i;
        w.name = py::str(pair[0]).cast<std::string>();
        w.kind = vb::class_name(pair[1]);
        w.lookback_win = params[py::str("lookback_win")];
        return w;
    }
    return w;
}

// " (windows of lookback_win 5 rows, step 'w')": what the window step makes of the rows.
std::string windows_said(const WindowStep& w) {
    return "step '" + w.name + "' (" + w.kind + ", windows of lookback_win " + py::str(w.lookback_win).cast<std::string>() +
           " rows)";
}

// Rows as a float64 table; a null object for rows that do not read as one.
py::object table_of(py::handle rows) {
    try {
        py::object t = np().attr("asarray")(rows, "dtype"_a = "float64");
        return py::len(t.attr("shape")) == 2 ? t : py::object();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return py::object();
    }
}

py::list positions_of(py::handle table) {
    py::list cols;
    for (long long j = 0, m = py::tuple(table.attr("shape"))[1].cast<long long>(); j < m; ++j) cols.append(j);
    return cols;
}

// Whether the rows of a float64 table hold a value the windows cannot take: NaN, infinite
// or beyond float32's range.
bool holds_unwindowable(py::handle table) {
    vb::DoubleArray a = vb::as_doubles(table);
    const double top = std::numeric_limits<float>::max();
    for (py::ssize_t at = 0; at < a.size(); ++at)
        if (!(std::fabs(a.data()[at]) <= top)) return true;
    return false;
}

// The columns of a float64 table that hold a value the windows cannot take (a list of
// positions, in order).
py::list unwindowable_columns(py::handle table) {
    py::object finite = np().attr("less_equal")(np().attr("abs")(table), std::numeric_limits<float>::max());
    return np().attr("flatnonzero")(np().attr("logical_not")(finite).attr("any")("axis"_a = 0)).attr("tolist")();
}

// What step `at` of a chain is given: X itself, or X as the steps before it handed it on
// (an imputer that fills the gaps, a scaler).  A value the windows could not be learnt from
// or scored by is refused where it arises.  The rows handed on still X's (as many rows and
// columns): where X itself holds such a value in a column that still holds one (a gap no
// step filled; a scaler spreads an infinite value over its whole column), X's first there
// is named, by its row and column of X (its names the caller's); else the first the steps
// made, "X after step 's'" (a gap in another column that a step filled is not blamed).
// Rows of another shape: X's first where X holds one, else the position in what the last
// step before hands on.  `given` that input; X that does not read as a float64 table (a
// frame of text columns for a step that encodes them) is left to the steps.
void refuse_unwindowable_at(py::handle self, py::handle X, py::handle given, const py::list& steps, std::size_t at,
                            const WindowStep& w) {
    py::object table = table_of(given);
    if (!table || !holds_unwindowable(table)) return;
    const std::string who = vb::class_name(self) + ", whose " + windows_said(w) + " hands on windows";
    py::object original = given.is(X) ? table : table_of(X);
    if (original && original.is(table)) vb::refuse_unscorable(who, original, positions_of(original), vb::RowNames(X));
    if (at == 0) vb::refuse_unscorable(who, table, positions_of(table), vb::RowNames(X));  // X's values
    const std::string before = "step '" + py::str(vb::unpack(steps[at - 1], 2)[0]).cast<std::string>() + "'";
    if (original && original.attr("shape").equal(table.attr("shape"))) {
        py::list cols = unwindowable_columns(table);
        py::object same = original.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                       cols));
        if (holds_unwindowable(same)) vb::refuse_unscorable(who, same, cols, vb::RowNames(X));
        vb::refuse_unscorable(who, table, positions_of(table), vb::RowNames(X), "X after " + before);
    }
    if (original && holds_unwindowable(original))
        vb::refuse_unscorable(who, original, positions_of(original), vb::RowNames(X));
    vb::refuse_unscorable(who, table, positions_of(table), vb::RowNames(), "what " + before + " hands on");
}

// Whether a step's refusal speaks of values it cannot take (NaN, an infinite or too large
// value, a missing value), as scikit-learn's checks and ours word it.
bool refuses_values(const py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) return false;
    py::object found = vb::import_attr("re", "search")(
        R"(\bnan\b|infinit|too large|missing value)", py::str(e.value()), vb::import_attr("re", "IGNORECASE"));
    return !found.is_none();
}

// Step `at`, before the window step, refused what it was given (`given`): where its refusal
// speaks of values it cannot take and its input holds one the windows could not take
// either, that value is named where it arose (refuse_unwindowable_at); any other refusal is
// the step's own.
[[noreturn]] void refuse_before_window(py::handle self, py::handle X, py::handle given, const py::list& steps,
                                       std::size_t at, const WindowStep& w, const py::error_already_set& e) {
    if (refuses_values(e)) {
        try {
            refuse_unwindowable_at(self, X, given, steps, at, w);
        } catch (py::error_already_set& refusal) {
            if (!refusal.matches(PyExc_ValueError)) throw;
            vb::raise_during(e, vb::exc_ValueError(), py::str(refusal.value()));
        }
    }
    throw;  // the step's own refusal (called while it is being handled)
}

// After the window step: X whose rows made no window is refused naming its rows and the
// window's length, where the last step would speak of a table of no rows.
void refuse_no_windows(py::handle self, py::handle X, py::handle windows, const WindowStep& w) {
    const std::size_t rows = py::len(X);
    if (rows == 0 || py::len(windows) > 0) return;
    long long need = 0;
    const bool known = vb::try_index(w.lookback_win, need) && need > 0;
    vb::raise(vb::exc_ValueError(),
              vb::class_name(self) + ": X has " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
                  ", too few for one window of " + windows_said(w) + ": give " +
                  (known ? "at least " + std::to_string(need) + " rows" : std::string("more rows")));
}

py::object chain_fit(py::object self, py::object X, py::object y) {
    vb::record_feature_names(self, X);
    py::list done;
    py::object x = X;
    py::list steps = steps_of(self);
    const WindowStep w = window_step(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::vector<py::object> pair = vb::unpack(steps[i], 2);
        py::object c = clone(pair[1]);
        if (i + 1 < steps.size()) {
            if (i == w.at) refuse_unwindowable_at(self, X, x, steps, i, w);
            try {
                x = c.attr("fit")(x, y).attr("transform")(x);
            } catch (py::error_already_set& e) {
                if (i >= w.at) throw;
                refuse_before_window(self, X, x, steps, i, w, e);
            }
            if (i == w.at) refuse_no_windows(self, X, x, w);
        } else if (y.is_none()) {
            c.attr("fit")(x);
        } else {
            c.attr("fit")(x, y);
        }
        done.append(py::make_tuple(pair[0], c));
    }
    self.attr("steps_") = done;
    return self;
}

py::object chain_call(py::object self, py::object X, const char* what) {
    py::list steps = fitted(self);
    vb::check_feature_names(self, X);
    // the first step reads X as it was fitted (a frame or its values), warning nothing itself
    py::object x = vb::as_fitted_by(steps[0].cast<py::tuple>()[1], X);
    const WindowStep w = window_step(steps);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (i == w.at) refuse_unwindowable_at(self, X, x, steps, i, w);
        try {
            x = steps[i].cast<py::tuple>()[1].attr("transform")(x);
        } catch (py::error_already_set& e) {
            if (i >= w.at) throw;
            refuse_before_window(self, X, x, steps, i, w, e);
        }
        if (i == w.at) refuse_no_windows(self, X, x, w);
    }
    return steps[steps.size() - 1].cast<py::tuple>()[1].attr(what)(x);
}

}  // namespace
}  // namespace velmora::composite_ad

PYBIND11_MODULE(_composite_ad, m) {
    using namespace velmora::composite_ad;
    const py::object base = vb::step_composition();
    vb::ClassBuilder deep(m, "DeepAD", {base});
    vb::nested_step_params(deep, vb::StepNames::by_class);
    deep.doc("Ensemble of anomaly models (a plain list of steps): mean score, majority label.")
        .init({vb::arg("steps", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &ensemble_fit, "Fits a copy of every member on X.")
        .method(
            "anomaly_score", {vb::arg("X")},
            [](py::object self, py::object X) { return ensemble_call(self, X, "anomaly_score"); },
            "Mean anomaly score of the members.")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) {
                // -1 where the members' mean label is below 0; a row a member gave no label
                // (NaN) has none: 1, named in a warning
                vb::DoubleArray against = vb::as_doubles(ensemble_call(self, X, "predict").attr("__neg__")());
                return vb::labels_above(vb::shown_name(self), against.data(), static_cast<std::size_t>(against.size()),
                                        nullptr, 0.0, vb::RowNames(X),
                                        [](std::size_t) { return "a member gave it no label (NaN)"; });
            },
            "-1 where most members label the row anomalous, else 1 (a row a member gave no label: 1, named in a "
            "warning).")
        .finish();
    for (const char* name : {"RelationshipAD", "ReconstructAD"}) {
        vb::ClassBuilder chain(m, name, {base});
        vb::nested_step_params(chain, vb::StepNames::given);
        chain.doc("Chain of (name, step) pairs: transformer steps, then an anomaly model.")
            .init({vb::arg("steps", py::none())})
            .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &chain_fit,
                    "Fits copies of the steps in turn, each on the previous steps' output.")
            .method(
                "anomaly_score", {vb::arg("X")},
                [](py::object self, py::object X) { return chain_call(self, X, "anomaly_score"); },
                "Anomaly scores of the last step for the transformed X.")
            .method(
                "predict", {vb::arg("X")}, [](py::object self, py::object X) { return chain_call(self, X, "predict"); },
                "Labels of the last step for the transformed X.")
            .finish();
    }
}
