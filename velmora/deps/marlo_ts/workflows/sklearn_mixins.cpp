// velmora.deps.marlo_ts.workflows.sklearn_mixins: the estimator role of a workflow.  A
// workflow keeps an instance of its `_WRAPPED_CLASS` (a pipeline), built from the
// workflow's constructor arguments with the steps unwrapped (`_unwrap_steps`, when the
// class has it), in `_wrapped_model`.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(sklearn_mixins, m) {
    m.doc() = "Estimator role of the workflows.";
    vb::ClassBuilder b(m, "SKLearnWorkflowMixin", {vb::import_attr("sklearn.base", "BaseEstimator")});
    b.doc("Workflow estimator role: builds the wrapped pipeline from unwrapped steps, fits it.");
    b.init({vb::star("args"), vb::starstar("kwargs")}, [](py::object self, py::object args, py::object kwargs) {
        py::dict kw = py::dict(kwargs);
        py::object unwrap = vb::getattr(py::type::of(self), "_unwrap_steps", py::none());
        if (!unwrap.is_none() && kw.contains("steps") && !kw["steps"].is_none()) kw["steps"] = unwrap(kw["steps"]);
        vb::build_wrapped(self, args, kw);
        return py::none();
    });
    vb::wrapped_params(b);
    vb::wrapped_fit(b);
    b.finish();
}
