// A read of X's rows as numbers by code that speaks numpy's or an inner model's words,
// with a value that is no number named by its column and row (bind/row_names.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bind/row_names.hpp"

namespace velmora::bind {

namespace py = pybind11;

// f(), a read of `table` (X's rows, as refuse_non_numbers takes them) as numbers ("float()
// argument must be a string or a real number, not 'Timestamp'" where it fails): where it
// fails with a TypeError or a ValueError, refuse_non_numbers names the first cell that is
// no number; any other failure stands.  Nothing is scanned while f succeeds.
template <class F>
auto reading_numbers(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                     const std::string& who, const std::string& takes, F&& f) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        refuse_non_numbers(table, x_columns, names, who, takes);
        throw;
    }
}

}  // namespace velmora::bind
