// Values of a column named where a check refuses repeated values (time stamps that occur
// twice): how many rows repeat, and the first values repeated.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// Which entries of a pandas Series repeat an earlier entry (as `duplicated` finds them,
// missing values equal to one another): "3 rows repeat the <what> of an earlier row; the
// first repeated values: '2024-01-01 00:00:00' (2 rows), a missing value (2 rows)", the
// first three in row order, then "and k more".  Empty when no entry repeats, or when
// `series` is no Series (a frame of columns sharing one name).
std::string repeated_entries(py::handle series, const char* what);

}  // namespace velmora::bind
