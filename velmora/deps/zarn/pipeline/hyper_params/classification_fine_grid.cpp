// velmora.deps.zarn.pipeline.hyper_params.classification_fine_grid: PARAM_GRID, candidate settings of the classification catalogue's steps.
// Keys are "<step name>__<parameter>" of the catalogue's step names; values are lists of
// candidates.  KnobLattice deep-copies the dictionary for every grid it makes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(classification_fine_grid, m) {
    // The grid is written as a Python literal: it is data, read once at import.
    m.attr("PARAM_GRID") = vb::import_attr("ast", "literal_eval")(R"GRID({
    "pca__n_components": [0.8, 0.9, 0.95],
    "selectkbest__k": [5, 10, 20],
    "selectpercentile__percentile": [10, 25, 50],
    "logisticregression__C": [0.01, 0.1, 1.0, 10.0],
    "decisiontreeclassifier__max_depth": [3, 5, 10, None],
    "randomforestclassifier__n_estimators": [50, 100, 200],
    "randomforestclassifier__max_depth": [5, 10, None],
    "extratreesclassifier__n_estimators": [50, 100, 200],
    "kneighborsclassifier__n_neighbors": [3, 5, 11],
    "gradientboostingclassifier__learning_rate": [0.01, 0.1, 0.3],
    "xgbclassifier__max_depth": [3, 6, 9],
    "xgbclassifier__learning_rate": [0.05, 0.1, 0.3]})GRID");
}
