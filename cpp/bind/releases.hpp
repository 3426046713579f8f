// Names that releases of a library the package supports give differently: the caller
// asks which one the installed release takes instead of trying one and catching the
// other's TypeError.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// Whether `fn`'s signature has a parameter `name`; false for a callable without a
// signature to show (it is called as it is).
bool takes_keyword(py::handle fn, const char* name);

// Of two names that releases of a library give one keyword parameter of `module.callable`,
// the one the installed release takes: `newer` when the callable's signature has it, else
// `older` (scipy's interpolators took `random_state` before 1.15).  Read once per
// process; both names must be string literals (the pointer returned is one of them).
const char* accepted_keyword(const char* dotted, const char* callable, const char* newer, const char* older);

}  // namespace velmora::bind
