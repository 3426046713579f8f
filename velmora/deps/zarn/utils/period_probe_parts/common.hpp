// Shared declarations of the period_probe module: the module handle, the series reader,
// and the implementation of each public function (registered, in the module's order, by period_probe.cpp).
#pragma once

#include "bind/toolkit.hpp"

#include <cstdint>
#include <string>

namespace velmora::period_probe {

namespace py = pybind11;
namespace vb = velmora::bind;

// The module, for names read from its namespace on each call (its own functions and
// the library callables it imports, which callers and tests may replace).
extern vb::ModuleRef this_module;
// The module's adfuller: the test runs natively while it holds statsmodels' own function.
extern vb::NativeName adfuller_name;

// ---------------------------------------------------------------- helpers

// Arguments, truth tests and comparisons come from the toolkit (bind/values.hpp):
// vb::to_index (range()'s TypeError; values beyond 64 bits clamped, which callers treat
// as "beyond the series"), vb::to_real, vb::truth, vb::compare, vb::lt, vb::eq.

// A one-dimensional float64 view or copy of a series; a single column (n x 1) is
// flattened.  `what` names the argument in the ValueError for anything wider.
vb::DoubleArray series_1d(py::handle values, const char* what);

// ---------------------------------------------------------------- functions

// Job count and lookback specification.
py::object get_optimized_n_jobs(py::object n_jobs, py::object no_outputs);
py::object get_max_lookback(py::object lookback_win);

// Stationarity, differencing and seasonality.
py::object kpss_stationarity_test(py::object series, py::object alpha);
py::object adf_stationarity_test(py::object series, py::object alpha);
py::object stationarity_test(py::object series, py::object alpha, py::object test_name);
py::object is_constant(py::object x);
py::object diff(py::object x);
py::object seasonality_test(py::object original_ts, py::object ppy);
py::object acf(py::object x, py::object k);
// Records the module's own acf, so that seasonality_test sums natively unless acf was replaced.
void bind_native_acf(py::module_ m);
py::object recommend_ndiffs(py::object x, py::object alpha, py::object test_name, py::object max_d);

// SMAPE and model-order sets.
py::object smape(py::object A, py::object F);
py::object update_best_score(py::object best_score, py::object score);
py::object check_duplicate(py::object rSet, py::object p, py::object d, py::object q);
py::object check_duplicate_all(py::object rSet, py::object p, py::object d, py::object q, py::object P, py::object D,
                               py::object Q, py::object s);

// Periods and frequency.
py::object find(py::object condition);
py::object get_frequency(py::object ts);
// Refuses (naming `who`) fewer than 2 time values, and numbers that do not increase.
void check_time_values(py::handle ts, const char* who);
py::object freq_zero_crossing(py::object sig);
py::object frequency_spectrum(py::object sig, py::object fs);
py::object recommend_seasonal_period(py::object ts);

// Ranking.
py::object lookback_feature_importance(py::object ts, py::object lookback, py::object step_ahead);
py::object order_lookback(py::object X, py::object data_column, py::object rec_lookback, py::object n_jobs);

// Recommendation.
py::object recommend_lookback(py::object X, py::object value_column, py::object time_column, py::object user_lookback,
                              py::object default_val, py::object opt_order, py::object max_lookback, py::object n_jobs);
py::object recommend_lookback_MTS(py::object X, py::object value_columns, py::object time_col, py::object user_lookback,
                                  py::object default_val, py::object opt_order, py::object max_lookback,
                                  py::object option, py::object n_jobs);

}  // namespace velmora::period_probe
