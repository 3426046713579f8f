// Shared declarations of the anomaly runner's sources.
#pragma once

#include <string>

#include "bind/toolkit.hpp"

namespace velmora::surge_console {
namespace py = pybind11;
namespace vb = velmora::bind;

extern vb::ModuleRef this_module;

// A name of the runner module, read at call time (users and tests may rebind it).
inline py::object mod(const char* name) { return this_module.get(name); }

// {"error": text}
py::dict error_dict(py::handle text);

// traceback.print_exception of a caught error, on standard output.
void print_traceback(py::error_already_set& e);

// The runners' time strings: a deep copy of the frame's time column as text.
py::object time_strings(py::handle frame, py::handle time_column);

// Position of each name of `names` in `columns` (a list), in order.
py::list positions(py::handle columns, py::handle names);

// The last k entries of a sequence (all of it when it is shorter, none when k is 0).
py::object last_entries(py::handle seq, long long k);

void register_wrapper(py::module_& m);
void register_runners(py::module_& m);
void register_front(py::module_& m);

}  // namespace velmora::surge_console
