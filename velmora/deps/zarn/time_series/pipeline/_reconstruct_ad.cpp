// velmora.deps.zarn.time_series.pipeline._reconstruct_ad: ReconstructAD (made in _composite_ad).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Re-exports ReconstructAD from _composite_ad by importing it at module load, so both modules
// share one class object.
PYBIND11_MODULE(_reconstruct_ad, m) {
    m.attr("ReconstructAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline._composite_ad", "ReconstructAD");
}
