// velmora.deps.zarn.time_series.models.base: the marker base of state-space forecasters.
// A pipeline whose final estimator is a StateSpaceEstimator gives it the series as it
// is (no lookback window, no stored history, no placeholder rows) and hands it the
// prediction type.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(base, m) {
    vb::ClassBuilder(m, "StateSpaceEstimator")
        .doc(
            "Marker base of forecasters that model the whole series themselves (state-space\n"
            "models): they need no lookback window and take predict(X, prediction_type=...).")
        .finish();
}
