// velmora.anomaly_detection.estimators.utils.prediction_types: how the windowed anomaly
// estimators report the rows of X.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Defines an Enum whose members carry lower-case texts as values; by the standard Enum lookup, the
// text "batch" resolves to the member Batch. Renaming a value therefore breaks callers that pass
// it as text.
PYBIND11_MODULE(prediction_types, m) {
    vb::ClassBuilder(m, "PredictionTypes", {vb::import_attr("enum", "Enum")})
        .doc(
            "Sliding: one result per row of X, from the window that ends at it (earlier rows kept\n"
            "from training complete the first windows).  Batch: one result per complete window of\n"
            "X alone.  Recent: the result of the last row only.")
        .attr("Sliding", py::str("sliding"))
        .attr("Batch", py::str("batch"))
        .attr("Recent", py::str("recent"))
        .finish();
}
