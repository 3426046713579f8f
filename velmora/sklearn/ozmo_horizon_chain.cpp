// velmora.sklearn.ozmo_horizon_chain: OzmoHorizonChain, the plain scikit-learn pipeline
// of windowed regression steps that the exogenous-aware HorizonChain grew out of.  It
// adds nothing to Pipeline; velmora.utils.horizon_chain imports it so that the name stays
// importable from there.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(ozmo_horizon_chain, m) {
    vb::ClassBuilder(m, "OzmoHorizonChain", {vb::import_attr("sklearn.pipeline", "Pipeline")})
        .doc("A scikit-learn Pipeline of windowed regression steps (no behaviour of its own).")
        .finish();
}
