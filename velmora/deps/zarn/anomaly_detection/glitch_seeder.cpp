// velmora.deps.zarn.anomaly_detection.glitch_seeder: synthetic anomalies for scoring anomaly
// pipelines on clean data.  Eight injectors write labelled anomalies into a copy of the
// data (glitch_seeder_parts/injectors.cpp; the loops are core/anomaly kernels), and ten
// splitters repeat an injection over iterations on places chosen by the base splitters
// of velmora.deps.zarn.imputation.glitch_seeder (glitch_seeder_parts/splitters.cpp).
#include "glitch_seeder_parts/common.hpp"

namespace gs = velmora::glitch_seeder;

PYBIND11_MODULE(glitch_seeder, m) {
    gs::this_module.set(m);
    m.attr("np") = gs::vb::import("numpy");
    m.attr("copy") = gs::vb::import("copy");
    gs::register_injectors(m);
    gs::register_splitters(m);
}
