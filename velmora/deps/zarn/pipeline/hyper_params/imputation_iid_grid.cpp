// velmora.deps.zarn.pipeline.hyper_params.imputation_iid_grid: PARAM_GRID, candidate settings of the independent-rows imputation steps.
// Keys are "<step name>__<parameter>" of the catalogue's step names; values are lists of
// candidates.  KnobLattice deep-copies the dictionary for every grid it makes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(imputation_iid_grid, m) {
    // The grid is written as a Python literal: it is data, read once at import.
    m.attr("PARAM_GRID") = vb::import_attr("ast", "literal_eval")(R"GRID({
    "simpleimputer__strategy": ["mean", "median", "most_frequent"],
    "knnimputer__n_neighbors": [3, 5, 10],
    "iterativeimputer__max_iter": [5, 10, 20]})GRID");
}
