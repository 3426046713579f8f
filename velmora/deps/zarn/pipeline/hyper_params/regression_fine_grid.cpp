// velmora.deps.zarn.pipeline.hyper_params.regression_fine_grid: PARAM_GRID, candidate settings of the regression catalogue's steps.
// Keys are "<step name>__<parameter>" of the catalogue's step names; values are lists of
// candidates.  KnobLattice deep-copies the dictionary for every grid it makes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(regression_fine_grid, m) {
    // The grid is written as a Python literal: it is data, read once at import.
    m.attr("PARAM_GRID") = vb::import_attr("ast", "literal_eval")(R"GRID({
    "pca__n_components": [0.8, 0.9, 0.95],
    "selectkbest__k": [5, 10, 20],
    "ridge__alpha": [0.01, 0.1, 1.0, 10.0],
    "lasso__alpha": [0.001, 0.01, 0.1, 1.0],
    "elasticnet__alpha": [0.01, 0.1, 1.0],
    "elasticnet__l1_ratio": [0.2, 0.5, 0.8],
    "decisiontreeregressor__max_depth": [3, 5, 10, None],
    "randomforestregressor__n_estimators": [50, 100, 200],
    "randomforestregressor__max_depth": [5, 10, None],
    "extratreesregressor__n_estimators": [50, 100, 200],
    "kneighborsregressor__n_neighbors": [3, 5, 11],
    "gradientboostingregressor__learning_rate": [0.01, 0.1, 0.3],
    "xgbregressor__max_depth": [3, 6, 9],
    "xgbregressor__learning_rate": [0.05, 0.1, 0.3]})GRID");
}
