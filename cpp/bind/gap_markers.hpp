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
#include <vector>

#include "bind/numpy.hpp"

namespace velmora::bind {

namespace py = pybind11;

// Whether `marker` is compared with values read as floats: None, NaN, numbers of any
// type (numpy's scalars of every width, bools as numpy compares them: True is 1).
bool marker_is_number(py::handle marker);

// `marker` as a cell of a column of numpy dtype `dtype` (pandas' nullable and pyarrow
// dtypes by their numpy dtype) holds it once read as a double: a float32 or float16 column
// holds the marker rounded to its own width (-999.9 is -999.900024 in float32, as numpy
// compares a float32 array with the number), any other column the marker itself.  NaN
// (equal to no cell) for a finite marker beyond the column's range.
double marker_at_width(double marker, py::handle dtype);

// Makes NaN every cell of `values` (our own array, rows by columns: the doubles read from the columns
// `columns` of X, a pandas frame or Series, an array or a list of rows) that equals the
// number `marker` at the width of its column in X (marker_at_width); a marker that is no
// real number (a Decimal) is compared with the doubles as numpy compares them.  Returns
// whether any cell was a marker.
bool marker_values_as_gaps(DoubleArray& values, py::handle X, const std::vector<long long>& columns,
                           py::handle marker);

// X with every float32 or float16 column that holds the number `marker` at its width
// (marker_at_width) widened to float64, those cells the marker itself: for code that
// compares the marker with X read as doubles (scikit-learn's imputers read a frame of
// mixed widths, or of pandas' Float32, as float64, where the float32 -999.900024 is no
// -999.9).  A new object of X's kind (a frame keeps its index, columns and other columns;
// an array all of it float64); X itself when the marker is NaN or no real number, or no
// narrow column holds it.  X is never changed.
py::object marker_cells_widened(py::handle X, py::handle marker);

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
