/*
 * Builds the text that tells a caller which entries of a pandas Series occur more than once,
 * letting pandas find the duplicates and then counting the rows of the first few repeated values.
 */
#include "bind/repeats.hpp"

#include <algorithm>

#include "bind/toolkit.hpp"

namespace velmora::bind {

std::string repeated_entries(py::handle series, const char* what) {
    constexpr long long kShown = 3;
    if (!bind::hasattr(series, "to_frame")) return "";  // one column only (not a frame of same-named ones)
    py::object repeated = series.attr("duplicated")();
    // Counts second and later occurrences: for a, a, a this is 2, while the count shown beside the
    // value below is 3, since that one takes in the first occurrence too.
    const long long rows = to_index(repeated.attr("sum")());
    if (rows == 0) return "";
    py::object values = series[repeated].attr("drop_duplicates")();
    const auto distinct = static_cast<long long>(py::len(values));
    py::object missing = values.attr("isna")();
    std::string text = std::to_string(rows) + (rows == 1 ? " row repeats the " : " rows repeat the ") + what +
                       " of an earlier row; the first repeated " + (distinct == 1 ? "value" : "values") + ": ";
    for (long long i = 0; i < std::min(distinct, kShown); ++i) {
        py::object value = values.attr("iloc")[py::int_(i)];
        const bool absent = truth(missing.attr("iloc")[py::int_(i)]);
        // NaN is not equal to itself, so a comparison would count no rows for it; isna counts them
        // instead.
        py::object same = absent ? series.attr("isna")() : compare(series, value, Py_EQ);
        if (i > 0) text += ", ";
        text += absent ? std::string("a missing value") : "'" + py::str(value).cast<std::string>() + "'";
        text += " (" + std::to_string(to_index(same.attr("sum")())) + " rows)";
    }
    if (distinct > kShown) text += " and " + std::to_string(distinct - kShown) + " more";
    return text;
}

}  // namespace velmora::bind
