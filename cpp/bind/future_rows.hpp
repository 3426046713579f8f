// Future exogenous rows, the `supporting_features` of a forecaster's predict: the one
// check that every predict taking them runs, so that a block that cannot be right (too
// few rows, another number of columns, a missing or infinite value) is refused in the
// same words everywhere instead of being cut, padded or filled without a word.  Kept out
// of toolkit.hpp: only the forecasters include it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// What a forecaster needs of its future rows.
struct FutureRowsWanted {
    long long steps = 0;  // at least this many rows: one per forecast step
    long long width = 0;  // exactly this many columns
    long long read = -1;  // the rows whose values are used (from the first; -1: `steps`)
    std::string kind;     // what a column is, for messages: "exogenous column"
    std::string order;    // the columns' positions in the data, for messages: "[2, 3]"
    // The forecaster, where a frame of rows is read by its column names: they are matched to
    // `names`, the names of the columns at `order` in the frame it was fitted on
    // (fitted_names_at); none kept (a fit on an array, a model pickled before), the frame is
    // read by position with scikit-learn's warning.  Null: every block by position.
    py::handle owner;
    py::object names;
};

// The names of the columns at `positions` of the frame `self` was fitted on (the
// feature_names_in_ it kept), in that order; None where it kept none or a position is not
// one of them.
py::object fitted_names_at(py::handle self, py::handle positions);

// `rows` as a C-contiguous float64 array of shape (r, width) with r >= steps: a vector is
// one column when one is wanted, a sparse matrix is made dense, a frame of text labels is
// matched by name where `want.owner` is given (columns_by_name: the fitted names in any
// order, anything else refused naming both lists), a bool column is 0/1; the caller's own
// array when it already fits (never write into it).  ValueError, saying what is wanted: another shape,
// values that are no numbers, or NaN or an infinite value among the rows read (its row and
// column named).  Rows beyond those read are not looked at.
py::object future_rows(py::handle rows, const FutureRowsWanted& want);

// The by-name read of future_rows alone, for an entry that hands its rows on to an inner
// forecaster (whose read would warn nothing: the library's own call): a frame of text
// labels as its columns in the order of `want.names`, refused or warned of as future_rows
// does; anything else as it is.
py::object by_name(py::handle rows, const FutureRowsWanted& want);

// The future values of the look-ahead columns of a windowed forecaster: future_rows for
// `pred_win` steps and one column per entry of `columns` (named "look-ahead column"), cut
// to its first `pred_win` rows.  With no columns, any rows are refused ("must be None").
// `owner`: the forecaster, whose fitted names read a frame (FutureRowsWanted::owner).
py::object look_ahead_rows(py::handle rows, py::handle pred_win, py::handle columns, py::handle owner = py::handle());

// Predictions over the rows X (sliding-window, rolling, training) read the values of the
// exogenous or look-ahead columns from X itself, never from future rows: any `rows` but
// None is refused rather than left unread.  A forecaster without such columns
// (`has_columns` false) refuses them in the words of future_rows ("must be None: the
// forecaster has no <kind>"); one with them says that `how` ("sliding-window prediction")
// takes the values from the rows of X.
void refuse_rows_over_X(py::handle rows, const std::string& kind, bool has_columns, const std::string& how);

}  // namespace velmora::bind
