// Regrouping of the predictions of target-side window steps: their inverse gives T
// consecutive rows per window (one per target, one column per horizon step); the
// forecasters want one row per window, horizon step by horizon step.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace velmora::bind {

namespace py = pybind11;

// Each run of T consecutive rows of y_pred (one per target) as one float64 row,
// transposed and flattened: row k, position h*T + t holds y_pred[k*T + t][h]; a trailing
// incomplete run is dropped.  y_pred has one or two dimensions; T == 0 raises
// ZeroDivisionError("division by zero") (callers with their own text check first).
py::object regroup_blocks(py::handle y_pred, std::size_t T);

}  // namespace velmora::bind
