// velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_rebuild_watch: the workflow ReconstructAD over the
// modelling library's ReconstructAD pipeline.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_rebuild_watch, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.time_series.pipeline._reconstruct_ad", "ReconstructAD");
    m.attr("WrappedEstimator") = wrapped;
    m.attr("workflow") = vb::import_from("velmora.deps.marlo_core", "workflow");
    m.attr("SKLearnWorkflowMixin") =
        vb::import_from("velmora.deps.marlo_ts.workflows.sklearn_mixins", "SKLearnWorkflowMixin");
    py::object detector = vb::import_from("velmora.deps.marlo_ts.workflows.anomaly_detection.base",
                                          "SKLearnAnomalyDetectorWorkflowMixin");
    py::object zarn = vb::import_from("velmora.deps.marlo_ts.workflows.anomaly_detection.base", "ZARNAnomalyMixin");
    m.attr("SKLearnAnomalyDetectorWorkflowMixin") = detector;
    m.attr("ZARNAnomalyMixin") = zarn;
    vb::define_wrapper(m,
                       {"ReconstructAD",
                        "\nBlock implementation that wraps zarn.time_series.pipeline._reconstruct_ad.ReconstructAD\n",
                        "workflow",
                        "be51748a-83d4-4253-91e2-4db7fc398b22",
                        "Block wrapper for zarn.time_series.pipeline._reconstruct_ad.ReconstructAD",
                        {zarn, detector},
                        {{"_WRAPPED_CLASS", wrapped}}});
}
