// Lookback recommendation for one series and for several series sharing one budget.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bind/choices.hpp"
#include "bind/truth_values.hpp"
#include "bind/column_args.hpp"
#include "bind/row_names.hpp"
#include "common.hpp"

namespace velmora::period_probe {

namespace {

py::object frame_values(py::object X) {
    if (py::isinstance(X, vb::import_attr("pandas", "DataFrame"))) return X.attr("values");
    return X;
}

bool is_frame(py::handle X) { return py::isinstance(X, vb::import_attr("pandas", "DataFrame")); }

// A column given by position (an integer, negative from the end) or, in a data frame, by
// name: its position in the frame's values.
py::object column_position_of(py::handle X, py::handle column, const char* what) {
    const long long width = vb::to_index(X.attr("shape")[py::int_(1)]);
    long long c = 0;
    if (!vb::is_bool(column) && vb::try_index(column, c))
        return py::int_(vb::column_position(c, width, what, "X with ", vb::exc_ValueError()));
    if (!is_frame(X))
        vb::raise(vb::exc_ValueError(), std::string(what) + " must be a column position (an integer) of the array X, "
                                                             "got " +
                                            py::repr(column).cast<std::string>() +
                                            "; columns are taken by name when X is a data frame");
    py::object columns = X.attr("columns");
    if (!vb::contains(columns, column)) {
        std::string names;
        for (py::handle name : columns) names += (names.empty() ? "" : ", ") + py::repr(name).cast<std::string>();
        vb::raise(vb::exc_ValueError(), std::string(what) + " " + py::repr(column).cast<std::string>() +
                                            " is not a column of X (its columns: " + names + ")");
    }
    py::object at = columns.attr("get_loc")(column);
    long long position = 0;
    if (!vb::try_index(at, position))
        vb::raise(vb::exc_ValueError(), std::string(what) + " " + py::repr(column).cast<std::string>() +
                                            " names more than one column of X");
    return py::int_(position);
}

// The data as rows by columns: a data frame's values, a 2-D array as given.
void check_table(py::handle X, const char* who) {
    py::object shape = vb::getattr(X, "shape", py::none());
    if (shape.is_none() || py::len(shape) != 2)
        vb::raise(vb::exc_ValueError(), std::string(who) + " takes X as a 2-D array (rows by columns) or a data "
                                                            "frame, got " +
                                            (shape.is_none() ? vb::class_name(X)
                                                             : "an array of shape " + vb::str_of(shape).cast<std::string>()));
}

py::object column_of(py::object X, py::object position) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)];
}

// The periods measured on a series with NaN or an infinite value are no periods (the
// measurements come out NaN and the default is answered as if nothing were found): such a
// value in a series is refused naming its column and row of the caller's X.
void refuse_non_finite_series(py::handle X, py::handle positions, py::handle time_column, const char* who) {
    std::vector<long long> at;
    for (py::handle p : positions) at.push_back(vb::to_index(p));
    vb::refuse_non_finite_columns(X, at, vb::RowNames(X, time_column), who);
}

// A measured period as a candidate: NaN and infinite values carry no period.  A
// periodogram of fewer than two bins (a series of fewer than two values) gives no
// measurement at all (None), which counts the same.
bool add_measured(py::handle v, std::vector<double>& candidates) {
    if (v.is_none()) return false;
    const double x = vb::to_real(v);
    if (std::isnan(x) || std::isinf(x)) return false;
    candidates.push_back(std::nearbyint(x));  // halves to even, as the host's round
    return true;
}

}  // namespace

