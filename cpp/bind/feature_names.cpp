#include "bind/feature_names.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/estimator.hpp"
#include "bind/fitted_state.hpp"
#include "bind/stops.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "bind/windows.hpp"

namespace velmora::bind {

namespace {

// Set by a fit on input without names: a transform that also reads X before any fit tells
// the two apart by it.
constexpr const char* kFittedWithoutNames = "_fitted_without_names";

std::vector<std::string> texts_of(py::handle names) {
    std::vector<std::string> out;
    for (py::handle n : names) out.push_back(py::str(n).cast<std::string>());
    return out;
}

std::string quoted(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "'" : ", '") + n + "'";
    return out;
}

// scikit-learn's listing: one "- name" line each, the first five, then "- ...".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 5) return out + "- ...\n";
        out += "- " + names[i] + "\n";
    }
    return out;
}

// The names of `a` sorted, each once, and whether one came twice.
std::vector<std::string> sorted_once(std::vector<std::string> a, bool& repeated) {
    std::sort(a.begin(), a.end());
    repeated = repeated || std::adjacent_find(a.begin(), a.end()) != a.end();
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// The names of sorted `a` that are not in sorted `b`.
std::vector<std::string> missing_from(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// How many times each name comes in `names`, by name.
std::map<std::string, std::size_t> counts_of(const std::vector<std::string>& names) {
    std::map<std::string, std::size_t> out;
    for (const auto& n : names) ++out[n];
    return out;
}

std::string times(std::size_t k) { return k == 1 ? "once" : k == 2 ? "twice" : std::to_string(k) + " times"; }

// What to give instead of `given`: the fitted columns in their order.  Selecting by name
// takes every column of a name each time it is named, so where a name repeats (in the fit or
// in X) the columns are named by position: the k-th column of a name in X stands for the
// k-th of that name in the fit.
std::string remedy(const std::vector<std::string>& fitted, const std::vector<std::string>& given, bool repeated,
                   const char* what) {
    if (!repeated)
        return "Give the fitted columns in their order (" + std::string(what) + "[model.feature_names_in_]).";
    const auto in_fit = counts_of(fitted);
    const auto in_x = counts_of(given);
    const std::string w = what;
    bool repeats = false, lacking = false;
    std::string counts;
    for (const auto& [name, k] : in_fit) {
        const auto at = in_x.find(name);
        const std::size_t j = at == in_x.end() ? 0 : at->second;
        repeats = repeats || k > 1 || j > 1;
        lacking = lacking || j == 0;
        if (j != k && j != 0)
            counts += (counts.empty() ? "" : "; ") + ("'" + name + "' comes " + times(k) + " in the fit and ") +
                      times(j) + " in " + w;
    }
    if (!repeats) return "Give the fitted columns in their order (" + w + "[model.feature_names_in_]).";
    if (!counts.empty())
        return "Names repeat: " + counts +
               ". Give the fitted columns in their order, each as many times as the fit "
               "had it.";
    if (lacking) return "Give the fitted columns in their order, a repeated name as many times as the fit had it.";
    std::map<std::string, std::vector<std::size_t>> where;
    for (std::size_t i = 0; i < given.size(); ++i) where[given[i]].push_back(i);
    std::map<std::string, std::size_t> used;
    std::string positions;
    for (const auto& name : fitted)
        positions += (positions.empty() ? "" : ", ") + std::to_string(where[name][used[name]++]);
    return "Give the fitted columns in their order (" + w + ".iloc[:, [" + positions + "]]: a name that repeats is " +
           "taken in the order of its columns; " + w + "[model.feature_names_in_] would take each of its columns " +
           "every time it is named).";
}

}  // namespace

py::object frame_feature_names(py::handle X) {
    if (!py::isinstance(X, import_attr("pandas", "DataFrame"))) return py::none();
    py::object columns = X.attr("columns");
    py::object str_type = py::reinterpret_borrow<py::object>((PyObject*)&PyUnicode_Type);
    for (py::handle c : columns)
        if (!py::isinstance(c, str_type)) return py::none();
    return import("numpy").attr("asarray")(columns.attr("tolist")(), py::arg("dtype") = py::str("object"));
}

void record_feature_names(py::handle self, py::handle X) {
    py::dict d = self.attr("__dict__");
    py::object names = frame_feature_names(X);
    if (!names.is_none()) {
        d["feature_names_in_"] = names;
        if (d.contains(kFittedWithoutNames)) PyDict_DelItemString(d.ptr(), kFittedWithoutNames);
    } else {
        if (d.contains("feature_names_in_")) PyDict_DelItemString(d.ptr(), "feature_names_in_");
        d[kFittedWithoutNames] = py::bool_(true);
    }
}

// Whether self was fitted: a fit here marks one without names, and otherwise scikit-learn's
// rule (an instance pickled before it kept names has its fitted attributes).  An estimator
// never fitted was fitted neither with names nor without: its read raises NotFittedError
// next, and no warning about its names comes first.
bool fit_recorded(py::handle self) {
    py::object d = bind::getattr(self, "__dict__", py::none());
    if (d.is_none()) return false;
    py::dict attrs = py::reinterpret_borrow<py::dict>(d);
    return attrs.contains(kFittedWithoutNames) || attrs.contains("feature_names_in_");
}

bool fitted_at_all(py::handle self) {
    py::object d = bind::getattr(self, "__dict__", py::none());
    if (!d.is_none() && py::dict(d).contains(kFittedWithoutNames)) return true;
    return fitted_by_sklearn_rule(self);
}

void warn_one_sided_names(py::handle self, bool fitted_with_names, bool given_names, const char* what) {
    if (fitted_with_names == given_names || fastcall::inside_library_call()) return;
    if (given_names && !fitted_at_all(self)) return;
    const std::string who = class_name(self);
    warn(import_attr("builtins", "UserWarning"),
         given_names
             ? std::string(what) + " has feature names, but " + who + " was fitted without feature names"
             : std::string(what) + " does not have valid feature names, but " + who + " was fitted with feature names");
}

namespace {

// The names the fit kept (None without): feature_names_in_ as Python reads it, so that a
// property of the class (a scikit-learn Pipeline asks its first step) answers too.
py::object kept_names(py::handle self) { return bind::getattr(self, "feature_names_in_", py::none()); }

// scikit-learn's text for names `given` where `fitted` were expected: the unseen and the
// missing ones, or the order.  `repeated` tells whether a name came twice on either side,
// `reordered` whether every name is there and only the order differs.
std::string mismatch_text(const std::vector<std::string>& fitted, const std::vector<std::string>& given, bool& repeated,
                          bool& reordered) {
    // sorted once, n log n: no search of one list per name of the other
    const std::vector<std::string> in_fit = sorted_once(fitted, repeated), in_x = sorted_once(given, repeated);
    const std::vector<std::string> unseen = missing_from(in_x, in_fit);
    const std::vector<std::string> missing = missing_from(in_fit, in_x);
    std::string message = "The feature names should match those that were passed during fit.\n";
    if (!unseen.empty()) message += "Feature names unseen at fit time:\n" + listed(unseen);
    if (!missing.empty()) message += "Feature names seen at fit time, yet now missing:\n" + listed(missing);
    reordered = unseen.empty() && missing.empty();
    if (reordered) message += "Feature names must be in the same order as they were in fit.\n";
    return message;
}

// The refusal of a frame whose names are not the fitted ones in their order.
void refuse_other_layout(py::handle self, py::handle kept, py::handle given_names, const char* what) {
    const std::vector<std::string> fitted = texts_of(kept);
    const std::vector<std::string> given = texts_of(given_names);
    if (fitted == given) return;
    bool repeated = false, reordered = false;
    std::string message = mismatch_text(fitted, given, repeated, reordered);
    message += class_name(self) + " was fitted on the columns " + quoted(fitted) + "; " + what + " has " +
               quoted(given) + ". " + remedy(fitted, given, repeated, what);
    raise(exc_ValueError(), message);
}

}  // namespace

void check_feature_names(py::handle self, py::handle X, const char* what) {
    if (X.is_none()) return;
    py::object kept = kept_names(self);
    py::object given = frame_feature_names(X);
    if (kept.is_none() || given.is_none())
        warn_one_sided_names(self, !kept.is_none(), !given.is_none(), what);
    else
        refuse_other_layout(self, kept, given, what);
}

void check_feature_names_once_fitted(py::handle self, py::handle X, const char* what) {
    py::dict d = self.attr("__dict__");
    if (d.contains("feature_names_in_") || d.contains(kFittedWithoutNames)) check_feature_names(self, X, what);
}

void refuse_feature_names(py::handle self, py::handle X, const char* what) {
    if (X.is_none()) return;
    py::object kept = kept_names(self);
    if (kept.is_none()) return;
    py::object given = frame_feature_names(X);
    if (!given.is_none()) refuse_other_layout(self, kept, given, what);
}

py::object recorded_feature_names(py::handle self) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("feature_names_in_"))
        raise(exc_AttributeError(), class_name(self) +
                                        " has no feature_names_in_: it was not fitted on a frame whose "
                                        "column labels are all text");
    return d["feature_names_in_"];
}

