// velmora.deps.marlo_ts.workflows.anomaly_detection.base: the anomaly roles of a workflow.
// Steps handed to a workflow may be blocks: each is replaced by the model it wraps before
// the pipeline is built (`_unwrap_object`, one step; `_unwrap_steps`, a list of (name,
// step) pairs).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

// Defines two mixins: one swaps block steps for the models they wrap, the other forwards predict
// and anomaly_score to the wrapped pipeline. _unwrap_steps splits each pair and calls
// _unwrap_object through the class, so a subclass's override takes effect. The second mixin
// inherits its constructor from SKLearnWorkflowMixin, which looks up _unwrap_steps on the
// workflow's type.
py::object unwrap_object(py::object cls, py::object step) {
    if (py::isinstance<py::tuple>(step) && py::len(step) == 2) {
        py::tuple pair = step;
        return py::make_tuple(pair[0], cls.attr("_unwrap_object")(pair[1]));
    }
    // Only the instance's own dictionary counts: a _wrapped_model defined on the class alone is
    // not taken, and an object without __dict__ passes through unchanged.
    if (vb::hasattr(step, "__dict__")) {
        py::dict d = step.attr("__dict__");
        if (d.contains("_wrapped_model")) return d["_wrapped_model"];
    }
    return step;
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Anomaly roles of the workflows.";
    py::object workflow_mixin =
        vb::import_attr("velmora.deps.marlo_ts.workflows.sklearn_mixins", "SKLearnWorkflowMixin");
    {
        vb::ClassBuilder b(m, "ZARNAnomalyMixin");
        b.doc("Unwrapping of the modelling library's pipeline steps.");
        b.classmethod("_unwrap_object", {vb::arg("step")}, &unwrap_object,
                      "The model a block step wraps (a (name, step) pair keeps its name); any other step as it is.");
        b.classmethod(
            "_unwrap_steps", {vb::arg("steps")},
            [](py::object cls, py::object steps) -> py::object {
                // The result is a new list even when no step changes, which is why
                // SKLearnWorkflowMixin compares steps by identity before replacing what it was
                // given.
                py::list out;
                for (py::handle s : steps) {
                    std::vector<py::object> pair = vb::unpack(s, 2);
                    out.append(py::make_tuple(pair[0], cls.attr("_unwrap_object")(pair[1])));
                }
                return out;
            },
            "Steps as (name, unwrapped step) pairs.");
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "SKLearnAnomalyDetectorWorkflowMixin", {workflow_mixin});
        b.doc("Anomaly-detector role of a workflow: scores and labels are the wrapped pipeline's.");
        vb::delegate(b, "predict", "Labels of the wrapped pipeline for X: -1 anomalous, 1 normal.");
        vb::delegate(b, "anomaly_score", "Anomaly scores of the wrapped pipeline for X.");
        b.finish();
    }
}
