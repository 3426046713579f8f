/*
 * Turns anomaly scores into labels of -1 or 1 and gives a single warning for the rows whose score
 * or threshold is NaN. labels_above fills the labels first, then hands the same scores and
 * thresholds to warn_unscored, which groups the NaN rows by reason and returns quietly when there
 * are none. Both take a row's threshold from the array when one is given, else the single value.
 */
#include "bind/unscored.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

bool unscored(const double* scores, std::size_t i, const double* thresholds, double threshold) {
    return std::isnan(scores[i]) || std::isnan(thresholds != nullptr ? thresholds[i] : threshold);
}

}  // namespace

void warn_unscored(const std::string& who, const double* scores, std::size_t n, const double* thresholds,
                   double threshold, const RowNames& names, const UnscoredWhy& why) {
    // the reasons in the order first met, each with its rows
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!unscored(scores, i, thresholds, threshold)) continue;
        ++count;
        std::string reason = why ? why(i) : std::string();
        if (reason.empty()) reason = "the model gave it no score";
        // Rows 2, 5 and 7 with reasons a, b, a end as two groups: a with 2 and 7, b with 5.
        std::size_t g = 0;
        while (g < groups.size() && groups[g].first != reason) ++g;
        if (g == groups.size()) groups.emplace_back(reason, std::vector<std::size_t>{});
        groups[g].second.push_back(i);
    }
    if (count == 0) return;
    // Index i counts within the last n rows: of 100 rows with n = 90, i = 0 is row 10 of X.
    const RowNames shown = names.last(n);
    std::string message = who + ": " + std::to_string(count) + " of " + std::to_string(n) +
                          " rows could not be scored (score NaN) and are labelled 1 (normal) without a judgement: ";
    for (std::size_t g = 0; g < groups.size(); ++g)
        message += (g > 0 ? "; " : "") + shown.rows(groups[g].second) + " (" + groups[g].first + ")";
    warn(import_attr("builtins", "UserWarning"), message);
}

std::string shown_name(py::handle detector) {
    py::dict d = detector.attr("__dict__");
    // Only the instance's own __dict__ is read, and a value that is not a str falls through to the
    // type's name.
    if (d.contains("_shown_as") && PyUnicode_Check(d["_shown_as"].ptr())) return d["_shown_as"].cast<std::string>();
    return py::str(py::type::handle_of(detector).attr("__name__")).cast<std::string>();
}

py::array_t<std::int64_t> labels_above(const std::string& who, const double* scores, std::size_t n,
                                       const double* thresholds, double threshold, const RowNames& names,
                                       const UnscoredWhy& why) {
    py::array_t<std::int64_t> labels(static_cast<py::ssize_t>(n));
    std::int64_t* l = labels.mutable_data();
    // A comparison with NaN is false, so unscored rows get 1 here without a test of their own.
    for (std::size_t i = 0; i < n; ++i) l[i] = scores[i] > (thresholds != nullptr ? thresholds[i] : threshold) ? -1 : 1;
    warn_unscored(who, scores, n, thresholds, threshold, names, why);
    return labels;
}

}  // namespace velmora::bind
