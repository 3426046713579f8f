// Rows and columns of X named in messages as the caller finds them.
//
// A warning or error that names rows of X names each by
//   - its time stamp, where the estimator has a time column ("row 2024-03-13 18:00:00",
//     "row at time 17" for a number): a stream's rows keep their names from batch to batch;
//   - else its index label, for a pandas frame (or series) whose index is not the default
//     0, 1, 2, ... ("row 'pump-7'", "row 2024-03-13 00:00:00", "row with index 330": df.loc
//     finds it);
//   - else its position in X, counting from 0 ("row 30").
// A row whose time stamp is missing is named by its label or position ("row at position 4"
// where the label is missing too).  Nothing is read from X until a message is made, so a
// RowNames costs nothing on a call that names no row.
//
// A message that names a column of X names it by its label where X has labels (a pandas
// frame whose column labels are not just its positions 0, 1, 2, ...), with its position:
// "column 'Voltage' (position 1)", "column 20 (position 1)"; else by its position: "column 1".
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

class RowNames {
public:
    // Rows named by position.
    RowNames() = default;
    // The rows of X (a frame, series, array or list of rows); `time_column` is the column
    // of the estimator's time stamps: a position (negative: none), a list whose first entry
    // is one, or None.
    explicit RowNames(py::handle X, py::handle time_column = py::none());

    // The same names for `n` values that belong to the last n rows of X (a detector's
    // scores of the rows its windows end at): position i is row len(X) - n + i.  With more
    // values than rows, positions are those of the values.
    RowNames last(std::size_t n) const;

    // The time column's position, -1 for none.
    long long time_column() const { return time_; }

    // "<name>" and "row <name>" of position i ("2024-03-13 18:00:00", "at time 17", "30").
    std::string name(std::size_t i) const;
    std::string row(std::size_t i) const { return "row " + name(i); }
    // "row 4", "rows 0-149", "rows 3, 7-9, 12": increasing positions in runs, at most six
    // runs then "and k more"; a run of named rows reads "A to B" (the rows from A to B in X's
    // order).
    std::string rows(const std::vector<std::size_t>& positions) const;

    // "column 'Voltage' (position 1)" or "column 1": column `position` of X, named as
    // column_name names it (of the caller's frame, within a CallerRows scope).
    std::string column(long long position) const;

private:
    // A row's name and the words before it that say what kind of name it is: "at time "
    // for a stamp that is a number, "with index " for a label that is one (neither may pass
    // for a position), "" for other stamps and labels, null for a position.
    struct Name {
        std::string text;
        const char* lead;
    };
    Name named(std::size_t i) const;
    std::string stamp_of(long long r, bool& number) const;  // empty: no stamp

    py::object X_;              // null: positions
    long long time_ = -1;       // the time column, -1 for none
    long long count_ = 0;       // rows of X
    long long first_ = 0;       // the row of position 0
    bool shifted_out_ = false;  // more values than rows: positions are the values'
};

// "column 'Voltage' (position 1)" where X is a pandas frame with column labels, else
// "column 1": column `position` (counting from 0) of X.  A label that cannot be read (a
// position past the columns) leaves the column named by its position.
std::string column_name(py::handle X, long long position);

// Refuses (ValueError) the first value of `table` that is NaN (or, with `infinite_too`,
// infinite), scanning row by row: `table` is a two-dimensional float64 array of rows of X
// whose column j is column `x_columns[j]` of X (column j itself when `x_columns` is empty).
// The text names that column and row of X as `names` names them, and how many values are
// so when more than one: "<who>: X holds NaN in column 'temp' (position 2), row 2012-10-29
// 14:00:00 (3 values in all are NaN or infinite): <who> takes no NaN or infinite values;
// fill or leave out those rows first".  Returns when every value is finite.
void refuse_non_finite(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                       const std::string& who, bool infinite_too = true);
// refuse_non_finite of columns `positions` of X itself (a frame, read by position, an array
// or a list of rows; negative positions count from the end), for a function that reads
// those columns of the caller's X: "<who>: X holds NaN in column 1, row 17 ...".  Returns
// without a word where X gives those columns as no float64 table (text, a position past
// the columns, X not two-dimensional): the function's own steps refuse that.
void refuse_non_finite_columns(py::handle X, const std::vector<long long>& positions, const RowNames& names,
                               const std::string& who);
// The same finding as text for a warning ("X holds NaN in column 'temp' (position 2), row
// ... (3 values in all are NaN or infinite)"), empty when every value is finite.
std::string non_finite_found(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                             bool infinite_too = true);

// After values of X failed to convert to numbers: raises ValueError naming the first cell of
// `table` that is no number, column by column (`table` holds rows of X, its column j being
// column `x_columns[j]` of X, column j itself when `x_columns` is empty; one dimension is
// one column), by its column and row as `names` names them:
//   "<who>: column 'load' (position 1) holds text that is no number ('offline' at row 17): <takes>",
//   "<who>: column 't' (position 0) holds datetimes (Timestamp('2024-01-01 00:00:00') at row 0): <takes>",
//   "<who>: column 2 holds a value that is no number (...): <takes>".
// Text that reads as a number ("12.5") and None pass, as numpy's conversion takes them.
// Returns when every cell is a number (the caller's own error then stands).  Scans only
// on the failure path: a conversion that succeeded costs nothing.
void refuse_non_numbers(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                        const std::string& who, const std::string& takes);

// Warns (UserWarning) where X holds its first NaN or infinite value among the columns of
// `self`'s settings `settings` (lists of positions; other values are passed over), named
// by column and row of the caller's `given` (`X` is its table): "<class of self>: X holds
// NaN in column 'temp' (position 1), row 50 (2 values in all are NaN or infinite):
// <consequence>".  For estimators whose models fail on such values in words that name no
// column.  Nothing when X converts to no two-dimensional float64 table.
void warn_non_finite(py::handle self, py::handle given, py::handle X, std::initializer_list<const char*> settings,
                     const std::string& consequence);

// While alive, the rows of an X handed on with as many rows as `caller` are named as the
// rows of `caller` (same columns at the same positions): a block hands its wrapped detector
// a copy whose time column is converted to numbers, whose stamps and index the detector's
// messages would otherwise lose.  `caller` None: no effect.  One thread's scopes nest.
class CallerRows {
public:
    explicit CallerRows(py::handle caller);
    ~CallerRows();
    CallerRows(const CallerRows&) = delete;
    CallerRows& operator=(const CallerRows&) = delete;

private:
    bool active_ = false;
};

}  // namespace velmora::bind
