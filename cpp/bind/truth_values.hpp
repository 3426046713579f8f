// Truth values given as settings: a bool or numpy's bool.  numpy's bool is no Python bool
// (PyBool_Check and identity with True fail on it) and answers __index__ only with a
// deprecation warning, so a setting that takes True or False, and a check that refuses
// bools where numbers or positions are taken, ask this instead.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// Whether `value` is a truth value: a bool or a numpy bool (numpy.bool_).  A setting that
// takes True or False takes numpy's too, read with truth() (never by identity with True);
// a check that refuses bools where numbers or positions are taken refuses numpy's alike.
// Never raises, imports nothing.
bool is_bool(py::handle value);

}  // namespace velmora::bind
