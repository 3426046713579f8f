// velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_neural_watch: the workflow DeepAD over the
// modelling library's DeepAD pipeline.
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Registers DeepAD through define_workflow and uses the class-builder callback to give it an
// _unwrap_steps for bare steps, which hands each one to the class's _unwrap_object.
PYBIND11_MODULE(zarn_neural_watch, m) {
    vb::define_workflow(m, "DeepAD", "velmora.deps.zarn.time_series.pipeline._deep_ad",
                        "\nWorkflow implementation that wraps zarn.time_series.pipeline._deep_ad.DeepAD\n",
                        "42838144-7168-4b4e-aac9-f355d996c70a",
                        "Workflow wrapper for zarn.time_series.pipeline._deep_ad.DeepAD",
                        [](vb::ClassBuilder& b, std::shared_ptr<py::handle>) {
                            b.classmethod(
                                "_unwrap_steps", {vb::arg("steps")},
                                [](py::object cls, py::object steps) -> py::object {
                                    py::list out;
                                    // Each step goes over whole, so [block, model] becomes
                                    // [wrapped model, model] in the same order; the pair version
                                    // would try to split each object into a name and a step.
                                    for (py::handle step : steps) out.append(cls.attr("_unwrap_object")(step));
                                    return out;
                                },
                                "Custom unwrap method because DeepAD steps is a list of objects, not a list of tuples");
                        });
}
