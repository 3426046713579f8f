// velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_link_watch: the workflow RelationshipAD over the
// modelling library's RelationshipAD pipeline.
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Registers RelationshipAD as a workflow through a single define_workflow call; it passes no
// class-builder callback, so unlike DeepAD it adds no step unwrapping of its own here.
PYBIND11_MODULE(zarn_link_watch, m) {
    vb::define_workflow(
        m, "RelationshipAD", "velmora.deps.zarn.time_series.pipeline._relationship_ad",
        "\nWorkflow implementation that wraps zarn.time_series.pipeline._relationship_ad.RelationshipAD\n",
        "7b8f5ff5-4d20-48d3-85a5-429e27ea08ba",
        "Block wrapper for zarn.time_series.pipeline._relationship_ad.RelationshipAD");
}
