#pragma once

#include <pybind11/pybind11.h>

namespace velmora::transformer {
void register_range_scaler(pybind11::module_& m);
// Column names given in feature_columns or target_columns, which take positions, are
// refused naming the positions they have in X.
void refuse_named_columns(pybind11::handle self, pybind11::handle X);
}
