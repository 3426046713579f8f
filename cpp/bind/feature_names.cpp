#include "bind/feature_names.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/toolkit.hpp"
#include "bind/windows.hpp"

namespace velmora::bind {

namespace {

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

// The sorted names of `a` that are not in `b` (both sorted first: n log n, not a search
// of b per name of a).
std::vector<std::string> missing_from(std::vector<std::string> a, std::vector<std::string> b) {
    std::vector<std::string> out;
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    std::sort(b.begin(), b.end());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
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
    if (!names.is_none())
        d["feature_names_in_"] = names;
    else if (d.contains("feature_names_in_"))
        PyDict_DelItemString(d.ptr(), "feature_names_in_");
}

void check_feature_names(py::handle self, py::handle X, const char* what) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("feature_names_in_") || d["feature_names_in_"].is_none()) return;
    py::object given_names = frame_feature_names(X);
    if (given_names.is_none()) return;
    const std::vector<std::string> fitted = texts_of(d["feature_names_in_"]);
    const std::vector<std::string> given = texts_of(given_names);
    if (fitted == given) return;
    const std::vector<std::string> unseen = missing_from(given, fitted);
    const std::vector<std::string> missing = missing_from(fitted, given);
    std::string message = "The feature names should match those that were passed during fit.\n";
    if (!unseen.empty()) message += "Feature names unseen at fit time:\n" + listed(unseen);
    if (!missing.empty()) message += "Feature names seen at fit time, yet now missing:\n" + listed(missing);
    if (unseen.empty() && missing.empty()) message += "Feature names must be in the same order as they were in fit.\n";
    message += class_name(self) + " was fitted on the columns " + quoted(fitted) + "; " + what + " has " +
               quoted(given) + ". Give the fitted columns in their order (" + what + "[model.feature_names_in_]).";
    raise(exc_ValueError(), message);
}

py::object recorded_feature_names(py::handle self) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("feature_names_in_"))
        raise(exc_AttributeError(), class_name(self) + " has no feature_names_in_: it was not fitted on a frame whose "
                                                        "column labels are all text");
    return d["feature_names_in_"];
}

py::object named_rows(py::handle self, py::handle X, const char* what) {
    check_feature_names(self, X, what);
    return row_matrix(X);
}

}  // namespace velmora::bind
