// Estimator-protocol errors in scikit-learn's own wording, for classes whose methods
// check their fitted state or their parameters themselves.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// Raises sklearn.exceptions.NotFittedError "This <Class> instance is not fitted yet. Call
// 'fit' with appropriate arguments before using this estimator."
[[noreturn]] void raise_not_fitted(py::handle self);

// Refuses, before anything is set, a key of `kwargs` that is not one of `valid`:
// ValueError "Invalid parameter '<key>' for estimator <repr>. Valid parameters are:
// [<sorted names>]." (what BaseEstimator.set_params says).
void check_param_keys(py::handle self, py::dict kwargs, const std::vector<std::string>& valid);

// Removes these attributes from the instance __dict__ where present: fitted state of an
// earlier fit that must not outlive a new fit which fails.
void forget_attributes(py::handle self, std::initializer_list<const char*> names);

// Whether `estimator` counts as fitted by scikit-learn's rule (what check_is_fitted asks
// of it): its own __sklearn_is_fitted__ when it has one, else an attribute of its
// __dict__ whose name ends with an underscore and does not begin with two.  For a class
// whose fitted state lies in an estimator it holds.
bool fitted_by_sklearn_rule(py::handle estimator);

// raise_not_fitted(self) where self was not fitted (fitted_at_all: a fit through the
// feature-names door, or that rule): the first step of a read of X (predict, transform,
// score) by a class that has no fitted test of its own words.
void require_fitted(py::handle self);

// A fresh, unfitted copy of a pipeline step's estimator (scikit-learn's clone), or the
// step itself when it is one of the pass-through markers None and "passthrough", which a
// scikit-learn Pipeline runs as no step at all and which cannot be cloned.
py::object clone_step(py::handle estimator);

// The (name, clone_step(estimator)) pairs of a path of (name, estimator) steps: the steps
// of a new pipeline that shares no estimator with the path (paths share their objects).
py::list cloned_steps(py::handle path);

}  // namespace velmora::bind