py::object as_fitted_by(py::handle model, py::handle X) {
    py::object x = py::reinterpret_borrow<py::object>(X);
    if (X.is_none()) return x;
    py::object kept = kept_names(model);
    const bool named = !frame_feature_names(X).is_none();
    if (kept.is_none()) return named ? X.attr("to_numpy")() : x;
    if (named) return x;
    py::object rows = import("numpy").attr("asarray")(X);
    if (to_index(rows.attr("ndim")) != 2 ||
        to_index(rows.attr("shape")[py::int_(1)]) != static_cast<long long>(py::len(kept)))
        return x;  // another layout: the model's own refusal says so
    return import_attr("pandas", "DataFrame")(rows, py::arg("columns") = kept, py::arg("copy") = false);
}

py::object columns_by_name(py::handle self, py::handle X, py::handle names, const char* what, const std::string& kind) {
    const std::vector<std::string> fitted = texts_of(names);
    const std::vector<std::string> given = texts_of(frame_feature_names(X));
    if (fitted == given) return py::reinterpret_borrow<py::object>(X);
    bool repeated = false, reordered = false;
    std::string message = mismatch_text(fitted, given, repeated, reordered);
    if (reordered && !repeated) {
        // The same names in another order: the values of X's columns taken in the fitted
        // order by position (a selection by name through pandas costs ten times more).
        std::map<std::string, std::size_t> at;
        for (std::size_t i = 0; i < given.size(); ++i) at[given[i]] = i;
        py::list positions;
        for (const auto& name : fitted) positions.append(py::int_(at[name]));
        return as_matrix(X)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), positions)];
    }
    message += class_name(self) + " was fitted with the " + kind + "s " + quoted(fitted) + "; " + what + " has " +
               quoted(given) + ". Give a frame of those columns (in any order" +
               (repeated ? std::string(", a repeated name in the order of the fit") : std::string()) +
               "), or an array of their values in that order.";
    raise(exc_ValueError(), message);
}

