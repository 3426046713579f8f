#pragma once

#include <pybind11/pybind11.h>

namespace velmora::transformer {
void register_range_scaler(pybind11::module_& m);
}
