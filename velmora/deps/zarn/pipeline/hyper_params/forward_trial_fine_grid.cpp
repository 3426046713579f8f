// velmora.deps.zarn.pipeline.hyper_params.forward_trial_fine_grid: PARAM_GRID, candidate settings of the forward-trial search's steps.
// Keys are "<step name>__<parameter>" of the catalogue's step names; values are lists of
// candidates.  KnobLattice deep-copies the dictionary for every grid it makes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(forward_trial_fine_grid, m) {
    // The grid is written as a Python literal: it is data, read once at import.
    m.attr("PARAM_GRID") = vb::import_attr("ast", "literal_eval")(R"GRID({
    "ridge__alpha": [0.01, 0.1, 1.0, 10.0],
    "randomforestregressor__n_estimators": [50, 100],
    "randomforestregressor__max_depth": [5, 10, None],
    "kneighborsregressor__n_neighbors": [3, 5, 11],
    "xgbregressor__max_depth": [3, 6],
    "xgbregressor__learning_rate": [0.05, 0.1, 0.3]})GRID");
}
