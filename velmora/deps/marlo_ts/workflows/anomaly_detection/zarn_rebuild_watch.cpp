// velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_rebuild_watch: the workflow ReconstructAD over the
// modelling library's ReconstructAD pipeline.
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Registers ReconstructAD as a workflow through a single define_workflow call, naming the module
// of the pipeline it wraps; without a class-builder callback, no method is added or replaced here.
PYBIND11_MODULE(zarn_rebuild_watch, m) {
    vb::define_workflow(m, "ReconstructAD", "velmora.deps.zarn.time_series.pipeline._reconstruct_ad",
                        "\nBlock implementation that wraps zarn.time_series.pipeline._reconstruct_ad.ReconstructAD\n",
                        "be51748a-83d4-4253-91e2-4db7fc398b22",
                        "Block wrapper for zarn.time_series.pipeline._reconstruct_ad.ReconstructAD");
}
