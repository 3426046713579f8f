// velmora.deps.zarn.time_series.pipeline._relationship_ad: RelationshipAD (made in _composite_ad).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Loading this module imports _composite_ad and binds its RelationshipAD here, defining no
// separate type of its own.
PYBIND11_MODULE(_relationship_ad, m) {
    m.attr("RelationshipAD") =
        vb::import_from("velmora.deps.zarn.time_series.pipeline._composite_ad", "RelationshipAD");
}
