// velmora.deps.marlo_ts.workflows.sklearn_mixins: the estimator role of a workflow.  A
// workflow keeps an instance of its `_WRAPPED_CLASS` (a pipeline), built from the
// workflow's constructor arguments with the steps unwrapped (`_unwrap_steps`, when the
// class has it), in `_wrapped_model`.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

// Whether `unwrapped` holds the very steps of `given` (a list or tuple): each step, or each
// (name, step) pair's name and step, the same object.
bool same_steps(py::handle given, py::handle unwrapped) {
    if (!PyList_Check(given.ptr()) && !PyTuple_Check(given.ptr())) return false;
    if (py::len(given) != py::len(unwrapped)) return false;
    py::list after(py::reinterpret_borrow<py::object>(unwrapped));
    std::size_t i = 0;
    for (py::handle a : given) {
        py::handle b = after[i++];
        if (a.is(b)) continue;
        if (!PyTuple_Check(a.ptr()) || !PyTuple_Check(b.ptr()) || py::len(a) != py::len(b)) return false;
        py::tuple ta = py::reinterpret_borrow<py::tuple>(a), tb = py::reinterpret_borrow<py::tuple>(b);
        for (std::size_t k = 0; k < ta.size(); ++k)
            if (!ta[k].is(tb[k])) return false;
    }
    return true;
}

}  // namespace

PYBIND11_MODULE(sklearn_mixins, m) {
    m.doc() = "Estimator role of the workflows.";
    vb::ClassBuilder b(m, "SKLearnWorkflowMixin", {vb::import_attr("sklearn.base", "BaseEstimator")});
    b.doc("Workflow estimator role: builds the wrapped pipeline from unwrapped steps, fits it.");
    b.init({vb::star("args"), vb::starstar("kwargs")}, [](py::object self, py::object args, py::object kwargs) {
        py::dict kw = py::dict(kwargs);
        py::object unwrap = vb::getattr(py::type::of(self), "_unwrap_steps", py::none());
        if (!unwrap.is_none() && kw.contains("steps") && !kw["steps"].is_none()) {
            // Steps without a block among them are kept as the very object given, so that
            // get_params gives back what the constructor took (scikit-learn's clone checks it).
            py::object given = kw["steps"];
            py::object unwrapped = unwrap(given);
            if (!same_steps(given, unwrapped)) kw["steps"] = unwrapped;
        }
        vb::build_wrapped(self, args, kw);
        return py::none();
    });
    vb::wrapped_params(b);
    vb::wrapped_fit(b);
    b.finish();
}
