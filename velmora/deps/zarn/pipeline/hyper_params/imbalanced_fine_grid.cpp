// velmora.deps.zarn.pipeline.hyper_params.imbalanced_fine_grid: PARAM_GRID, candidate settings of the imbalanced-classification catalogue's steps.
// Keys are "<step name>__<parameter>" of the catalogue's step names; values are lists of
// candidates.  KnobLattice deep-copies the dictionary for every grid it makes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(imbalanced_fine_grid, m) {
    // The grid is written as a Python literal: it is data, read once at import.
    m.attr("PARAM_GRID") = vb::import_attr("ast", "literal_eval")(R"GRID({
    "pca__n_components": [0.8, 0.9, 0.95],
    "selectkbest__k": [5, 10, 20],
    "logisticregression__C": [0.01, 0.1, 1.0, 10.0],
    "randomforestclassifier__n_estimators": [50, 100, 200],
    "randomforestclassifier__class_weight": [None, "balanced"],
    "decisiontreeclassifier__max_depth": [3, 5, 10, None]})GRID");
}