py::object named_rows(py::handle self, py::handle X, const char* what) {
    check_feature_names(self, X, what);
    return row_matrix(X);
}

long long columns_of(py::handle X) {
    py::object shape;
    if (bind::hasattr(X, "shape")) {
        shape = X.attr("shape");
    } else if (PyList_Check(X.ptr()) || PyTuple_Check(X.ptr())) {
        try {
            shape = import_attr("numpy", "shape")(X);
        } catch (py::error_already_set& e) {
            if (is_stop(e)) throw;
            return -1;  // ragged rows: the reader of X says so
        }
    } else {
        return -1;
    }
    if (!PyTuple_Check(shape.ptr()) || py::len(shape) != 2) return -1;
    long long width = -1;
    if (!try_index(py::tuple(shape)[1], width)) return -1;
    return width;
}

void refuse_other_width(py::handle self, py::handle fitted, py::handle X, const char* what, const std::string& more) {
    long long want = 0;
    if (fitted.is_none() || !try_index(fitted, want)) return;
    const long long given = columns_of(X);
    if (given < 0 || given == want) return;
    const std::string unit = want == 1 ? " attribute" : " attributes";
    std::string message = shown_name(self) + ": fitted on " + std::to_string(want) + unit + ", given " +
                          std::to_string(given) + ": " + what + " must hold the " +
                          (want == 1 ? std::string("column") : std::to_string(want) + " columns") +
                          " of the training data, in their order";
    if (!more.empty()) message += ". " + more;
    raise(exc_ValueError(), message);
}

void refuse_other_width_than_kept(py::handle self, py::handle kept, py::handle X) {
    const long long width = columns_of(kept);
    if (width >= 0)
        refuse_other_width(self, py::int_(width), X, "X", "The rows kept from fit (store_lookback_history) go on above X");
}

}  // namespace velmora::bind