py::object recommend_lookback(py::object X, py::object value_column, py::object time_column, py::object user_lookback,
                              py::object default_val, py::object opt_order, py::object max_lookback,
                              py::object n_jobs) {
    if (vb::truth(vb::compare(user_lookback, py::int_(0), Py_GT))) {
        py::list only;
        only.append(user_lookback);
        return std::move(only);
    }
    check_table(X, "recommend_lookback");
    value_column = column_position_of(X, value_column, "value_column");
    if (!time_column.is_none()) time_column = column_position_of(X, time_column, "time_column");
    refuse_non_finite_series(X, py::make_tuple(value_column), time_column, "recommend_lookback");
    X = frame_values(X);
    const long long n_rows = vb::to_index(X.attr("shape")[py::int_(0)]);
    if (n_rows < 2)
        vb::raise(vb::exc_ValueError(), "recommend_lookback needs a series of at least 2 rows to recommend a lookback, "
                                        "got " +
                                            std::to_string(n_rows));
    std::vector<double> candidates;
    py::list periods;
    for (int p : {365, 30, 7, 1}) periods.append(py::int_(p));
    if (!time_column.is_none()) {
        py::object times = column_of(X, time_column).attr("flatten")();
        periods = py::list(this_module.get("recommend_seasonal_period")(times));
    }
    py::object series = column_of(X, value_column);
    add_measured(this_module.get("freq_zero_crossing")(series), candidates);
    py::object spectrum = this_module.get("frequency_spectrum");
    for (py::handle p : periods) {
        add_measured(spectrum(series, p), candidates);
        const double rate = vb::to_real(p);
        if (rate > 1.0) candidates.push_back(std::trunc(rate));
    }

    // Unique candidates, ascending (the order before ranking carries no meaning; a fixed
    // one makes an unranked result reproducible).
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    const double rows = vb::to_real(X.attr("shape")[py::int_(0)]);
    std::vector<double> kept;
    for (double c : candidates)
        if (c < rows) kept.push_back(c);
    if (kept.size() > 1) {
        kept.erase(std::remove_if(kept.begin(), kept.end(), [](double c) { return c == 0.0 || c == 1.0; }), kept.end());
    } else {
        for (double& c : kept)
            if (c == 0.0) c = 1.0;
    }
    if (!kept.empty()) {
        const double cap = vb::to_real(max_lookback);
        const double largest = *std::max_element(kept.begin(), kept.end());
        if (largest > cap && cap > 0.0)
            kept.erase(std::remove_if(kept.begin(), kept.end(), [cap](double c) { return c > cap; }), kept.end());
    }

    if (!kept.empty()) {
        py::list out;
        for (double c : kept) out.append(py::int_(static_cast<long long>(c)));
        if (vb::truth(opt_order))
            return this_module.get("order_lookback")(X, value_column, out, py::arg("n_jobs") = n_jobs);
        return std::move(out);
    }
    // Nothing found: the default, but never a window longer than the series can hold (a
    // window of rows - 1 values and the value it forecasts).
    py::object fallback_value = vb::truth(vb::compare(default_val, py::int_(0), Py_GT)) ? default_val : py::object(py::int_(1));
    py::object longest = py::int_(n_rows - 1);
    if (vb::lt(longest, fallback_value)) fallback_value = longest;
    py::list fallback;
    fallback.append(fallback_value);
    return std::move(fallback);
}

py::object recommend_lookback_MTS(py::object X, py::object value_columns, py::object time_col, py::object user_lookback,
                                  py::object default_val, py::object opt_order, py::object max_lookback,
                                  py::object option, py::object n_jobs) {
    // Positions given as an iterator are read once, for the check and the recommendations.
    value_columns = vb::positions_read_once(value_columns);
    // Names are resolved on the frame; the series are then read from its values.
    if (is_frame(X)) {
        py::list positions;
        for (py::handle c : value_columns) positions.append(column_position_of(X, c, "value_columns"));
        value_columns = positions;
        if (!time_col.is_none()) time_col = column_position_of(X, time_col, "time_col");
    }
    // Every series is checked before the first one's recommendation is worked out, naming
    // the rows of the caller's frame (a user lookback is answered without reading them).
    if (!vb::truth(vb::compare(user_lookback, py::int_(0), Py_GT)) && PySequence_Check(value_columns.ptr())) {
        py::list positions;
        bool all_positions = true;
        const Py_ssize_t given = PySequence_Size(value_columns.ptr());
        if (given < 0) throw py::error_already_set();
        for (Py_ssize_t i = 0; i < given && all_positions; ++i) {
            py::object c = value_columns[py::int_(i)];
            long long at = 0;
            if (vb::is_bool(c) || !vb::try_index(c, at)) all_positions = false;
            positions.append(c);
        }
        if (all_positions) refuse_non_finite_series(X, positions, time_col, "recommend_lookback_MTS");
    }
    X = frame_values(X);
    py::object single = this_module.get("recommend_lookback");
    auto recommend = [&](py::object column) {
        return single(X, column, time_col, user_lookback, default_val, opt_order, max_lookback,
                      py::arg("n_jobs") = n_jobs);
    };
    const Py_ssize_t count = PyObject_Length(value_columns.ptr());
    if (count < 0) throw py::error_already_set();
    if (count == 1) return recommend(value_columns[py::int_(0)]);

    py::list windows;
    for (Py_ssize_t i = 0; i < count; ++i) windows.append(recommend(value_columns[py::int_(i)])[py::int_(0)]);
    windows.attr("sort")(py::arg("reverse") = true);

    // Share of the budget per column, never below 1 (worked out only where it is used).
    auto share = [&]() -> py::object {
        py::object scaled_obj = vb::steal_result(PyNumber_Multiply(max_lookback.ptr(), py::float_(1.0).ptr()));
        py::object truncated = py::int_(vb::steal_result(PyNumber_TrueDivide(scaled_obj.ptr(), py::int_(count).ptr())));
        return vb::lt(py::int_(1), truncated) ? truncated : py::object(py::int_(1));
    };

    py::object budget_count = py::int_(count);
    auto product = [&](py::handle w) { return vb::steal_result(PyNumber_Multiply(w.ptr(), budget_count.ptr())); };
    py::list selected;
    if (vb::eq(option, py::int_(1))) {
        for (py::handle w : windows) {
            if (vb::lt(max_lookback, product(w)))
                selected.append(share());
            else
                selected.append(w);
        }
    } else {
        for (py::handle w : windows)
            if (!vb::lt(max_lookback, product(w))) selected.append(w);
    }
    if (!selected.empty()) return std::move(selected);
    py::list only;
    only.append(share());
    return std::move(only);
}

}  // namespace velmora::period_probe
