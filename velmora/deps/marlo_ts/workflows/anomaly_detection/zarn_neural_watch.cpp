// velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_neural_watch: the workflow DeepAD over the
// modelling library's DeepAD pipeline.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_neural_watch, m) {
    py::object wrapped = vb::import_from("velmora.deps.zarn.time_series.pipeline._deep_ad", "DeepAD");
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
                       {"DeepAD",
                        "\nWorkflow implementation that wraps zarn.time_series.pipeline._deep_ad.DeepAD\n",
                        "workflow",
                        "42838144-7168-4b4e-aac9-f355d996c70a",
                        "Workflow wrapper for zarn.time_series.pipeline._deep_ad.DeepAD",
                        {zarn, detector},
                        {{"_WRAPPED_CLASS", wrapped}}},
                       [](vb::ClassBuilder& b, std::shared_ptr<py::handle>) {
                           b.classmethod(
                               "_unwrap_steps", {vb::arg("steps")},
                               [](py::object cls, py::object steps) -> py::object {
                                   py::list out;
                                   for (py::handle step : steps) out.append(cls.attr("_unwrap_object")(step));
                                   return out;
                               },
                               "Custom unwrap method because DeepAD steps is a list of objects, not a list of tuples");
                       });
}
