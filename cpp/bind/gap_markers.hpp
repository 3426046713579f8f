// What the gap-filling imputers read as a gap and which columns they refuse to fill.
//
// An imputer's missing-value marker (`missing_values`, `missing_val_identifier`) is NaN by
// default; a number (0, -1) is compared with the values once they are read as floats; a
// marker that is no number (text such as "?") is found among the cells before they are
// read, so a column of numbers written as text with "?" for its gaps reads as numbers
// with gaps.  A pandas category column is no series of numbers: filling it between its
// categories (2.5 between 2 and 3) would invent categories, so it is refused by name.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// Whether `marker` is compared with values read as floats: None, NaN, numbers of any
// type (numpy's scalars of every width, bools as numpy compares them: True is 1).
bool marker_is_number(py::handle marker);

// X (a pandas frame or Series, an array, a list of rows) with every cell equal to
// `marker` made NaN, when the marker is no number (marker_is_number false): a new object
// of X's kind (a frame keeps its index, columns and the dtypes of the columns without
// the marker); X itself when the marker is a number or matches no cell.  X is never
// changed.  Only cells that are not numbers (object or text columns) can equal such a
// marker; a cell whose comparison with it fails does not equal it.
py::object marker_cells_as_gaps(py::handle X, py::handle marker);

// ValueError naming the first pandas category column of X (a frame's column, or X itself
// for a Series; other kinds hold none), the column at position `skip` passed over:
// "<who>: column 'pain' (position 0) is a category column: <who> fills numbers, and its fills
// would be no category of it ...".
// Returns when X has no category column.
void refuse_category_columns(py::handle X, const std::string& who, long long skip = -1);

}  // namespace velmora::bind
