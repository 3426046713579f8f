// velmora.deps.zarn.time_series.utils.cycle_finder: the season-folding error measure where
// the lookback selection looks for it.  One implementation: the function is that of
// velmora.zarn.estimators.time_series.models.cycle_finder, which returns the pair
// (error, per-phase means) and reads object arrays of numbers as floats.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(cycle_finder, m) {
    m.attr("generalized_cross_validation_error") = vb::import_from(
        "velmora.zarn.estimators.time_series.models.cycle_finder", "generalized_cross_validation_error");
}
