// Seeds handed to the host's `random` module.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// A seed for the host's `random` module (random.seed, random.Random): an integer of any
// type (numpy's int64, int32, uint8 ..., a 0-d integer array, anything with __index__)
// as the Python int it is, which seeds exactly as that int does; anything else (None,
// floats, texts, numpy's bool) as given, for the generator to take or refuse.  `random`
// itself takes only int among the integer types.
py::object host_seed(py::handle seed);

}  // namespace velmora::bind
