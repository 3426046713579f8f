// Engine objects in the front ends: the classes whose instances hold what cannot be
// stored (the engine's context, its series and models), and functions that take an engine
// object where a caller may hand plain values.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// A `__reduce_ex__` for a class whose instances cannot be stored: pickling one (and
// copy.deepcopy) raises TypeError "<Class> objects do not pickle: <advice>", `advice`
// saying what to store instead and how to build the object again.  Give the class
// shallow_copy() as `__copy__` too, so that copy.copy goes on working.
py::object pickle_refusal(const std::string& advice);

// A `__copy__` giving a new instance that shares the attributes of the original (what
// copy.copy gave through pickling's protocol).
py::object shallow_copy();

// `value` when it is an engine object carrying `attr` (a host series "_j_ts", a
// multi-series "_j_mts", a forecasting model "_j_fm"); anything else (an array, a list,
// a frame) is refused with TypeError "<function>: <param> must be <takes>, got <type>;
// <hint>", `hint` saying how to make one from plain values.
py::object engine_object(py::handle value, const char* attr, const std::string& function, const char* param,
                         const char* takes, const std::string& hint);

}  // namespace velmora::bind
