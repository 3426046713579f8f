// velmora.deps.marlo_ts.blocks.transformers.zarn_flatten: the window-flattening block
// under its own module name (one implementation, in _window_flatten).
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_flatten, m) {
    m.attr("Flatten") = vb::import_from("velmora.deps.marlo_ts.blocks.transformers._window_flatten", "Flatten");
}
