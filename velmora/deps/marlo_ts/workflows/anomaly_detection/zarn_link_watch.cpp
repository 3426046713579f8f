// velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_link_watch: the workflow RelationshipAD over the
// modelling library's RelationshipAD pipeline.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_link_watch, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.time_series.pipeline._relationship_ad", "RelationshipAD");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("workflow") = vb::import_from("velmora.deps.marlo_core", "workflow");
    m.attr("SKLearnWorkflowMixin") =
        vb::import_from("velmora.deps.marlo_ts.workflows.sklearn_mixins", "SKLearnWorkflowMixin");
    py::object detector = vb::import_from("velmora.deps.marlo_ts.workflows.anomaly_detection.base",
                                          "SKLearnAnomalyDetectorWorkflowMixin");
    py::object zarn = vb::import_from("velmora.deps.marlo_ts.workflows.anomaly_detection.base", "ZARNAnomalyMixin");
    m.attr("SKLearnAnomalyDetectorWorkflowMixin") = detector;
    m.attr("ZARNAnomalyMixin") = zarn;
    vb::define_wrapper(
        m, {"RelationshipAD",
            "\nWorkflow implementation that wraps zarn.time_series.pipeline._relationship_ad.RelationshipAD\n",
            "workflow",
            "7b8f5ff5-4d20-48d3-85a5-429e27ea08ba",
            "Block wrapper for zarn.time_series.pipeline._relationship_ad.RelationshipAD",
            {zarn, detector},
            {{"_WRAPPED_CLASS", wrapped}}});
}
