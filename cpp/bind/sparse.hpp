// Sparse rows (scipy.sparse) as the library's transformers meet them in a pipeline: an
// encoder's or a discretizer's output handed on to the next step.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

// Whether obj is a scipy sparse matrix or array (scipy.sparse.issparse), without importing
// scipy where no module has.
inline bool is_sparse(py::handle obj) {
    py::object sparse = import_attr("sys", "modules").attr("get")("scipy.sparse");
    return !sparse.is_none() && truth(sparse.attr("issparse")(obj));
}

}  // namespace velmora::bind
