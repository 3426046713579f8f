// velmora.deps.zarn.pipeline.hyper_params.anomaly_detection_fine_grid: PARAM_GRID, candidate settings of anomaly-detection steps.
// Keys are "<step name>__<parameter>" of the catalogue's step names; values are lists of
// candidates.  KnobLattice deep-copies the dictionary for every grid it makes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(anomaly_detection_fine_grid, m) {
    // The grid is written as a Python literal: it is data, read once at import.
    m.attr("PARAM_GRID") = vb::import_attr("ast", "literal_eval")(R"GRID({
    "isolationforest__n_estimators": [50, 100, 200],
    "isolationforest__contamination": ["auto", 0.01, 0.05],
    "localoutlierfactor__n_neighbors": [10, 20, 35],
    "oneclasssvm__nu": [0.01, 0.05, 0.1],
    "ellipticenvelope__contamination": [0.01, 0.05, 0.1]})GRID");
}
