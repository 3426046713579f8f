// Shared pieces of the windowed regression forecaster module: the module handle, the
// names read from the module's namespace, and the method groups each part registers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bind/blocks.hpp"
#include "bind/toolkit.hpp"

namespace velmora::lagwise_models {

namespace py = pybind11;
namespace vb = velmora::bind;

extern vb::ModuleRef this_module;

// A module global, read now (callers and tests may replace them).
inline py::object mod(const char* name) { return this_module.get(name); }
inline py::object np() { return this_module.get("np"); }

// Raises Exception(<catalogue text of id>, values inserted).
[[noreturn]] void raise_message(const char* id, py::tuple values = py::tuple());
// The catalogue's text of `id` as a string.
std::string message_text(const char* id);

// len(target_columns).
std::size_t target_count(py::handle self);

// The window length of the prediction methods: get_max_lookback(lookback_win) when
// look_ahead_fcolumns is not None, else lookback_win itself.
py::object window_length(py::handle self);

// The host runs with assertions (no -O).
bool assertions_enabled();

// X[start:stop] (None for an open end), by the host's slicing rules.
py::object rows(py::handle X, py::handle start, py::handle stop = py::none());

// The rows X stands for, column positions counting as given: a pandas frame as the table
// of its values (a column of True/False objects beside numbers as 0/1: as_numbers), a
// one-dimensional array or series as one column (the one series fit and predict both take
// it for), rows given as a list (or tuple) as the array they lay out; anything else as it is.
py::object positional(py::object X);

// The columns the forecaster reads, as one reading of its settings serves every check and
// the work: positions given as a list, tuple, range or array (or one position), those
// counted from the end as the columns of a table `width` wide they count to (width -1: not
// known, kept as given); the feature columns are those its window step reads
// (window_feature_columns: with feature_columns None, the step's own setting or every
// column of X), no look-ahead columns for None.
struct ColumnsRead {
    std::vector<long long> features, targets, look_ahead;
    std::string source;  // where the feature columns come from, as window_feature_columns says it
    // the feature and target columns (those a scheme transforms), each once
    std::vector<long long> transformed() const;
    // every column read, each once
    std::vector<long long> all() const;
};
// false where the columns cannot be told (a role that is no positions, feature_columns None
// with neither a step setting nor a known width): left to the settings' own refusals.
bool resolve_columns(py::handle self, long long width, ColumnsRead& out);
// resolve_columns(self, the width of X).all()
bool columns_read_of(py::handle self, py::handle X, std::vector<long long>& out);

// X with its date-time columns that the forecaster does not read (the time column: the
// rows' stamps) as numbers, so that they travel beside the columns read as one table of
// numbers (vb::unread_dates_as_numbers); X itself where columns_read_of tells none.
py::object stamps_as_numbers(py::handle self, py::object X);

// Refuses (ValueError) a value of the columns data_transformation_scheme transforms (the
// feature and target columns of `table`, the caller's `given` as a float64 table by
// position) that the scheme cannot take: below 0 for "sqrt", below -0.375 for "anscombe",
// -1 for "reciprocal", beyond -1 to 1 for "fisher" (which would clip it), naming the
// scheme, the column, the row and the value of the first one and how many there are.
// NaN is passed over; other schemes take every value.
void refuse_values_outside_scheme(py::handle self, py::handle given, py::handle table);
// The same for the checked future rows of the look-ahead columns (one column each, in
// look_ahead_fcolumns' order), named by their row and look-ahead column; `width`: the
// number of columns of the rows forecast from (None where not known).
void refuse_future_values_outside_scheme(py::handle self, py::handle future, py::handle width);

// An object array whose values are all numbers or bools as float64 (bool 0/1), as
// scikit-learn reads it; any other array as it is.
py::object as_numbers(py::object X);

// A rows x cols float64 array of zeros.
py::object zeros(py::handle rows_count, py::handle cols);

// A one-row array of zeros as wide as `width`, holding `values` at target_columns.
py::object fed_back_row(py::handle self, py::handle width, py::handle values);

// The feature columns the window step (the first of the steps) reads: its own setting in
// use, else the forecaster's feature_columns, as a list; when both are None the step reads
// every column of X, given as range(width) (width None: not known, None is returned).
// `source`, when given, receives where the columns come from, as the words a refusal adds
// after them: empty for the forecaster's feature_columns, else the step's own setting or
// every column of X.
py::object window_feature_columns(py::handle self, py::handle width, std::string* source = nullptr);

// A recursive forecast of `steps` steps feeds back its targets and gives each step its
// look-ahead values: a feature column read by the window step that is neither would read 0
// from the second step on, so it is refused, naming it and what to set instead.  `width`:
// the number of columns of X (None where not known), for a step that reads every column.
void refuse_unfed_columns(py::handle self, long long steps, py::handle width);

// Method groups of ZARNTimeSeriesEstimator.
void add_fit_methods(vb::ClassBuilder& b);
void add_scheme_methods(vb::ClassBuilder& b);
void add_prediction_methods(vb::ClassBuilder& b);
void add_presets(py::module_& m, py::object base);

}  // namespace velmora::lagwise_models
