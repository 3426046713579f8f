// velmora.deps.marlo_ts.workflows.sklearn_mixins: the estimator role of a workflow.  A
// workflow keeps an instance of its `_WRAPPED_CLASS` (a pipeline), built from the
// workflow's constructor arguments with the steps unwrapped (`_unwrap_steps`, when the
// class has it), in `_wrapped_model`.  set_params unwraps a step it is given alike (a step
// replaced by its name, or new steps), so that the pipeline never holds a block: get_params
// gives back what a copy's constructor keeps, and scikit-learn's clone (cross_val_score, a
// search) copies the workflow as it is.  Steps given by position are unwrapped as steps=...
// are, and a workflow stored with blocks among its steps (an earlier release's set_params
// kept them) is unwrapped when loaded.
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

// The steps of the wrapped pipeline with every block replaced by the model it wraps, as the
// constructor hands them on; steps that unwrap_steps cannot read (not a list of steps) are
// left to the pipeline's fit, which refuses them.
void unwrap_model_steps(py::handle self) {
    py::object unwrap = vb::getattr(py::type::of(self), "_unwrap_steps", py::none());
    if (unwrap.is_none()) return;
    py::object model = vb::wrapped_model(self);
    py::object steps = vb::getattr(model, "steps", py::none());
    if (!PyList_Check(steps.ptr()) && !PyTuple_Check(steps.ptr())) return;
    py::object unwrapped;
    try {
        unwrapped = unwrap(steps);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return;
    }
    if (!same_steps(steps, unwrapped)) model.attr("steps") = unwrapped;
}

// The constructor's positional arguments as the keywords of the wrapped class's parameters
// they stand for (RelationshipAD([...]) as RelationshipAD(steps=[...])), so that the steps
// are unwrapped and get_params, clone and repr answer alike for both.  Arguments the
// signature does not take, or a signature with *args or **kwargs, are left to the wrapped
// class, which refuses them in its own words.
py::object positional_as_keywords(py::handle self, py::tuple& args, py::dict kw) {
    if (args.empty()) return kw;
    py::object wrapped = vb::getattr(py::type::of(self), "_WRAPPED_CLASS", py::none());
    if (wrapped.is_none()) return kw;
    py::object inspect = vb::import("inspect");
    py::object signature = inspect.attr("signature")(wrapped);
    py::object parameter = inspect.attr("Parameter");
    for (py::handle p : signature.attr("parameters").attr("values")()) {
        py::object kind = p.attr("kind");
        if (kind.equal(parameter.attr("VAR_POSITIONAL")) || kind.equal(parameter.attr("VAR_KEYWORD"))) return kw;
    }
    py::object bound;
    try {
        bound = signature.attr("bind_partial")(*args, **kw);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return kw;
    }
    args = py::tuple();
    return py::dict(bound.attr("arguments"));
}

}  // namespace

PYBIND11_MODULE(sklearn_mixins, m) {
    m.doc() = "Estimator role of the workflows.";
    vb::ClassBuilder b(m, "SKLearnWorkflowMixin", {vb::import_attr("sklearn.base", "BaseEstimator")});
    b.doc("Workflow estimator role: builds the wrapped pipeline from unwrapped steps, fits it.");
    b.init({vb::star("args"), vb::starstar("kwargs")}, [](py::object self, py::object args, py::object kwargs) {
        py::tuple given_args = args;
        py::dict kw = positional_as_keywords(self, given_args, py::dict(kwargs));
        py::object unwrap = vb::getattr(py::type::of(self), "_unwrap_steps", py::none());
        if (!unwrap.is_none() && kw.contains("steps") && !kw["steps"].is_none()) {
            // Steps without a block among them are kept as the very object given, so that
            // get_params gives back what the constructor took (scikit-learn's clone checks it).
            py::object given = kw["steps"];
            py::object unwrapped = unwrap(given);
            if (!same_steps(given, unwrapped)) kw["steps"] = unwrapped;
        }
        vb::build_wrapped(self, given_args, kw);
        return py::none();
    });
    vb::wrapped_params(b);
    b.method(
        "set_params", {vb::starstar("params")},
        [](py::object self, py::object params) {
            vb::wrapped_model(self).attr("set_params")(**params);
            unwrap_model_steps(self);
            return self;
        },
        "Sets parameters of the wrapped pipeline (a step replaced whole by its name, or new steps, unwrapped "
        "as the constructor unwraps them); returns the workflow.");
    b.method(
        "__setstate__", {vb::arg("state")},
        [](py::object self, py::object state) {
            vb::import_attr("sklearn.base", "BaseEstimator").attr("__setstate__")(self, state);
            // an earlier release's set_params left blocks among the steps (such a workflow did
            // not clone): they are unwrapped as set_params unwraps them now
            if (vb::contains(self.attr("__dict__"), py::str("_wrapped_model"))) unwrap_model_steps(self);
            return py::none();
        },
        "Restores the state; steps stored as blocks are unwrapped, as set_params unwraps them.");
    vb::wrapped_fit(b);
    b.finish();
}
