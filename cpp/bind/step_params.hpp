// The settings of a composite estimator's steps, reachable as scikit-learn's Pipeline makes
// them: get_params(deep=True) lists each step under its name and each of the step's own
// settings as "<step>__<setting>"; set_params takes the same keys (a step replaced whole by
// its name, a step's setting handed to the step's own set_params), so that clone,
// set_params and a search over a step's setting (GridSearchCV's param_grid
// {"model__n_components": [2, 3]}) reach the steps.  scikit-learn's _BaseComposition does
// the work (its _get_params / _set_params): the class must have it among its bases
// (vb::step_composition()).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

// How a composite's `steps` name its steps: `given`, a list of (name, step) pairs; `by_class`,
// a plain list of steps, each named as scikit-learn's make_pipeline names them (the class's
// name in lower case, with "-1", "-2", ... where a name repeats: "predad-1__scoring_method").
enum class StepNames { given, by_class };

// The base the class needs: sklearn.utils.metaestimators._BaseComposition (a BaseEstimator).
inline py::object step_composition() { return import_attr("sklearn.utils.metaestimators", "_BaseComposition"); }

// get_params and set_params over the steps as above (with `by_class`, also the read-write
// property _named_steps: the steps as (name, step) pairs; setting it sets steps to its steps).
inline ClassBuilder& nested_step_params(ClassBuilder& b, StepNames names) {
    const char* attr = names == StepNames::given ? "steps" : "_named_steps";
    if (names == StepNames::by_class)
        b.property(
            "_named_steps",
            py::cpp_function([](py::object self) -> py::object {
                py::object steps = self.attr("steps");
                if (steps.is_none() || py::isinstance<py::str>(steps) || !bind::hasattr(steps, "__iter__"))
                    return py::none();
                return import_attr("sklearn.pipeline", "_name_estimators")(py::list(steps));
            }),
            py::cpp_function([](py::object self, py::object pairs) {
                py::list steps;
                for (py::handle pair : pairs) steps.append(py::tuple(py::reinterpret_borrow<py::object>(pair))[1]);
                self.attr("steps") = steps;
            }),
            "The steps as (name, step) pairs, named by their classes (get_params(deep=True) lists their settings "
            "as <name>__<setting>).");
    b.method(
        "get_params", {arg("deep", true)},
        [attr](py::object self, py::object deep) { return self.attr("_get_params")(attr, py::arg("deep") = deep); },
        "Settings of the estimator; with deep, also each step by its name and the step's settings as "
        "<step>__<setting>.");
    b.method(
        "set_params", {starstar("params")},
        [attr](py::object self, py::object params) {
            py::dict kw(params);  // a mapping of this call: the caller's stays as it was
            // new steps first, so that the names that follow are those of the new steps
            if (std::string(attr) != "steps" && kw.contains("steps")) self.attr("steps") = kw.attr("pop")("steps");
            self.attr("_set_params")(attr, **kw);
            return self;
        },
        "Sets settings of the estimator, and of its steps as <step>__<setting> (a step replaced whole by its "
        "name); returns the estimator.");
    return b;
}

}  // namespace velmora::bind
