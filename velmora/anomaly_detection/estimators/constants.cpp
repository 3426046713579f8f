// velmora.anomaly_detection.estimators.constants: the catalogue of synthetic anomalies
// that the anomaly cross-validation planner prepares splitters for, in order.  Each entry
// names a pattern ("Point" or "Segment") and an anomaly type; the planner skips the pairs
// it has no splitter for.
#include "bind/toolkit.hpp"

namespace py = pybind11;

PYBIND11_MODULE(constants, m) {
    py::list catalogue;
    for (auto [pattern, type] : {std::pair{"Point", "Extreme"}, std::pair{"Point", "LocalizedExtreme"},
                                 std::pair{"Point", "Deviation"}, std::pair{"Segment", "LevelShift"},
                                 std::pair{"Segment", "Variance"}, std::pair{"Segment", "Trend"},
                                 std::pair{"Segment", "Jitter"}, std::pair{"Segment", "FlatLine"}}) {
        py::dict entry;
        entry["pattern"] = pattern;
        entry["type"] = type;
        catalogue.append(entry);
    }
    m.attr("SYNTHESIZED_ANOMALY") = py::tuple(catalogue);
}
