// velmora.deps.zarn.time_series.pipeline._deep_ad: DeepAD (made in _composite_ad).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(_deep_ad, m) {
    // Shares the one class object instead of building a second, so isinstance agrees across both
    // modules.
    m.attr("DeepAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline._composite_ad", "DeepAD");
}
